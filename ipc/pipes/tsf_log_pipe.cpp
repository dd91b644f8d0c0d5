// The client's diagnostic pipe: one batch of the client's own log lines per connection, written
// into the server's log so that both sides read in one file.
#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/diagnostic_log.h"
#include "app/server_running.h"
#include "app/text.h"
#include "config/sections/general.h"
#include "ipc/pipes/pipe_threads.h"

namespace tsf_log_pipe {
namespace {

using namespace std::chrono_literals;

void write_batch(const ipc::ClientLogBatch& batch) {
    if (batch.dropped_records != 0)
        diagnostic_log::write(fmt::format("[tsf-log] source_pid={} dropped_records={}",
                                          batch.sender_pid, batch.dropped_records));
    // The client's text must not be able to forge lines or drive a terminal that shows the log.
    for (const std::u16string& line : batch.lines) diagnostic_log::write(ipc::escape_control_characters(line));
}

}  // namespace

void serve() {
    auto& running = app::server_running();
    const ipc::PipeSpec& pipe = ipc::kTsfDiagnosticPipe;
    std::unique_ptr<platform::PipeListener> listener = ipc::take_or_create_listener(pipe);
    std::vector<std::byte> buffer(ipc::kMaxLogRecord);
    while (running.load()) {
        if (!listener) {
            std::this_thread::sleep_for(50ms);
            listener = ipc::take_or_create_listener(pipe);
            continue;
        }
        bool refused = false;
        std::optional<platform::PipeConnection> connection = listener->accept(refused);
        if (!connection) {
            if (!refused) listener.reset();
            continue;
        }
        if (!running.load()) break;
        const platform::PipeRead read =
            connection->read_message(buffer.data(), buffer.size(), std::chrono::steady_clock::now() + 2s);
        if (read.status != platform::PipeStatus::ok) continue;
        const auto batch = ipc::parse_log_record(std::span<const std::byte>(buffer.data(), read.bytes),
                                                 static_cast<std::uint32_t>(connection->peer().pid));
        if (batch && config::tsf_diagnostic_log()) write_batch(*batch);
    }
}

}  // namespace tsf_log_pipe
