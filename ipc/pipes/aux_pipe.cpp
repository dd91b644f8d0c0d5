// The aux pipe: one short command per connection from the settings program and the client.

#include <chrono>
#include <thread>

#include "app/server_running.h"
#include "config/change_broadcast.h"
#include "config/config.h"
#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/pipes/pipe_log.h"
#include "ipc/pipes/pipe_server.h"
#include "ipc/pipes/pipe_threads.h"
#include "ipc/protocol/aux_command.h"
#include "platform/exit_status.h"
#include "platform/pipe_kinds.h"
#include "platform/window_messages.h"

namespace aux_pipe {
namespace {

using namespace std::chrono_literals;
using Kind = ipc::AuxCommand::Kind;

// To the candidate window when it exists; without one, the next settings read reloads.
void notify_window(unsigned message, std::uintptr_t wparam) {
    if (!config::post_to_candidate_host(message, wparam)) config::invalidate();
}

// Taken at once as the candidate window takes it, also without that window: a server that only
// serves the pipes types in the new scheme too.
void change_input_scheme() {
    if (config::post_to_candidate_host(platform::kInputSchemeChangedMessage, 0)) return;
    config::invalidate();
    config::reload_if_changed();
    lifecycle::post_recreate_session();
    tsf_clients::broadcast_settings(0);
}

void run_command(const ipc::AuxCommand& command, platform::PipeConnection& connection, app::ServerEnd& end) {
    switch (command.kind) {
    case Kind::langbar_right_click: {
        ipc::ClientRequestPacket packet = ipc::made_up_packet(4, 0);
        packet.body.caret_x = command.caret_x;
        packet.body.caret_y = command.caret_y;
        packet.body.key_code = static_cast<std::uint32_t>(command.key_code);
        packet.body.flags = static_cast<std::uint32_t>(command.flags);
        lifecycle::post_request_task(lifecycle::LifecycleTaskType::LangbarMenu, packet, 0);
        return;
    }
    case Kind::restart_server: end.end_server(platform::kExitRestart); return;
    case Kind::config_changed: notify_window(platform::kConfigChangedMessage, 0); return;
    case Kind::input_scheme_changed: change_input_scheme(); return;
    case Kind::candidate_skin_refresh: notify_window(platform::kConfigChangedMessage, 1); return;
    case Kind::terminal_deactivation: {
        // Only the client's own process may end its currency; the kernel names the sender.
        if ((command.client_id >> 32) != static_cast<std::uint64_t>(connection.peer().pid)) return;
        const std::uint64_t epoch = client_registry::deactivate_terminal(command.client_id, command.activation_key);
        if (epoch == 0) return;
        lifecycle::post_request_task(lifecycle::LifecycleTaskType::ClientDeactivated,
                                     ipc::made_up_packet(platform::kRequestDeactivation, command.client_id), epoch);
        const char16_t ok[] = u"OK";
        connection.write_message(std::string_view(reinterpret_cast<const char*>(ok), 4));
        return;
    }
    // An empty rule id: reread the selection that the sender saved, save nothing.
    case Kind::rule_changed: lifecycle::post_rule_changed(""); return;
    case Kind::ignored: return;
    }
}

}  // namespace

void serve(app::ServerEnd& end) {
    auto& running = app::server_running();
    const ipc::PipeSpec& pipe = ipc::kAuxPipe;
    std::unique_ptr<platform::PipeListener> listener = ipc::take_or_create_listener(pipe);
    while (running.load()) {
        if (!listener) {
            std::this_thread::sleep_for(50ms);
            listener = ipc::take_or_create_listener(pipe);
            continue;
        }
        bool refused = false;
        std::optional<platform::PipeConnection> connection = listener->accept(refused);
        if (!running.load()) break;
        ipc::log_pipe_connect(pipe.log_name, connection.has_value(),
                              refused ? ipc::kErrorAccessDenied : ipc::pipe_error_code(platform::PipeStatus::failed));
        if (!connection) {
            if (running.load()) std::this_thread::sleep_for(10ms);
            ipc::log_pipe_disconnected(pipe.log_name);
            if (!refused) listener.reset();
            continue;
        }
        if (!running.load()) break;
        std::byte buffer[ipc::kMaxAuxCommandBytes];
        const platform::PipeRead read =
            connection->read_message(buffer, sizeof buffer, std::chrono::steady_clock::now() + 2s);
        if (read.status != platform::PipeStatus::ok || read.bytes == 0) {
            ipc::log_pipe_read_failure(pipe.log_name, read.status, read.bytes);
        } else {
            run_command(ipc::parse_aux_command(std::span<const std::byte>(buffer, read.bytes)), *connection, end);
        }
        ipc::log_pipe_disconnected(pipe.log_name);
    }
}

}  // namespace aux_pipe
