/*
 * Delivers one message to a pipe's socket and hangs up, without reading a reply. Connecting and
 * sending share a single deadline, so time spent on a busy listener is taken from the time left
 * for a full queue. The socket stays non-blocking throughout, which keeps both steps within that
 * limit.
 */
#include "platform/message_pipe_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/unique_fd.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down, so less than a millisecond left counts as none and the caller gives up.
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool send_pipe_message(const std::filesystem::path& socket_path, std::string_view bytes,
                       std::chrono::milliseconds busy_wait) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& native = socket_path.native();
    // Leaves room for the NUL that the zeroed address already holds.
    if (native.empty() || native.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, native.data(), native.size());

    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return false;

    const Clock::time_point deadline = Clock::now() + busy_wait;
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        if (errno == EINTR) continue;
        // A full listen queue: the listener is busy, as a pipe with no free instance is.
        if (errno != EAGAIN || remaining_ms(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    for (;;) {
        const ssize_t sent = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // True means the message was queued whole, not that the peer has read it.
        if (sent >= 0) return static_cast<size_t>(sent) == bytes.size();
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const int left = remaining_ms(deadline);
        if (left == 0) return false;
        // Sleeps until the queue has room or the time is up, then the send is tried again.
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, left) <= 0) return false;
    }
}

}  // namespace platform
