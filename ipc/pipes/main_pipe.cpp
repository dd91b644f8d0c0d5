// The main pipe: every request of a client enters here, is checked, keeps the client's currency
// up to date, and becomes a lifecycle task. No engine work runs on these threads.
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "app/server_running.h"
#include "config/config.h"
#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/pipes/pipe_log.h"
#include "ipc/pipes/pipe_registry.h"
#include "ipc/pipes/pipe_threads.h"
#include "platform/pipe_kinds.h"
#include "session/global/prefix_modes.h"

namespace main_pipe {
namespace {

using ipc::ClientRequestPacket;
using ipc::ClientToken;
using lifecycle::LifecycleTaskType;

// Applies to the first message only; later reads are given no deadline.
constexpr std::chrono::seconds kHelloWait{2};

// The digits are plain ASCII, so widening each char is enough: 42 becomes u"42".
std::u16string decimal(std::uint64_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// A zero id or epoch means that there is no activation to address, and the push is dropped.
void push_mode_state(const ClientToken& token) {
    if (token.client_id == 0 || token.epoch == 0) return;
    tsf_clients::send(token.client_id, token.epoch, platform::kPushModeState, Global::mode_state_text());
}

// Sends the language flag, then the mode state, then the trilingual cycle, all under the same
// epoch.
void push_language_state(const ClientToken& token) {
    if (token.client_id == 0 || token.epoch == 0) return;
    tsf_clients::send(token.client_id, token.epoch, platform::kPushJapaneseActive,
                      config::active_language() == config::Language::japanese ? u"1" : u"0");
    push_mode_state(token);
    tsf_clients::send_trilingual_cycle(token.client_id, token.epoch);
}

// The key travels as decimal text. The client hands it back in the aux pipe's terminal
// deactivation, so a zero key is not worth sending.
void push_activation_key(const ClientToken& token) {
    if (token.client_id == 0 || token.epoch == 0 || token.activation_key == 0) return;
    tsf_clients::send(token.client_id, token.epoch, platform::kPushActivationKey, decimal(token.activation_key));
}

// A repeated activation gets its state pushed again, but ClientActivated is posted only when the
// registry reports a new one.
void handle_activation(const ClientRequestPacket& packet, std::uint64_t main_token) {
    const ClientToken token = client_registry::activate(packet.client_id, main_token, true, packet.request_id, true);
    push_language_state(token);
    push_activation_key(token);
    if (token.newly_activated) lifecycle::post_request_task(LifecycleTaskType::ClientActivated, packet, token.epoch);
}

// Finds the epoch to end in up to three steps: the current one, the client's last one, then a
// forced deactivation. Suspension stops after the first, so a client that is not current posts
// nothing.
void handle_deactivation(const ClientRequestPacket& packet, std::uint64_t main_token,
                         tsf_clients::ClientDesktop& desktop) {
    const std::uint64_t client = packet.client_id;
    std::uint64_t epoch = client_registry::deactivate_if_current(client, main_token);
    if (packet.type == platform::kRequestSuspended) {
        if (epoch != 0) lifecycle::post_request_task(LifecycleTaskType::ClientSuspended, packet, epoch);
        return;
    }
    // The client may have lost currency already. If its last epoch was 7, the task is still
    // posted, with 7, so that activation can be closed.
    if (epoch == 0) epoch = client_registry::last_epoch_of(client, 0);
    if (epoch != 0) {
        lifecycle::post_request_task(LifecycleTaskType::ClientDeactivated, packet, epoch);
        return;
    }
    // Taken from a client that is not current only when its thread owns the foreground's focus.
    if (!desktop.owns_foreground_focus(client)) return;
    epoch = client_registry::force_deactivate(client, main_token);
    ipc::log_pipe_line(
        fmt::format("terminal deactivation accepted from foreground non-owner client={} epoch={}", client, epoch));
    if (epoch != 0) lifecycle::post_request_task(LifecycleTaskType::ClientDeactivated, packet, epoch);
}

// An empty result means that the request has no lifecycle task; the caller then drops it.
std::optional<LifecycleTaskType> task_for(std::int32_t type) {
    switch (type) {
    case platform::kRequestKeyEvent:
    case platform::kRequestToggleIpa: return LifecycleTaskType::ImeKeyEvent;
    case platform::kRequestHideCandidate: return LifecycleTaskType::HideCandidate;
    case platform::kRequestShowCandidate: return LifecycleTaskType::ShowCandidate;
    case platform::kRequestCaretMoved: return LifecycleTaskType::MoveCandidate;
    case platform::kRequestStateIndicator: return LifecycleTaskType::StateIndicator;
    case platform::kRequestPunctuationIndicator: return LifecycleTaskType::PunctuationIndicator;
    case platform::kRequestWidthIndicator: return LifecycleTaskType::WidthIndicator;
    case platform::kRequestInputState:
    case platform::kRequestInputStateReactivate: return LifecycleTaskType::InputStateReport;
    case platform::kRequestHideCaretIndicator: return LifecycleTaskType::HideCaretIndicator;
    default: return std::nullopt;
    }
}

// Key events, IPA toggles and reactivating state reports make the sender current first. Other
// requests count only if the sender is current already, so a late caret move cannot take over from
// another client.
void handle_other(const ClientRequestPacket& packet, std::uint64_t main_token) {
    const std::uint64_t client = packet.client_id;
    // Must come before the activation below, otherwise a refused toggle would still make its
    // sender current.
    if (packet.type == platform::kRequestToggleIpa &&
        (!client_registry::has_feature(client, ipc::kFeatureIpaToggle) || packet.body.key_code != 1))
        return;
    // Whoever is current now, possibly another client; replaced below when this request activates
    // its sender.
    ClientToken current = client_registry::current_client();
    if (packet.type == platform::kRequestKeyEvent || packet.type == platform::kRequestInputStateReactivate ||
        packet.type == platform::kRequestToggleIpa) {
        const ClientToken token = client_registry::activate(client, main_token, false, 0, false);
        current = token;
        // A reactivating report gets the full language state each time, while a key event or
        // toggle gets just the mode state, and that only on a new activation.
        if (packet.type == platform::kRequestInputStateReactivate) {
            push_language_state(token);
        } else if (token.newly_activated) {
            push_mode_state(token);
        }
        push_activation_key(token);
        // Posted ahead of the request's own task below, so the activation is queued before the
        // first key it came with.
        if (token.newly_activated)
            lifecycle::post_request_task(LifecycleTaskType::ClientActivated, packet, token.epoch);
    }
    // The registry is asked again because another connection's thread may have changed the current
    // client since the token was taken.
    if (current.client_id == client && current.epoch != 0 && client_registry::is_current_client(client, current.epoch)) {
        const auto task = task_for(packet.type);
        if (!task) return;
        if (*task == LifecycleTaskType::ImeKeyEvent)
            ipc::log_pipe_line(fmt::format("main-pipe KeyEvent received request={} keycode=0x{:X} wch=U+{:04X}",
                                           packet.request_id, packet.body.key_code,
                                           static_cast<unsigned>(packet.body.character)));
        lifecycle::post_request_task(*task, packet, current.epoch);
        // The reactivating variant had this push above, so only the plain report needs it here.
        if (packet.type == platform::kRequestInputState) push_language_state(current);
        return;
    }
    ipc::log_pipe_line(fmt::format("main-pipe event ignored inactive client={} type={} request={}", client,
                                   packet.type, packet.request_id));
}

}  // namespace

// Expects a packet that client_loop has already matched to its connection. Unknown types also
// reach handle_other, where they end without a task.
void take_request(const ClientRequestPacket& packet, std::uint64_t main_token, tsf_clients::ClientDesktop& desktop) {
    switch (packet.type) {
    case platform::kRequestHello: break;  // a further hello is ignored
    case platform::kRequestActivation: handle_activation(packet, main_token); break;
    case platform::kRequestDeactivation:
    case platform::kRequestSuspended: handle_deactivation(packet, main_token, desktop); break;
    default: handle_other(packet, main_token); break;
    }
}

namespace {

// Serves one connection from hello to disconnect. Each failure leaves the loop by break rather
// than return, so the cleanup below it runs in every case.
void client_loop(const ipc::PipeSpec& pipe, platform::PipeConnection connection, std::uint64_t control_id,
                 tsf_clients::ClientDesktop& desktop) {
    auto& running = app::server_running();
    const auto control = connection.control();
    bool hello_done = false;
    std::uint64_t client = 0;
    std::uint64_t main_token = 0;

    while (running.load()) {
        ClientRequestPacket packet = ipc::fresh_packet();
        const platform::PipeRead read =
            hello_done ? connection.read_message(&packet, sizeof packet)
                       : connection.read_message(&packet, sizeof packet, std::chrono::steady_clock::now() + kHelloWait);
        // A message must fill the packet exactly; a shorter one ends the connection.
        if (read.status != platform::PipeStatus::ok || read.bytes != sizeof packet) {
            ipc::log_pipe_read_failure(pipe.log_name, read.status, read.bytes);
            break;
        }
        // The read may have blocked until the server was stopping, so the flag is tested again
        // before the packet is used.
        if (!running.load() || !ipc::packet_is_valid(packet)) break;
        // For example, id 0x0000123400000007 shifted right by 32 gives 0x1234, so it is accepted
        // only from process 4660.
        if (!hello_done) {
            // The id names the sending process: the kernel says which process that is.
            if (packet.type != platform::kRequestHello || packet.client_id == 0 ||
                (packet.client_id >> 32) != static_cast<std::uint64_t>(connection.peer().pid))
                break;
            main_token = client_registry::register_main_pipe(packet.client_id, control);
            if (main_token == 0) break;
            // Set before accept_hello, so that if the hello is refused the cleanup can still
            // remove the endpoint just registered.
            client = packet.client_id;
            if (!client_registry::accept_hello(packet, main_token) || !running.load()) break;
            hello_done = true;
            continue;
        }
        // The id is fixed by the hello. The token test ends this loop once the registry no longer
        // holds this connection as the client's main pipe.
        if (packet.client_id != client || !client_registry::is_connection_current(client, ipc::PipeKind::main, main_token))
            break;
        take_request(packet, main_token, desktop);
    }

    const ipc::EndpointRemoval removal =
        client_registry::remove_endpoint(client, ipc::PipeKind::main, control.get(), main_token);
    // Done only if this connection's endpoint was really removed; otherwise the client's mode
    // state is left alone.
    if (removal.removed) Global::forget_client_mode_state(client);
    std::uint64_t epoch = removal.epoch;
    // A client that was not current when it disconnected still has its last activation suspended,
    // under that older epoch.
    if (epoch == 0 && removal.removed) epoch = client_registry::last_epoch_of(client, 0);
    // The client sent no packet for this, so one is made up to carry its id.
    if (epoch != 0)
        lifecycle::post_request_task(LifecycleTaskType::ClientSuspended,
                                     ipc::made_up_packet(platform::kRequestSuspended, client), epoch);
    ipc::log_pipe_disconnected(pipe.log_name);
    connection.shutdown();
    pipe_registry::unregister_handle(control_id);
}

}  // namespace

// The desktop is captured by reference, so it must outlive every connection that the pool is still
// serving.
void accept_loop(tsf_clients::ClientDesktop& desktop, ipc::ConnectionPool& pool) {
    ipc::accept_connections(
        ipc::kMainPipe,
        [&desktop](const ipc::PipeSpec& pipe, platform::PipeConnection connection, std::uint64_t id) {
            client_loop(pipe, std::move(connection), id, desktop);
        },
        pool);
}

}  // namespace main_pipe
