/*
 * Turns pipe events into single text lines for the diagnostic log. The connect, read-failure and
 * disconnect helpers format their values and hand the line to log_pipe_line, which does the
 * writing; a read failure's status first becomes a number through pipe_error_code.
 */
#include "ipc/pipes/pipe_log.h"

#include <fmt/format.h>

#include <string>

#include "app/diagnostic_log.h"
#include "app/text.h"

namespace ipc {

unsigned long pipe_error_code(platform::PipeStatus status) {
    switch (status) {
    case platform::PipeStatus::ok: return 0;
    case platform::PipeStatus::more_data: return 234;   // ERROR_MORE_DATA
    case platform::PipeStatus::would_block: return 232;  // ERROR_NO_DATA
    case platform::PipeStatus::timed_out: return 121;   // ERROR_SEM_TIMEOUT
    case platform::PipeStatus::closed: return 109;      // ERROR_BROKEN_PIPE
    case platform::PipeStatus::failed: return 31;       // ERROR_GEN_FAILURE
    }
    // Reached only by a value outside the enumerators above, which is then logged as a general
    // failure.
    return 31;
}

void log_pipe_line(std::string_view text) {
    if (diagnostic_log::enabled()) diagnostic_log::write(text);
}

void log_pipe_connect(std::string_view name, bool connected, unsigned long error) {
    // Tested here as well as in log_pipe_line, so that no string is formatted while the log is
    // off.
    if (!diagnostic_log::enabled()) return;
    log_pipe_line(fmt::format("pipe connect name={} connected={} gle={}", name, connected, connected ? 0 : error));
}

void log_pipe_read_failure(std::string_view name, platform::PipeStatus status, std::size_t bytes) {
    if (!diagnostic_log::enabled()) return;
    log_pipe_line(fmt::format("pipe read failure name={} gle={} bytes={}", name, pipe_error_code(status), bytes));
}

void log_pipe_disconnected(std::string_view name) {
    if (!diagnostic_log::enabled()) return;
    log_pipe_line(fmt::format("pipe disconnected name={}", name));
}

}  // namespace ipc
