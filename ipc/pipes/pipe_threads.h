#pragma once
// The serving threads of this folder, and what they share.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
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

class ConnectionPool;

// A place among the connections a peer process may hold at once; given back when destroyed.
class ConnectionSlot {
public:
    ConnectionSlot(ConnectionPool& pool, pid_t pid) : pool_(&pool), pid_(pid) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), pid_(std::exchange(other.pid_, 0)) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ConnectionSlot(const ConnectionSlot&) = delete;
    ~ConnectionSlot();

private:
    ConnectionPool* pool_;
    pid_t pid_;
};
inline constexpr std::size_t kMaxConnectionsPerProcess = 32;
inline constexpr std::size_t kMaxConnections = 256;

// What serves one connection on its own thread: the pipe, the connection and its control id.
using ConnectionServer = std::function<void(const PipeSpec& pipe, platform::PipeConnection connection, std::uint64_t id)>;

// The connections the listeners of the client pipes hand to threads of their own: the places
// each peer process holds and every connection thread, kept joinable so that shut-down ends
// them all before what they use goes. Outlives the listener loops that use it; its end joins
// what is left.
class ConnectionPool {
public:
    ConnectionPool() = default;
    ~ConnectionPool() { join(); }
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // nullopt when the process or the server already holds as many as allowed.
    std::optional<ConnectionSlot> take_slot(pid_t pid);
    // Runs `serve` on a thread of its own, filed under the connection's control id; false when
    // no thread could be made.
    bool start(const PipeSpec& pipe, const ConnectionServer& serve, platform::PipeConnection connection,
               std::uint64_t id, ConnectionSlot slot);
    // Joins every connection thread, the running ones included.
    void join();

private:
    friend class ConnectionSlot;
    void give_back(pid_t pid);
    // The last step of a connection thread: after it the thread touches nothing shared.
    void thread_ended(std::uint64_t id);
    void join_ended();

    std::mutex limits_mutex_;
    std::map<pid_t, std::size_t> per_process_;
    std::size_t total_ = 0;

    std::mutex threads_mutex_;
    std::map<std::uint64_t, std::thread> running_;  // by the connection's control id
    std::vector<std::thread> ended_;                // done with everything shared; to be joined
};

// The loop of a listener that gives each connection a thread of its own from `pool` running
// `serve(pipe, connection, control id)`; `serve` outlives the loop's threads.
void accept_connections(const PipeSpec& pipe, const ConnectionServer& serve, ConnectionPool& pool);

}  // namespace ipc

namespace main_pipe {
void accept_loop(tsf_clients::ClientDesktop& desktop, ipc::ConnectionPool& pool);
// One valid request of a client whose hello was accepted on its current main connection
// `main_token`: keeps the client's currency up to date and queues the request's task.
void take_request(const ipc::ClientRequestPacket& packet, std::uint64_t main_token, tsf_clients::ClientDesktop& desktop);
}
namespace to_tsf_pipe {
void accept_loop(ipc::PipeKind kind, tsf_clients::ClientDesktop& desktop, ipc::ConnectionPool& pool);
}
namespace aux_pipe {
void serve(app::ServerEnd& end);
}
namespace tsf_log_pipe {
void serve();
}
