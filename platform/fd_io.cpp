#include "platform/fd_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Calls `step(done)` until `size` bytes are through; a step returns what read, write or send
// returns.
template <typename Step>
bool transfer_all(std::size_t size, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    return transfer_all(size,
                        [&](std::size_t done) { return ::write(fd, bytes + done, size - done); });
}

bool send_all(int fd, std::string_view bytes) {
    return transfer_all(bytes.size(), [&](std::size_t done) {
        return ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    });
}

bool read_exact(int fd, void* out, std::size_t size) {
    auto* bytes = static_cast<char*>(out);
    return transfer_all(size,
                        [&](std::size_t done) { return ::read(fd, bytes + done, size - done); });
}

}  // namespace platform
