/*
 * Moves whole buffers through a file descriptor and waits for one to become readable. The reading
 * and writing functions share one loop and hand it the system call to repeat, with the count of
 * bytes already through as the offset. The wait keeps its own loop around poll.
 */
#include "platform/fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform {
namespace {

// Calls `step(done)` until `size` bytes are through or a step moves none (the end of a file);
// a step returns what read, write or send returns. nullopt on an error but EINTR.
template <typename Step>
std::optional<std::size_t> transfer(std::size_t size, Step step) {
    std::size_t done = 0;
    // A size of 0 makes no system call and counts as complete. If 10 bytes are wanted and 4 come,
    // the next step starts at offset 4 and asks for 6.
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    // An empty optional equals no size, so an error and a short count both give false.
    return transfer(size, [&](std::size_t done) {
               return ::write(fd, bytes + done, size - done);
           }) == size;
}

bool send_all(int fd, std::string_view bytes) {
    return transfer(bytes.size(), [&](std::size_t done) {
               return ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
           }) == bytes.size();
}

std::optional<std::size_t> read_up_to(int fd, void* out, std::size_t size) {
    auto* bytes = static_cast<char*>(out);
    return transfer(size, [&](std::size_t done) { return ::read(fd, bytes + done, size - done); });
}

bool read_exact(int fd, void* out, std::size_t size) { return read_up_to(fd, out, size) == size; }

bool wait_readable(int fd, std::chrono::milliseconds limit) {
    // A fixed end time, so that repeated signals cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Rounded up: 0.4 ms left becomes 1, where 0 would make poll return early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        // A negative timeout would make poll wait without end, so a deadline already passed
        // becomes 0, a single look.
        const int ready = ::poll(&readable, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace platform
