#pragma once
// The serving threads of this folder, and what they share.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string_view>
#include <utility>

#include "app/server_running.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/protocol/pipe_messages.h"
#include "ipc/protocol/pipe_names.h"
#include "platform/message_pipe.h"

namespace ipc {

struct PipeSpec {
    std::string_view name;
    std::string_view log_name;
    int backlog;  // 0: bound but never listened on
};

inline constexpr PipeSpec kMainPipe{kMainPipeName, "main-pipe", 16};
inline constexpr PipeSpec kToTsfPipe{kToTsfPipeName, "to-tsf-pipe", 16};
inline constexpr PipeSpec kToTsfWorkerPipe{kToTsfWorkerPipeName, "to-tsf-worker-pipe", 16};
inline constexpr PipeSpec kAuxPipe{kAuxPipeName, "aux-pipe", 1};
inline constexpr PipeSpec kTsfDiagnosticPipe{kTsfDiagnosticPipeName, "tsf-diagnostic-pipe", 1};
inline constexpr PipeSpec kVoiceControlPipe{kVoiceControlPipeName, "voice-control-pipe", 0};
// Served by the statistics service, one frame a connection.
inline constexpr PipeSpec kStatsPipe{kStatsPipeName, "stats-pipe", 16};

// The start-up instance of a pipe, taken once by its thread; else a new one. nullptr while the
// name cannot be had.
std::unique_ptr<platform::PipeListener> take_or_create_listener(const PipeSpec& pipe);

// What becomes of a message longer than the reader's record: dropped unseen, or handed over cut
// to the record's size, so that the taker can tell why it refuses it.
enum class LongerMessages { drop, hand_over_cut };

// The loop of a pipe that takes one message a connection: each connection's message (at most
// `max_message` bytes, within 2 s, never empty) goes to `take` with the sender's credentials;
// a later or broken one is dropped, a longer one as `longer` says. Runs while the server runs.
void serve_one_message_per_connection(
    const PipeSpec& pipe, std::size_t max_message, LongerMessages longer,
    const std::function<void(std::span<const std::byte> message, const platform::PeerCredentials& peer)>& take);

// A place among the connections a peer process may hold at once; given back when destroyed.
class ConnectionSlot {
public:
    explicit ConnectionSlot(pid_t pid) : pid_(pid) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ConnectionSlot(const ConnectionSlot&) = delete;
    ~ConnectionSlot();

private:
    pid_t pid_;
};
inline constexpr std::size_t kMaxConnectionsPerProcess = 32;
inline constexpr std::size_t kMaxConnections = 256;
// nullopt when the process or the server already holds as many as allowed.
std::optional<ConnectionSlot> take_connection_slot(pid_t pid);

// What serves one connection on its own thread: the pipe, the connection and its control id.
using ConnectionServer = std::function<void(const PipeSpec& pipe, platform::PipeConnection connection, std::uint64_t id)>;

// The loop of a listener that gives each connection a thread of its own running
// `serve(pipe, connection, control id)`; `serve` outlives the loop's threads.
void accept_connections(const PipeSpec& pipe, const ConnectionServer& serve);

}  // namespace ipc

namespace main_pipe {
void accept_loop(tsf_clients::ClientDesktop& desktop);
}
namespace to_tsf_pipe {
void accept_loop(ipc::PipeKind kind, tsf_clients::ClientDesktop& desktop);
}
namespace aux_pipe {
void serve(app::ServerEnd& end);
}
namespace tsf_log_pipe {
void serve();
}
