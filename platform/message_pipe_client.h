#pragma once
// The client end of a message pipe: one message to a local SOCK_SEQPACKET socket, no reply.
// Stands in for opening a Windows message-mode named pipe, writing once and closing it.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace platform {

// Connects to the socket at `socket_path`, sends `bytes` as one message and closes.
// A listener whose queue is full ("pipe busy") is retried until `busy_wait` has passed.
// True only when the whole message was sent; no socket, a refused connection or any other
// error gives false at once.
bool send_pipe_message(const std::filesystem::path& socket_path, std::string_view bytes,
                       std::chrono::milliseconds busy_wait);

}  // namespace platform
