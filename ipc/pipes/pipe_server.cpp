#include "ipc/pipes/pipe_server.h"

#include <array>
#include <functional>
#include <thread>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "app/server_running.h"
#include "ipc/clients/client_registry.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/pipes/pipe_log.h"
#include "ipc/pipes/pipe_registry.h"
#include "ipc/pipes/pipe_threads.h"
#include "ipc/protocol/shared_input.h"

namespace ipc {
namespace {

using namespace std::chrono_literals;

// The statistics pipe is served by its own service, which takes its first instance from here.
constexpr std::array<const PipeSpec*, 7> kStartupOrder = {&kMainPipe,         &kAuxPipe,   &kTsfDiagnosticPipe,
                                                          &kVoiceControlPipe, &kToTsfPipe, &kToTsfWorkerPipe,
                                                          &kStatsPipe};

struct StartupSlots {
    std::mutex mutex;
    std::map<std::string_view, std::unique_ptr<platform::PipeListener>> listeners;
};

StartupSlots& startup_slots() {
    static StartupSlots slots;
    return slots;
}

std::unique_ptr<platform::PipeListener> create_listener(const PipeSpec& pipe) {
    std::string error;
    auto listener = platform::PipeListener::create(pipe.name, pipe.backlog, error);
    if (listener) {
        pipe_registry::register_listener(listener->control());
    }
    return listener;
}

struct Limits {
    std::mutex mutex;
    std::map<pid_t, std::size_t> per_process;
    std::size_t total = 0;
};

Limits& limits() {
    static Limits instance;
    return instance;
}

// Every connection thread, kept joinable so that shut-down ends them all before the process's
// statics go: a thread still finishing then would give its slot back to, and wake the registry's
// waiter through, objects already destroyed.
struct ConnectionThreads {
    std::mutex mutex;
    std::map<std::uint64_t, std::thread> running;  // by the connection's control id
    std::vector<std::thread> ended;                // done with everything shared; to be joined
};

ConnectionThreads& connection_threads() {
    static ConnectionThreads instance;
    return instance;
}

// The last step of a connection thread: after it the thread touches nothing shared.
void connection_thread_ended(std::uint64_t id) {
    ConnectionThreads& threads = connection_threads();
    std::lock_guard lock(threads.mutex);
    const auto it = threads.running.find(id);
    if (it == threads.running.end()) return;
    threads.ended.push_back(std::move(it->second));
    threads.running.erase(it);
}

void join_ended_connection_threads() {
    std::vector<std::thread> ended;
    {
        ConnectionThreads& threads = connection_threads();
        std::lock_guard lock(threads.mutex);
        ended.swap(threads.ended);
    }
    for (std::thread& thread : ended) thread.join();
}

void join_connection_threads() {
    std::map<std::uint64_t, std::thread> running;
    {
        ConnectionThreads& threads = connection_threads();
        std::lock_guard lock(threads.mutex);
        running.swap(threads.running);
    }
    // A thread that ends meanwhile no longer finds itself filed and just returns.
    for (auto& [id, thread] : running) thread.join();
    join_ended_connection_threads();
}

}  // namespace

std::unique_ptr<platform::PipeListener> take_or_create_listener(const PipeSpec& pipe) {
    {
        StartupSlots& slots = startup_slots();
        std::lock_guard lock(slots.mutex);
        if (auto it = slots.listeners.find(pipe.name); it != slots.listeners.end() && it->second)
            return std::move(it->second);
    }
    return create_listener(pipe);
}

void serve_one_message_per_connection(
    const PipeSpec& pipe, std::size_t max_message, LongerMessages longer,
    const std::function<void(std::span<const std::byte> message, const platform::PeerCredentials& peer)>& take) {
    auto& running = app::server_running();
    std::unique_ptr<platform::PipeListener> listener;
    std::vector<std::byte> buffer(max_message);
    while (running.load()) {
        if (!listener) {
            listener = take_or_create_listener(pipe);
            if (!listener) std::this_thread::sleep_for(50ms);
            continue;
        }
        bool refused = false;
        std::optional<platform::PipeConnection> connection = listener->accept(refused);
        if (!connection) {
            if (!refused) listener.reset();
            continue;
        }
        if (!running.load()) break;
        // A client silent for 2 s is dropped; a longer message is an error.
        const platform::PipeRead read =
            connection->read_message(buffer.data(), buffer.size(), std::chrono::steady_clock::now() + 2s);
        const bool whole = read.status == platform::PipeStatus::ok;
        const bool cut = read.status == platform::PipeStatus::more_data && longer == LongerMessages::hand_over_cut;
        if (!(whole || cut) || read.bytes == 0) continue;
        take(std::span<const std::byte>(buffer.data(), read.bytes), connection->peer());
    }
}

ConnectionSlot::~ConnectionSlot() {
    if (pid_ == 0) return;
    Limits& l = limits();
    std::lock_guard lock(l.mutex);
    if (--l.per_process[pid_] == 0) l.per_process.erase(pid_);
    --l.total;
}

std::optional<ConnectionSlot> take_connection_slot(pid_t pid) {
    Limits& l = limits();
    std::lock_guard lock(l.mutex);
    std::size_t& mine = l.per_process[pid];
    if (mine >= kMaxConnectionsPerProcess || l.total >= kMaxConnections) {
        if (mine == 0) l.per_process.erase(pid);
        return std::nullopt;
    }
    ++mine;
    ++l.total;
    return ConnectionSlot(pid);
}

void accept_connections(const PipeSpec& pipe, const ConnectionServer& serve) {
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
            log_pipe_connect(pipe.log_name, false, refused ? kErrorAccessDenied : pipe_error_code(platform::PipeStatus::failed));
            if (refused) continue;
            // The listener was shut down or broke: make a new one unless the server is stopping.
            listener.reset();
            continue;
        }
        log_pipe_connect(pipe.log_name, true, 0);
        if (!running.load()) break;
        auto slot = take_connection_slot(connection->peer().pid);
        if (!slot) {
            log_pipe_line(fmt::format("pipe connect refused name={} pid={} reason=connection limit", pipe.log_name,
                                      connection->peer().pid));
            continue;
        }
        const std::uint64_t id = pipe_registry::register_handle(connection->control());
        if (id == 0) continue;
        join_ended_connection_threads();
        ConnectionThreads& threads = connection_threads();
        // Held while the thread is filed, so that it cannot report its end before.
        std::lock_guard lock(threads.mutex);
        std::thread& filed = threads.running[id];
        try {
            filed = std::thread([&pipe, serve, id, conn = std::move(*connection), held = std::move(*slot)]() mutable {
                {
                    const ConnectionSlot mine = std::move(held);
                    serve(pipe, std::move(conn), id);
                }
                connection_thread_ended(id);
            });
        } catch (const std::system_error&) {
            threads.running.erase(id);
            pipe_registry::unregister_handle(id);
        }
    }
}

