/*
 * Exercises the listener and connection classes over real sockets: connected pairs for reading,
 * writing, hang-up and send room, and a named listener for ownership and file modes. Each fixture
 * test gets its own runtime folder through XDG_RUNTIME_DIR, so its names do not meet those of a
 * running program. Blocking calls run on a second thread while the test thread wakes them through
 * the control object.
 */
#include "platform/message_pipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <future>
#include <thread>

#include "platform/runtime_dir.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "PlatformTestPipe";

class MessagePipeTest : public ::testing::Test {
protected:
    // EXPECT, not ASSERT, because a function that returns a value cannot use ASSERT; callers must
    // check for null themselves.
    std::unique_ptr<PipeListener> listen() {
        std::string error;
        auto listener = PipeListener::create(kName, 4, error);
        EXPECT_NE(listener, nullptr) << error;
        return listener;
    }

    // Declared before env, which reads its path; env is then also destroyed first, before the
    // folder object.
    testsupport::TempDir temp;
    testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", temp.path().string()};
};

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST_F(MessagePipeTest, SocketIsOwnerOnlyInAPrivateFolder) {
    const auto listener = listen();
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(mode_of(listener->path()), 0600u);
    EXPECT_EQ(mode_of(runtime_directory()), 0700u);
}

TEST_F(MessagePipeTest, ReaderTakesOnlyWholeMessagesOfItsSize) {
    auto [writer, reader] = PipeConnection::pair();
    struct Case {
        std::size_t sent;
        PipeStatus status;
        std::size_t bytes;
    };
    // With a 16-byte buffer, 15 and 16 bytes arrive whole; 17 fill the buffer, report 16 bytes and
    // more_data.
    const Case cases[] = {{16, PipeStatus::ok, 16}, {15, PipeStatus::ok, 15}, {17, PipeStatus::more_data, 16}};
    for (const Case& c : cases) {
        ASSERT_EQ(writer.write_message(std::string(c.sent, 'a')), PipeStatus::ok);
        char buffer[16];
        const PipeRead read = reader.read_message(buffer, sizeof buffer);
        EXPECT_EQ(read.status, c.status) << c.sent;
        EXPECT_EQ(read.bytes, c.bytes) << c.sent;
    }
    // A message cut short is gone whole: the next read sees the next message.
    ASSERT_EQ(writer.write_message("next"), PipeStatus::ok);
    char buffer[16];
    EXPECT_EQ(reader.read_message(buffer, sizeof buffer).bytes, 4u);
}

TEST_F(MessagePipeTest, ReadWithADeadlineTimesOutAndSeesTheHangUp) {
    auto [writer, reader] = PipeConnection::pair();
    char buffer[8];
    EXPECT_EQ(reader.read_message(buffer, sizeof buffer, std::chrono::steady_clock::now() + 20ms).status,
              PipeStatus::timed_out);
    EXPECT_FALSE(reader.wait_for_hangup(0ms));
    // Assigning an empty connection gives up the writer's end, which the reader must see as a
    // hang-up.
    writer = PipeConnection();
    EXPECT_TRUE(reader.wait_for_hangup(30s));
    EXPECT_EQ(reader.read_message(buffer, sizeof buffer).status, PipeStatus::closed);
}

TEST_F(MessagePipeTest, ControlWakesABlockedReaderAndAcceptor) {
    auto [writer, read_end] = PipeConnection::pair();
    auto& reader = read_end;
    auto control = reader.control();
    // The read may not have started when disconnect comes below; it must end as closed in either
    // order.
    auto blocked_read = std::async(std::launch::async, [&reader] {
        char buffer[8];
        return reader.read_message(buffer, sizeof buffer).status;
    });
    EXPECT_TRUE(control->disconnect());
    EXPECT_FALSE(control->disconnect());
    ASSERT_EQ(blocked_read.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blocked_read.get(), PipeStatus::closed);

    auto listener = listen();
    ASSERT_NE(listener, nullptr);
    auto wake = listener->control();
    auto blocked_accept = std::async(std::launch::async, [&listener] {
        bool refused = false;
        return listener->accept(refused).has_value();
    });
    wake->disconnect();
    ASSERT_EQ(blocked_accept.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(blocked_accept.get());
}

TEST_F(MessagePipeTest, ReservedRoomHoldsThatManyUnreadMessages) {
    // The write loop is capped at 4 * count, 128 and 256 messages here, so that a pipe that never
    // refuses fails the test instead of looping on.
    for (const auto& [size, count] : {std::pair<std::size_t, std::size_t>{404, 32}, {416, 64}}) {
        auto [writer, reader] = PipeConnection::pair();
        ASSERT_TRUE(writer.reserve_send_room(size, count));
        const std::string message(size, 'm');
        std::size_t written = 0;
        while (written < 4 * count && writer.write_message(message) == PipeStatus::ok) ++written;
        EXPECT_GE(written, count) << size;
        EXPECT_LT(written, 4 * count) << "a full pipe must refuse a write, not block";
        EXPECT_EQ(writer.write_message(message), PipeStatus::would_block);
    }
}

TEST_F(MessagePipeTest, OneLiveOwnerPerNameAndStaleSocketsAreReplaced) {
    {
        auto first = listen();
        ASSERT_NE(first, nullptr);
        std::string error;
        EXPECT_EQ(PipeListener::create(kName, 4, error), nullptr);
        EXPECT_NE(error.find("another process"), std::string::npos) << error;
        // The refused attempt left the live socket alone.
        auto client = PipeConnection::connect(first->path(), 100ms);
        ASSERT_TRUE(client.has_value());
        // Starts true so that false afterwards shows that accept wrote it.
        bool refused = true;
        auto served = first->accept(refused);
        ASSERT_TRUE(served.has_value());
        EXPECT_FALSE(refused);
        // Client and server are this one process, so the peer's pid is our own.
        EXPECT_EQ(served->peer().pid, ::getpid());
    }
    // What a dead server leaves behind: a socket file and no owner.
    testsupport::write_file(pipe_path(kName), "stale");
    // The name is free again since first went with its scope; what is in the way is only a plain
    // file, which must not stop a new listener.
    auto next = listen();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(PipeConnection::connect(next->path(), 100ms).has_value());
}

TEST(PipePeer, OnlyTheSameUserIsAllowed) {
    // A fixed uid keeps the outcome independent of who runs the test; even root, uid 0, is
    // refused.
    const uid_t self = 1000;
    struct Case {
        uid_t uid;
        bool allowed;
    };
    for (const Case& c : {Case{1000, true}, Case{0, false}, Case{65534, false}, Case{static_cast<uid_t>(-1), false}})
        EXPECT_EQ(peer_allowed({1234, c.uid}, self), c.allowed) << c.uid;
}

TEST_F(MessagePipeTest, ConnectingWithoutAListenerFailsAtOnce) {
    EXPECT_FALSE(PipeConnection::connect(pipe_path("NobodyHere"), 0ms).has_value());
}

}  // namespace
}  // namespace platform
