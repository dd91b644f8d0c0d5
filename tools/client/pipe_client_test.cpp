#include "tools/client/pipe_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ipc/protocol/pipe_names.h"
#include "platform/pipe_kinds.h"
#include "tests/support/test_support.h"

namespace client {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A server of the three pipes that answers each to-client pipe's hello with its probe, unless
// told to keep the push pipe's back (as a busy server does for a while), and accepts every hello
// on the main pipe.
class ThreePipes {
public:
    explicit ThreePipes(bool probe_the_push_pipe) {
        std::string error;
        reply_ = platform::PipeListener::create(ipc::kToTsfPipeName, 4, error);
        push_ = platform::PipeListener::create(ipc::kToTsfWorkerPipeName, 4, error);
        main_ = platform::PipeListener::create(ipc::kMainPipeName, 4, error);
        if (!reply_ || !push_ || !main_) return;
        serving_ = std::thread([this, probe_the_push_pipe] { serve(probe_the_push_pipe); });
    }
    ~ThreePipes() {
        for (const auto* listener : {&reply_, &push_, &main_})
            if (*listener) (*listener)->control()->disconnect();
        if (serving_.joinable()) serving_.join();
    }
    bool listening() const { return serving_.joinable(); }
    bool main_pipe_used() const { return main_pipe_used_.load(); }

private:
    void serve(bool probe_the_push_pipe) {
        bool refused = false;
        auto reply = reply_->accept(refused);
        ipc::TsfPipeHello hello{};
        if (!reply || reply->read_message(&hello, sizeof hello).status != platform::PipeStatus::ok) return;
        reply->write_message(ipc::record_bytes(*ipc::make_reply(platform::kReplyProbe, 0, u"")));
        auto push = push_->accept(refused);
        if (!push || push->read_message(&hello, sizeof hello).status != platform::PipeStatus::ok) return;
        if (probe_the_push_pipe) push->write_message(ipc::record_bytes(*ipc::make_push(platform::kPushProbe, u"")));
        auto main = main_->accept(refused);
        if (!main) return;
        main_pipe_used_ = true;
        ipc::ClientRequestPacket packet{};
        if (main->read_message(&packet, sizeof packet).status != platform::PipeStatus::ok) return;
        const std::uint64_t token = ipc::hello_fields(packet).token;
        reply->write_message(ipc::record_bytes(ipc::make_hello_acknowledgement(true, token, 0x1FF)));
        main->wait_for_hangup(60s);
    }

    std::unique_ptr<platform::PipeListener> reply_, push_, main_;
    std::atomic<bool> main_pipe_used_{false};
    std::thread serving_;
};

// An activation that comes before the server has taken both to-client pipes is dropped, and every
// key after it: the hello waits for the push pipe's probe as it waits for the reply pipe's.
TEST(PipeClientOpening, TheHelloWaitsForBothToClientPipesProbes) {
    const testsupport::TempDir root;
    fs::permissions(root.path(), fs::perms::owner_all);
    const testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", root.path().string());
    for (const bool probed : {true, false}) {
        ThreePipes server(probed);
        ASSERT_TRUE(server.listening());
        PipeClient client(PipeClient::default_client_id());
        // Without the push pipe's probe the opening can only end at its limit.
        const auto limit = probed ? 60s : 500ms;
        EXPECT_EQ(client.open(7, 0x1FF, 0, limit), probed) << "probed=" << probed;
        EXPECT_EQ(server.main_pipe_used(), probed) << "probed=" << probed;
    }
}

}  // namespace
}  // namespace client