void create_pipes_and_events() {
    {
        StartupSlots& slots = startup_slots();
        std::lock_guard lock(slots.mutex);
        for (const PipeSpec* pipe : kStartupOrder) {
            auto listener = create_listener(*pipe);
            if (!listener)
                log_pipe_line(fmt::format("pipe create failed name={}", pipe->log_name));
            slots.listeners[pipe->name] = std::move(listener);
        }
    }
    shared_memory::create_pipe_events();
    // A client's lost currency is queued for the lifecycle worker.
    static struct QueuedSuspensions final : client_registry::SuspensionListener {
        void client_suspended(std::uint64_t client, std::uint64_t epoch) override {
            lifecycle::post_client_suspended(client, epoch);
        }
    } suspensions;  // no state: it only posts
    client_registry::start_suspension_reports(suspensions);
}

std::vector<std::thread> start_pipe_threads(app::ServerEnd& end, tsf_clients::ClientDesktop& desktop) {
    std::vector<std::thread> threads;
    threads.emplace_back(&main_pipe::accept_loop, std::ref(desktop));
    threads.emplace_back(&to_tsf_pipe::accept_loop, PipeKind::reply, std::ref(desktop));
    threads.emplace_back(&to_tsf_pipe::accept_loop, PipeKind::push, std::ref(desktop));
    threads.emplace_back(&aux_pipe::serve, std::ref(end));
    threads.emplace_back(&tsf_log_pipe::serve);
    return threads;
}

void stop_pipes() {
    pipe_registry::shutdown();
    wake_pipe_listeners();
}

void join_pipe_threads(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
    threads.clear();
    // No listener is left to start another.
    join_connection_threads();
    StartupSlots& slots = startup_slots();
    std::lock_guard lock(slots.mutex);
    slots.listeners.clear();
}

}  // namespace ipc
