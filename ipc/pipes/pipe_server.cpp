/*
 * Makes the pipes' listeners at start-up, runs their accept loops and joins their threads at the
 * end. A loop takes the listener kept in the pipe registry or makes its own; accept_connections
 * then gives each connection a slot, a registry id and a thread, while
 * serve_one_message_per_connection reads on its own thread. Shut-down depends on order: the
 * running flag is cleared, stop_pipes() ends connections and wakes listeners, and join() collects
 * the listener threads before the pool's.
 */
#include "ipc/pipes/pipe_server.h"

#include <array>
#include <filesystem>
#include <functional>
#include <thread>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/server_running.h"
#include "ipc/clients/client_registry.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/pipes/pipe_log.h"
#include "ipc/pipes/pipe_registry.h"
#include "ipc/pipes/pipe_threads.h"
#include "ipc/protocol/shared_input.h"
#include "platform/message_pipe.h"

namespace ipc {
namespace {

using namespace std::chrono_literals;

// The statistics pipe is served by its own service, which takes its first instance from here.
constexpr std::array<const PipeSpec*, 7> kStartupOrder = {&kMainPipe,         &kAuxPipe,   &kTsfDiagnosticPipe,
                                                          &kVoiceControlPipe, &kToTsfPipe, &kToTsfWorkerPipe,
                                                          &kStatsPipe};

std::unique_ptr<platform::PipeListener> create_listener(const PipeSpec& pipe) {
    std::string error;
    auto listener = platform::PipeListener::create(pipe.name, pipe.backlog, error);
    if (listener) {
        // Registered before any thread can block in accept on it, so that wake_pipe_listeners()
        // reaches it.
        pipe_registry::register_listener(listener->control());
    }
    return listener;
}

}  // namespace

std::unique_ptr<platform::PipeListener> take_or_create_listener(const PipeSpec& pipe) {
    // Null both when the instance was already taken and when start-up failed to make one; either
    // way a new one is tried.
    if (auto kept = pipe_registry::take_startup_listener(pipe.name)) return kept;
    return create_listener(pipe);
}

void serve_one_message_per_connection(
    const PipeSpec& pipe, std::size_t max_message, LongerMessages longer,
    const std::function<void(std::span<const std::byte> message, const platform::PeerCredentials& peer)>& take) {
    auto& running = app::server_running();
    std::unique_ptr<platform::PipeListener> listener;
    // Reused for each connection, so the span given to `take` holds its message only during that
    // call.
    std::vector<std::byte> buffer(max_message);
    while (running.load()) {
        if (!listener) {
            listener = take_or_create_listener(pipe);
            if (!listener) std::this_thread::sleep_for(50ms);
            // Goes back to the loop's test, so that a stop during the wait is seen before accept
            // blocks.
            continue;
        }
        bool refused = false;
        std::optional<platform::PipeConnection> connection = listener->accept(refused);
        if (!connection) {
            // A refused peer leaves the listener usable; after any other failure it is replaced on
            // the next pass.
            if (!refused) listener.reset();
            continue;
        }
        if (!running.load()) break;
        // A client silent for 2 s is dropped; a longer message is an error.
        const platform::PipeRead read =
            connection->read_message(buffer.data(), buffer.size(), std::chrono::steady_clock::now() + 2s);
        const bool whole = read.status == platform::PipeStatus::ok;
        // With max_message 100, a 150-byte message ends as more_data: it is passed on cut under
        // hand_over_cut and skipped under drop.
        const bool cut = read.status == platform::PipeStatus::more_data && longer == LongerMessages::hand_over_cut;
        if (!(whole || cut) || read.bytes == 0) continue;
        take(std::span<const std::byte>(buffer.data(), read.bytes), connection->peer());
    }
}

ConnectionSlot::~ConnectionSlot() {
    // A moved-from slot has a null pool, so each place is given back once, by the last holder.
    if (pool_ != nullptr && pid_ != 0) pool_->give_back(pid_);
}

std::optional<ConnectionSlot> ConnectionPool::take_slot(pid_t pid) {
    std::lock_guard lock(limits_mutex_);
    std::size_t& mine = per_process_[pid];
    if (mine >= kMaxConnectionsPerProcess || total_ >= kMaxConnections) {
        // The lookup above inserts a zero count for a new pid. When the total is already 256, that
        // entry is removed again, so refused processes do not pile up in the map.
        if (mine == 0) per_process_.erase(pid);
        return std::nullopt;
    }
    ++mine;
    ++total_;
    // The move into the optional empties the temporary; otherwise its destructor would call
    // give_back and lock limits_mutex_ again while it is held here.
    return ConnectionSlot(*this, pid);
}

void ConnectionPool::give_back(pid_t pid) {
    std::lock_guard lock(limits_mutex_);
    // A count going from 2 to 1 stays; from 1 to 0 the entry goes, so the map lists only processes
    // holding a place.
    if (--per_process_[pid] == 0) per_process_.erase(pid);
    --total_;
}

bool ConnectionPool::start(const PipeSpec& pipe, const ConnectionServer& serve, platform::PipeConnection connection,
                           std::uint64_t id, ConnectionSlot slot) {
    // Each new connection collects the threads that ended before it, so finished ones do not
    // gather until shut-down.
    join_ended();
    // Held while the thread is filed, so that it cannot report its end before.
    std::lock_guard lock(threads_mutex_);
    std::thread& filed = running_[id];
    try {
        // `pipe` is captured by reference and must outlive the thread; `serve` is copied. If the
        // thread cannot be made, destroying the closure closes the connection and gives the slot
        // back.
        filed = std::thread([this, &pipe, serve, id, conn = std::move(connection), held = std::move(slot)]() mutable {
            {
                // Moved into this inner block so that the place is given back before
                // thread_ended(). Left in the closure, it would be released after that call and
                // touch the pool too late.
                const ConnectionSlot mine = std::move(held);
                serve(pipe, std::move(conn), id);
            }
            thread_ended(id);
        });
    } catch (const std::system_error&) {
        running_.erase(id);
        return false;
    }
    return true;
}

void ConnectionPool::thread_ended(std::uint64_t id) {
    std::lock_guard lock(threads_mutex_);
    const auto it = running_.find(id);
    if (it == running_.end()) return;
    // A thread cannot join itself, so it leaves its handle for join_ended() to collect.
    ended_.push_back(std::move(it->second));
    running_.erase(it);
}

void ConnectionPool::join_ended() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(threads_mutex_);
        ended.swap(ended_);
    }
    // Joined without the lock, so that other threads can still report their end.
    for (std::thread& thread : ended) thread.join();
}

