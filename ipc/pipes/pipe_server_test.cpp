#include "ipc/pipes/pipe_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/server_running.h"
#include "ipc/pipes/pipe_registry.h"
#include "ipc/pipes/pipe_threads.h"
#include "platform/message_pipe.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr ipc::PipeSpec kTestPipe{"PipeServerTestPipe", "test-pipe", 4};

std::atomic<int> connections_served{0};

// A connection thread that still has work after its connection is gone and its handle is given
// back, as every real one has (its slot, its log line).
void serve_until_hang_up(const ipc::PipeSpec&, platform::PipeConnection connection, std::uint64_t id) {
    char byte = 0;
    connection.read_message(&byte, 1);
    pipe_registry::unregister_handle(id);
    std::this_thread::sleep_for(200ms);
    ++connections_served;
}

// Shut-down returns only when every connection thread has ended: one that outlived it would run
// on while the process's statics are destroyed.
TEST(PipeServer, ShutDownEndsEveryConnectionThread) {
    testsupport::TempDir runtime;
    testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
    connections_served = 0;
    app::server_running().store(true);

    ipc::ConnectionPool pool;
    std::thread listener(&ipc::accept_connections, std::cref(kTestPipe), &serve_until_hang_up, std::ref(pool));
    std::vector<platform::PipeConnection> clients;
    for (int i = 0; i < 3; ++i) {
        // The listener may not be up yet: a refused connect is retried.
        std::optional<platform::PipeConnection> client;
        ASSERT_TRUE(testsupport::poll_until([&] {
            client = platform::PipeConnection::connect(platform::pipe_path(kTestPipe.name), 100ms);
            return client.has_value();
        })) << i;
        clients.push_back(std::move(*client));
    }
    ASSERT_TRUE(testsupport::poll_until([] { return pipe_registry::registered_count() >= 3; }));
    ASSERT_EQ(pipe_registry::registered_count(), 3u);

    app::server_running().store(false);
    ipc::stop_pipes();
    listener.join();
    pool.join();
    EXPECT_EQ(connections_served.load(), 3);
}

}  // namespace
