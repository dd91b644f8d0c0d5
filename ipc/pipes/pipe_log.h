#pragma once
// The log lines of the pipe threads, written only while the diagnostic log is on.

#include <cstddef>
#include <string_view>

#include "platform/message_pipe.h"

namespace ipc {

// The Windows error number a pipe status stands for in the log ("gle").
unsigned long pipe_error_code(platform::PipeStatus status);

void log_pipe_connect(std::string_view name, bool connected, unsigned long error);
void log_pipe_read_failure(std::string_view name, platform::PipeStatus status, std::size_t bytes);
void log_pipe_disconnected(std::string_view name);
// Any other line of the pipe layer (UTF-8 text).
void log_pipe_line(std::string_view text);

inline constexpr unsigned long kErrorAccessDenied = 5;

}  // namespace ipc
