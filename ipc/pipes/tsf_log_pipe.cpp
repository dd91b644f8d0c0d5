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
    ipc::serve_one_message_per_connection(
        ipc::kTsfDiagnosticPipe, ipc::kMaxLogRecord, ipc::LongerMessages::drop,
        [](std::span<const std::byte> record, const platform::PeerCredentials& peer) {
            const auto batch = ipc::parse_log_record(record, static_cast<std::uint32_t>(peer.pid));
            if (batch && config::tsf_diagnostic_log()) write_batch(*batch);
        });
}

}  // namespace tsf_log_pipe