void ConnectionPool::join() {
    std::map<std::uint64_t, std::thread> running;
    {
        std::lock_guard lock(threads_mutex_);
        // Swapped out because thread_ended() needs the mutex: joining while holding it would
        // deadlock.
        running.swap(running_);
    }
    // A thread that ends meanwhile no longer finds itself filed and just returns.
    for (auto& [id, thread] : running) thread.join();
    // Collects those that had moved to ended_ before the swap.
    join_ended();
}

void accept_connections(const PipeSpec& pipe, const ConnectionServer& serve, ConnectionPool& pool) {
    auto& running = app::server_running();
    std::unique_ptr<platform::PipeListener> listener = take_or_create_listener(pipe);
    while (running.load()) {
        if (!listener) {
            std::this_thread::sleep_for(50ms);
            listener = create_listener(pipe);
            continue;
        }
        bool refused = false;
        std::optional<platform::PipeConnection> connection = listener->accept(refused);
        if (!connection) {
            if (!running.load()) break;
            // A refused peer is logged with gle=5, any other failure with gle=31.
            log_pipe_connect(pipe.log_name, false, refused ? kErrorAccessDenied : pipe_error_code(platform::PipeStatus::failed));
            if (refused) continue;
            // The listener was shut down or broke: make a new one unless the server is stopping.
            listener.reset();
            continue;
        }
        log_pipe_connect(pipe.log_name, true, 0);
        if (!running.load()) break;
        auto slot = pool.take_slot(connection->peer().pid);
        if (!slot) {
            log_pipe_line(fmt::format("pipe connect refused name={} pid={} reason=connection limit", pipe.log_name,
                                      connection->peer().pid));
            // Leaving the pass destroys the connection, which hangs up on the peer; the listener
            // stays.
            continue;
        }
        const std::uint64_t id = pipe_registry::register_handle(connection->control());
        // Shut-down has closed the registry: the connection and its slot are released here, and
        // the loop's test decides whether to go on.
        if (id == 0) continue;
        // Without a thread nobody else would unregister the id, and shutdown() would wait its full
        // 3 s for it.
        if (!pool.start(pipe, serve, std::move(*connection), id, std::move(*slot))) pipe_registry::unregister_handle(id);
    }
}

