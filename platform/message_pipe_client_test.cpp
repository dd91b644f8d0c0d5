/*
 * Checks the sending end of a pipe against real local sockets in a temporary folder. One helper
 * binds and listens at a path, the other accepts a single connection and reads one message from
 * it. Sends finish before anything is accepted, so the tests rely on the kernel queueing the
 * connection and its data.
 */
#include "platform/message_pipe_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

platform::UniqueFd listen_at(const std::filesystem::path& path, int backlog) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    return fd;
}

std::string receive_one(int listener) {
    platform::UniqueFd peer(::accept(listener, nullptr, nullptr));
    char buffer[256];
    const ssize_t n = ::recv(peer.get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(MessagePipeClient, DeliversOneWholeMessage) {
    testsupport::TempDir dir;
    const auto path = dir / "pipe";
    platform::UniqueFd listener = listen_at(path, 4);
    // The length is given because the text holds NUL bytes: without it the string would end after
    // "C" and 1 byte would be sent instead of 6.
    const std::string message("C\0o\0n\0", 6);
    ASSERT_TRUE(platform::send_pipe_message(path, message, 200ms));
    EXPECT_EQ(receive_one(listener.get()), message);
}

TEST(MessagePipeClient, NoListenerIsAFailure) {
    testsupport::TempDir dir;
    EXPECT_FALSE(platform::send_pipe_message(dir / "missing", "x", 200ms));
    { platform::UniqueFd closed = listen_at(dir / "closed", 1); }
    // Closing the listener leaves the file that bind made, so this connect finds a socket but is
    // refused.
    EXPECT_FALSE(platform::send_pipe_message(dir / "closed", "x", 200ms))
        << "a socket file nobody listens on";
}

TEST(MessagePipeClient, BusyListenerTimesOut) {
    testsupport::TempDir dir;
    const auto path = dir / "busy";
    platform::UniqueFd listener = listen_at(path, 0);
    // Fill the queue; the kernel admits backlog + 1 pending connections.
    int accepted_before_busy = 0;
    // Nothing accepts, so each message keeps its place in the queue after its sender closes; 16
    // only stops the loop if the queue never fills.
    while (platform::send_pipe_message(path, "x", 0ms) && accepted_before_busy < 16)
        ++accepted_before_busy;
    EXPECT_LT(accepted_before_busy, 16);
    EXPECT_FALSE(platform::send_pipe_message(path, "y", 50ms));
}

}  // namespace
