// The two pipes toward a client: replies on the to-client pipe, pushes on the worker pipe. The
// server only writes on them; a thread per connection watches it until it breaks or is replaced.
#include <chrono>

#include "app/server_running.h"
#include "config/ai_assistant_config.h"
#include "config/config.h"
#include "config/derived_values.h"
#include "config/sections/general.h"
#include "config/sections/input.h"
#include "config/sections/statistics.h"
#include "ipc/clients/client_registry.h"
#include "ipc/clients/pipe_endpoint.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/pipes/pipe_log.h"
#include "ipc/pipes/pipe_registry.h"
#include "ipc/pipes/pipe_threads.h"
#include "platform/pipe_kinds.h"
#include "session/global/prefix_modes.h"

namespace to_tsf_pipe {
namespace {

using namespace std::chrono_literals;

// The room the kernel keeps for a client that reads slowly: 64 replies, 32 pushes.
constexpr std::size_t kReplyRoom = 64;
// A new push connection gets 23 direct pushes plus the trilingual cycle at once from
// send_initial_pushes, so the room has to stay above that burst even when the client has not begun
// to read.
constexpr std::size_t kPushRoom = 32;

std::u16string flag(bool on) { return on ? u"1" : u"0"; }

// Brings a newly connected client up to date with the settings and mode state the server holds.
// Sends go by client id and not through an endpoint, so the push endpoint has to be registered
// before this runs.
void send_initial_pushes(std::uint64_t client, tsf_clients::ClientDesktop& desktop) {
    const auto push = [client](std::int32_t kind, const std::u16string& text) {
        tsf_clients::send_any_epoch(client, kind, text);
    };
    push(platform::kPushPagingState, config::comma_period_paging_state_text());
    push(platform::kPushSmartPunctuation, flag(config::smart_punctuation()));
    push(platform::kPushSpaceConverts, flag(config::smart_punctuation_space_convert()));
    push(platform::kPushDirectDigit, flag(config::smart_punctuation_direct_digit()));
    push(platform::kPushDirectLetter, flag(config::smart_punctuation_direct_letter()));
    push(platform::kPushRepeatToChinese, flag(config::smart_punctuation_repeat_to_chinese()));
    push(platform::kPushPairedPunctuation, flag(config::paired_punctuation()));
    push(platform::kPushEnumerationComma, config::enumeration_comma_state_text());
    push(platform::kPushHorizontalArrows, config::horizontal_arrow_navigation_state_text());
    push(platform::kPushSemicolonKey, flag(config::shuangpin_layout_has_semicolon_key()));
    push(platform::kPushMidSentenceBacktick, config::mid_sentence_backtick_state_text());
    push(platform::kPushMidSentenceSemicolon, config::mid_sentence_semicolon_state_text());
    push(platform::kPushDirectHelpcode, config::direct_helpcode_state_text());
    push(platform::kPushVMode, config::v_mode_state_text());
    push(platform::kPushMidSentenceUppercase, config::mid_sentence_uppercase_state_text());
    push(platform::kPushHelpcodeTriggers, config::helpcode_trigger_state_text());
    push(platform::kPushJapaneseActive, flag(config::active_language() == config::Language::japanese));
    push(platform::kPushModeState, Global::mode_state_text());
    tsf_clients::send_trilingual_cycle(client, 0);
    push(platform::kPushCapsLock, flag(desktop.caps_lock_active()));
    push(platform::kPushClientLogWanted, flag(config::tsf_diagnostic_log()));
    push(platform::kPushPunctuationLock, config::punctuation_lock_state_text());
    push(platform::kPushStatisticsEnabled, flag(config::statistics_enabled()));
    push(platform::kPushAiEnabled, flag(config::ai_assistant_settings().enabled));
}

// Carries one connection through its whole life on the calling thread: hello, registration, watch,
// removal. Each return path unregisters control_id exactly once.
void serve_connection(const ipc::PipeSpec& pipe, platform::PipeConnection connection, std::uint64_t control_id,
                      tsf_clients::ClientDesktop& desktop) {
    auto& running = app::server_running();
    // The kind comes from the address of the spec, not its contents, so callers must pass the
    // global object by reference; a copy of kToTsfPipe would be taken for the push pipe.
    const ipc::PipeKind kind = &pipe == &ipc::kToTsfPipe ? ipc::PipeKind::reply : ipc::PipeKind::push;
    const auto refuse = [&] {
        ipc::log_pipe_read_failure(pipe.log_name, platform::PipeStatus::ok, 0);
        connection.shutdown();
        pipe_registry::unregister_handle(control_id);
    };

    ipc::TsfPipeHello hello{};
    // The deadline bounds how long a peer that connects and then says nothing can hold this
    // thread.
    const platform::PipeRead read =
        connection.read_message(&hello, sizeof hello, std::chrono::steady_clock::now() + 2s);
    // The high half of the client id must be the pid of the peer, so a process cannot register
    // under the id of another: id 0x1234'0000'0001 is taken only from pid 0x1234. A hello whose
    // pipe_kind names the other pipe is refused too.
    if (read.status != platform::PipeStatus::ok || read.bytes != sizeof hello || !running.load() ||
        hello.client_id == 0 || hello.pipe_kind != static_cast<std::uint32_t>(kind) ||
        (hello.client_id >> 32) != static_cast<std::uint64_t>(connection.peer().pid)) {
        refuse();
        return;
    }
    const std::uint64_t client = hello.client_id;
    if (kind == ipc::PipeKind::reply) {
        connection.reserve_send_room(sizeof(ipc::TsfReply), kReplyRoom);
    } else {
        connection.reserve_send_room(sizeof(ipc::TsfPush), kPushRoom);
    }
    // Taken before the move below empties `connection`. The endpoint then owns the original for
    // writing, while this thread waits on the duplicate.
    platform::PipeConnection watch = connection.duplicate();
    auto endpoint = std::make_shared<ipc::PipeEndpoint>(std::move(connection));
    // The token stands for this one registration. Zero means that none was made, so there is
    // nothing to remove or to report as suspended.
    const std::uint64_t token = kind == ipc::PipeKind::reply
                                    ? client_registry::register_reply_endpoint(client, endpoint)
                                    : client_registry::register_push_endpoint(client, endpoint);
    if (token == 0) {
        pipe_registry::unregister_handle(control_id);
        return;
    }
    if (kind == ipc::PipeKind::push) send_initial_pushes(client, desktop);

    // Without a duplicate a hangup could not be noticed, so the connection is not kept and goes
    // straight to removal.
    if (watch.valid()) {
        // Three things end the watch: server shutdown, a newer registration for the same client
        // and kind, or a hangup. The short wait lets the first two be noticed within about 20 ms.
        while (running.load() && client_registry::is_connection_current(client, kind, token)) {
            if (watch.wait_for_hangup(20ms)) {
                ipc::log_pipe_read_failure(pipe.log_name, platform::PipeStatus::closed, 0);
                break;
            }
        }
    }
    // Endpoint and token together name this registration and not merely the slot of the client.
    // The removal comes first because it yields the epoch that the suspension is posted with.
    const ipc::EndpointRemoval removal = client_registry::remove_endpoint(client, kind, endpoint.get(), token);
    lifecycle::post_client_suspended(client, removal.epoch);
    if (watch.valid()) ipc::log_pipe_disconnected(pipe.log_name);
    pipe_registry::unregister_handle(control_id);
}

}  // namespace

// Any kind other than reply selects the worker pipe. The handler captures `desktop` by reference,
// so it must outlive the connections served from the pool.
void accept_loop(ipc::PipeKind kind, tsf_clients::ClientDesktop& desktop, ipc::ConnectionPool& pool) {
    ipc::accept_connections(
        kind == ipc::PipeKind::reply ? ipc::kToTsfPipe : ipc::kToTsfWorkerPipe,
        [&desktop](const ipc::PipeSpec& pipe, platform::PipeConnection connection, std::uint64_t id) {
            serve_connection(pipe, std::move(connection), id, desktop);
        },
        pool);
}

}  // namespace to_tsf_pipe