std::optional<std::string> pipe_paths_unfit() {
    for (const PipeSpec* pipe : kStartupOrder) {
        const std::filesystem::path path = platform::pipe_path(pipe->name);
        // A path of exactly the limit fits. The first pipe in start-up order that passes it is the
        // one named.
        if (path.native().size() > platform::kMaxPipePathBytes)
            return fmt::format(
                "the runtime folder {} is too long for the pipes: {} has {} bytes, a socket path at most {}",
                path.parent_path().string(), path.string(), path.native().size(), platform::kMaxPipePathBytes);
    }
    return std::nullopt;
}

void create_pipes_and_events() {
    if (const std::optional<std::string> unfit = pipe_paths_unfit()) throw std::runtime_error(*unfit);
    for (const PipeSpec* pipe : kStartupOrder) {
        auto listener = create_listener(*pipe);
        if (!listener) log_pipe_line(fmt::format("pipe create failed name={}", pipe->log_name));
        // A failed pipe is kept as nullptr, which sends its serving thread to make a new listener.
        pipe_registry::keep_startup_listener(pipe->name, std::move(listener));
    }
    shared_memory::create_pipe_events();
}

void QueuedSuspensions::client_suspended(std::uint64_t client, std::uint64_t epoch) {
    lifecycle::post_client_suspended(client, epoch);
}

PipeThreads::PipeThreads() : connections_(std::make_unique<ConnectionPool>()) {
    client_registry::start_suspension_reports(suspensions_);
}

PipeThreads::~PipeThreads() {
    // Joined first, so that no connection thread is left to report a suspension once the reports
    // stop and suspensions_ is destroyed.
    join();
    client_registry::stop_suspension_reports(suspensions_);
}

void PipeThreads::start(app::ServerEnd& end, tsf_clients::ClientDesktop& desktop) {
    threads_.emplace_back(&main_pipe::accept_loop, std::ref(desktop), std::ref(*connections_));
    threads_.emplace_back(&to_tsf_pipe::accept_loop, PipeKind::reply, std::ref(desktop), std::ref(*connections_));
    threads_.emplace_back(&to_tsf_pipe::accept_loop, PipeKind::push, std::ref(desktop), std::ref(*connections_));
    threads_.emplace_back(&aux_pipe::serve, std::ref(end));
    threads_.emplace_back(&tsf_log_pipe::serve);
}

void stop_pipes() {
    // Before the wake-up, so that a connection accepted meanwhile gets id 0 and no thread.
    pipe_registry::shutdown();
    wake_pipe_listeners();
}

void PipeThreads::join() {
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    // Makes started() false and leaves the destructor's own join() no listener threads to wait
    // for.
    threads_.clear();
    // No listener is left to start another.
    connections_->join();
    pipe_registry::drop_startup_listeners();
}

}  // namespace ipc
