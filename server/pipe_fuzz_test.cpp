// The real server among clients that misbehave: corvane-pipe-fuzzer processes send random and cut
// records and key streams on every pipe at once, while a well-behaved client, through
// corvane-client's library, types on and must be answered all the while. The server must neither
// crash, nor hang, nor report a fault of its own, and must end cleanly afterwards.
//
// The seed and the number of actions come from CORVANE_PIPE_FUZZ_SEED and
// CORVANE_PIPE_FUZZ_ACTIONS (scripts/fuzz-pipes runs longer searches that way).
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/exit_status.h"
#include "platform/pipe_kinds.h"
#include "platform/registry.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"
#include "tools/client/pipe_client.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ServerProcess;

// However busy the machine, a server that serves answers well within this.
constexpr auto kAnswerLimit = 30s;

// Whether the child has ended, leaving it to be reaped.
bool has_ended(int pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}

// A client that does everything as a text service does: both to-client pipes, the hello, an
// activation under a key, a state report, then keys of a composition that draws its own
// candidates, which the server answers.
class WellBehavedClient {
public:
    // False when the hello was not acknowledged within the limit.
    bool connect() {
        pipes_ = std::make_unique<client::PipeClient>(client::PipeClient::default_client_id());
        return pipes_->open(++token_, 0x1FF, 0x3, kAnswerLimit);
    }

    // One round of typing: true when the server answered one of this client's keys not answered
    // before within `wait`, this round's or, on a busy machine, an earlier round's that came late.
    // Another client may become current meanwhile, whose keys then take this one's answers away.
    bool type_a_word(std::chrono::milliseconds wait) {
        const ipc::ClientRequestPacket activation =
            pipes_->request(platform::kRequestActivation, ++activation_key_);
        ipc::ClientRequestPacket report = pipes_->request(platform::kRequestInputState, 0);
        report.body.key_code = 1;  // Chinese
        if (!pipes_->send_packet(activation) || !pipes_->send_packet(report)) return false;
        for (const char letter : {'\x1B', 'n', 'i'}) {
            ipc::ClientRequestPacket key = pipes_->request(platform::kRequestKeyEvent, ++request_);
            key.body.key_code =
                letter == '\x1B' ? 0x1B : static_cast<std::uint32_t>(letter - 'a' + 'A');
            key.body.character = letter == '\x1B' ? 0 : static_cast<char16_t>(letter);
            key.body.flags = ipc::kFlagUilessComposition;
            if (!pipes_->send_packet(key)) return false;
        }
        const auto deadline = Clock::now() + wait;
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            const std::optional<client::Message> reply =
                pipes_->next_reply(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            if (reply && reply->request_id > answered_ && reply->request_id <= request_) {
                answered_ = reply->request_id;
                return true;
            }
            if (!reply && main_closed()) return false;
        }
        return false;
    }

    bool main_closed() { return !pipes_ || pipes_->main_closed(0ms); }

private:
    std::unique_ptr<client::PipeClient> pipes_;
    std::uint64_t token_ = 0;
    std::uint64_t activation_key_ = 0;
    std::uint64_t request_ = 0;
    std::uint64_t answered_ = 0;
};

struct FuzzCase {
    const char* name;
    const char* schema;
    // Serving with the windows (on the offscreen desktop without a display) rather than probing.
    bool windows;
};
void PrintTo(const FuzzCase& c, std::ostream* out) { *out << c.name; }

class PipesUnderFuzz : public ::testing::TestWithParam<FuzzCase> {
protected:
    void SetUp() override {
        if (!testsupport::ipa_fonts_installed())
            GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        fs::create_directories(root / "home");
        // A server outside probe mode starts the update monitor: it must never go online here.
        ASSERT_TRUE(platform::registry::write_string(platform::registry::Hive::current_user,
                                                     "Software\\Corvane\\Updates", "Automatic",
                                                     u"0"));
        testsupport::write_server_data_folder(data);
        testsupport::write_file(
            data / "config.toml",
            fmt::format("[general]\ndiagnostic_log = true\n[input]\nschema = \"{}\"\n"
                        "[statistics]\nenabled = true\n",
                        GetParam().schema));
    }

    testsupport::TempDir root;
    const fs::path data = root / "data";
    testsupport::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (root / "run").string()};
    testsupport::ScopedEnv home{"HOME", (root / "home").string()};
    testsupport::ScopedEnv display{"DISPLAY", std::nullopt};
    testsupport::ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    testsupport::ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
    testsupport::ScopedEnv config_dir{"TARNWICK_IME_CONFIG_DIR", std::nullopt};
    testsupport::ScopedEnv registry{"CORVANE_REGISTRY_HKCU", (root / "hkcu.toml").string()};
};

