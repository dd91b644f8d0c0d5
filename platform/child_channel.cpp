/*
 * Starts a helper process on one end of a socket pair and talks to it over the other.
 * spawn_with_channel makes the pair and hands one end to the child, which picks it up with
 * parent_channel; the parent then sends, waits and receives with time limits. A child's death
 * shows as the end of the stream, but the process still has to be reaped with end_child, whose
 * status status_is_fault can judge.
 */
#include "platform/child_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/fd_io.h"
#include "platform/process.h"
#include "platform/spawn_detail.h"

namespace platform {

std::optional<ChannelChild> spawn_with_channel(const std::filesystem::path& program,
                                               const std::vector<std::string>& args, std::string& error) {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of other programs this process starts; a stray copy of the
    // child's end would hold the stream open after the child is gone.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        error = std::string("cannot make a channel: ") + std::strerror(errno);
        return std::nullopt;
    }
    UniqueFd parent_side(fds[0]);
    UniqueFd child_side(fds[1]);
    // dup2 onto itself would keep close-on-exec set, so keep the child's side off descriptor 3.
    if (child_side.get() == kSpawnChannelFd) child_side = UniqueFd(::fcntl(fds[1], F_DUPFD_CLOEXEC, 10));
    if (!child_side) {
        error = std::string("cannot make a channel: ") + std::strerror(errno);
        return std::nullopt;
    }

    SpawnResult started = detail::spawn_with_descriptor(program, args, child_side.get());
    if (!started.started) {
        error = std::move(started.error);
        return std::nullopt;
    }
    // The parent's copy of the child's end goes away on return, so the child's exit can close the
    // stream.
    return ChannelChild{started.pid, std::move(parent_side)};
}

// Takes ownership of the fixed descriptor, so call it once; a second UniqueFd would own the same
// number. Close-on-exec is set so that programs started from here do not inherit the stream.
UniqueFd parent_channel() {
    ::fcntl(kSpawnChannelFd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(kSpawnChannelFd);
}

bool channel_send(const UniqueFd& channel, std::string_view bytes) {
    return send_all(channel.get(), bytes);
}

// The deadline is set once and covers all rounds, so a slow trickle of bytes cannot stretch it. A
// size of 0 is ok at once; a timeout of 0 with bytes wanted gives timed_out even if some are
// waiting. On any result but ok, part of the data may already have been taken from the stream.
ChannelRead channel_receive(const UniqueFd& channel, char* data, std::size_t size, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ChannelRead::timed_out;
        pollfd wait{channel.get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ChannelRead::failed;
        }
        if (ready == 0) return ChannelRead::timed_out;
        const ssize_t got = ::recv(channel.get(), data, size, 0);
        // size is above 0 here, so 0 bytes can only mean the end of the stream.
        if (got == 0) return ChannelRead::closed;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            // A reset also means that the peer is gone, so it counts as closed.
            return errno == ECONNRESET ? ChannelRead::closed : ChannelRead::failed;
        }
        // If 4 of 9 bytes came, the next round asks for the other 5 behind them.
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return ChannelRead::ok;
}

bool channel_readable(const UniqueFd& channel, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{channel.get(), POLLIN, 0};
        // The time left may be below zero, which poll would take as waiting without limit; at 0 it
        // looks once and returns.
        const int count = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (count < 0 && errno == EINTR) continue;
        return count != 0;  // an error is for the read to tell
    }
}

// Zero and negative ids are refused because kill would signal a whole process group or more. After
// the wait the id is free for reuse, so it must not be used again.
std::optional<int> end_child(int pid) {
    if (pid <= 0) return std::nullopt;
    ::kill(pid, SIGKILL);  // a child that already ended keeps the status it ended with
    return wait_process(pid);
}

// The ended child still has to be reaped with end_child.
void kill_now(int pid) {
    if (pid > 0) ::kill(pid, SIGKILL);
}

// Undoes the 128 + signal form: 139 is 128 + 11, a segmentation fault, so true; 137 is 128 + 9,
// SIGKILL, so false. A normal exit with 0 gives -128 and matches nothing.
bool status_is_fault(int status) {
    switch (status - 128) {
        case SIGABRT:
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
            return true;
        default:
            return false;
    }
}

}  // namespace platform
