#include "ipc/pipes/pipe_server.h"

#include <array>
#include <thread>
#include <cstdlib>
#include <map>
#include <mutex>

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

constexpr std::array<const PipeSpec*, 6> kStartupOrder = {&kMainPipe, &kAuxPipe, &kTsfDiagnosticPipe,
                                                          &kVoiceControlPipe, &kToTsfPipe, &kToTsfWorkerPipe};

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

void accept_connections(const PipeSpec& pipe,
                        void (*serve)(const PipeSpec& pipe, platform::PipeConnection connection, std::uint64_t id)) {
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
        try {
            std::thread([&pipe, serve, id, conn = std::move(*connection), held = std::move(*slot)]() mutable {
                serve(pipe, std::move(conn), id);
            }).detach();
        } catch (const std::system_error&) {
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
    client_registry::set_suspension_sink(&lifecycle::post_client_suspended);
}

std::vector<std::thread> start_pipe_threads() {
    std::vector<std::thread> threads;
    threads.emplace_back(&main_pipe::accept_loop);
    threads.emplace_back(&to_tsf_pipe::accept_loop, PipeKind::reply);
    threads.emplace_back(&to_tsf_pipe::accept_loop, PipeKind::push);
    threads.emplace_back(&aux_pipe::serve);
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
    StartupSlots& slots = startup_slots();
    std::lock_guard lock(slots.mutex);
    slots.listeners.clear();
}

}  // namespace ipc