TEST_P(PipesUnderFuzz, TheServerAnswersAWellBehavedClientAllTheWhile) {
    const std::uint64_t seed = testsupport::number_from_environment("CORVANE_PIPE_FUZZ_SEED", 1);
    const std::uint64_t actions =
        testsupport::number_from_environment("CORVANE_PIPE_FUZZ_ACTIONS", 200);
    const std::string run = fmt::format("seed={} actions={}", seed, actions);
    ServerProcess server(CORVANE_SERVER, data,
                         {GetParam().windows ? "--watchdog-managed" : "--pipe-probe"});
    const fs::path log = data / "logs" / "TarnwickIME诊断日志.log";
    ASSERT_TRUE(testsupport::poll_until([&] {
        const std::string ready =
            GetParam().windows ? "server start-up: serving" : "server start-up: ready";
        return testsupport::read_if_there(log).find(ready) != std::string::npos;
    })) << server.err();
    // A key left unanswered shows in the server's own log (a request it ignored, say).
    const auto what_happened = [&] {
        const std::string text = testsupport::read_if_there(log);
        return server.err() + "\nthe log's end:\n" + text.substr(text.size() - std::min<std::size_t>(text.size(), 8192));
    };
    WellBehavedClient client;
    ASSERT_TRUE(client.connect()) << run << "\n" << what_happened();
    // The first keys start the engine's helper and load the dictionaries.
    ASSERT_TRUE(client.type_a_word(kAnswerLimit)) << run << "\n" << what_happened();

    // Two processes of three clients each: the server counts connections per process too.
    std::vector<std::unique_ptr<ServerProcess>> fuzzers;
    for (std::uint64_t n = 0; n < 2; ++n)
        fuzzers.push_back(std::make_unique<ServerProcess>(
            CORVANE_PIPE_FUZZER, root / fmt::format("fuzzer{}", n),
            std::vector<std::string>{fmt::format("--seed={}", seed * 2 + n), "--clients=3",
                                     fmt::format("--actions={}", actions)}));
    const auto fuzzing = [&] {
        for (const auto& fuzzer : fuzzers)
            if (!has_ended(fuzzer->pid())) return true;
        return false;
    };

    int rounds = 0;
    int answered = 0;
    Clock::time_point last_answer = Clock::now();
    Clock::duration longest_wait{};
    bool connected = true;
    while (fuzzing()) {
        ASSERT_FALSE(has_ended(server.pid())) << run << ": the server ended\n" << server.err();
        ASSERT_LT(Clock::now() - last_answer, kAnswerLimit)
            << run << ": no answer for " << kAnswerLimit.count() << " s after " << answered
            << " of " << rounds << " rounds\n"
            << what_happened();
        if (!connected || client.main_closed()) {
            connected = client.connect();
            continue;
        }
        ++rounds;
        // Short rounds: the sooner it tries again, the sooner it slips in between the others.
        if (client.type_a_word(500ms)) {
            ++answered;
            longest_wait = std::max(longest_wait, Clock::now() - last_answer);
            last_answer = Clock::now();
        }
    }
    for (const auto& fuzzer : fuzzers) EXPECT_EQ(fuzzer->wait(), 0) << run << "\n" << fuzzer->err();

    // Afterwards a new client is served at once, and every answer of its typing comes.
    WellBehavedClient after;
    ASSERT_TRUE(after.connect()) << run << "\n" << what_happened();
    EXPECT_TRUE(after.type_a_word(kAnswerLimit)) << run << "\n" << what_happened();
    EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << run << "\n" << server.err();
    EXPECT_EQ(testsupport::sanitizer_faults(server.err()), "") << run;
    std::printf(
        "%s: %d of %d rounds of the well-behaved client answered while fuzzed, the longest wait "
        "%lld ms\n",
        run.c_str(), answered, rounds,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(longest_wait).count()));
    for (const auto& fuzzer : fuzzers) std::printf("%s", fuzzer->out().c_str());
}

INSTANTIATE_TEST_SUITE_P(Schemes, PipesUnderFuzz,
                         ::testing::Values(FuzzCase{"Quanpin", "quanpin", false},
                                           FuzzCase{"Shuangpin", "shuangpin", false},
                                           FuzzCase{"QuanpinWithWindows", "quanpin", true}),
                         [](const ::testing::TestParamInfo<FuzzCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
