#pragma once
// Whole transfers on a file descriptor: a call cut short by a signal is retried and a short
// write or read goes on where it stopped.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// Writes every byte; false on any error but EINTR (errno tells which).
bool write_all(int fd, const void* data, std::size_t size);
inline bool write_all(int fd, std::string_view bytes) {
    return write_all(fd, bytes.data(), bytes.size());
}
// The same on a socket, without SIGPIPE when the peer has gone.
bool send_all(int fd, std::string_view bytes);
// Reads until `size` bytes are in or the file ends: how many came, or nullopt on an error.
std::optional<std::size_t> read_up_to(int fd, void* out, std::size_t size);
// Waits until the descriptor is readable (true) or `limit` has passed (false); a signal does
// not cut the wait short.
bool wait_readable(int fd, std::chrono::milliseconds limit);
// Reads exactly `size` bytes; false on an error or when the file ends first.
bool read_exact(int fd, void* out, std::size_t size);

}  // namespace platform
