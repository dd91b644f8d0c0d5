/*
 * Turns queued lifecycle tasks into window posts, input-state updates and WorkerHost calls, one at
 * a time on the worker thread. Control runs from worker through run_next_task to run_task, which
 * drops stale tasks, hands a carried request to the host and only then lets run pick a handler. A
 * task that throws ends in a reset of the composition, and the loop goes on. WorkerState keeps the
 * input-language mode between tasks. Two atomic flags are shared with the UI thread: one holds
 * back an activation until the candidate window exists, the other keeps a single candidate-window
 * move outstanding.
 */
#include "ipc/lifecycle/lifecycle_worker.h"

#include <exception>
#include <variant>

#include "app/diagnostic_log.h"
#include "app/server_running.h"
#include "config/config.h"
#include "config/derived_values.h"
#include "config/sections/general.h"
#include "config/sections/input.h"
#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"
#include "session/keys/key_latency.h"
#include "ipc/protocol/shared_input.h"
#include "platform/pipe_kinds.h"
#include "platform/window_messages.h"
#include "session/global/page_snapshot.h"
#include "session/input_session.h"
#include "session/view/window_requests.h"

namespace lifecycle {
namespace {

using Type = LifecycleTaskType;

// A hide request that waited this long is marked so for the window.
constexpr std::uint64_t kSlowHideMs = 24;
// How long after a remainder commit a hide of the same client shows the candidates instead.
constexpr std::uint64_t kHideSuppressionMs = 1000;

// False covers both a missing window and a failed post, so a caller that must undo something, as
// move_candidate does, needs one test.
bool post_to(WorkerHost& host, WindowPost message) {
    return host.window_exists(message.window) && host.post(message);
}

void post_hide_candidates(WorkerHost& host, std::uint64_t wparam = 0) {
    post_to(host, {.window = ImeWindow::Candidate, .message = Global::hide_main_window_message(), .wparam = wparam});
}

void post_hide_caret_indicator(WorkerHost& host) {
    post_to(host, {.window = ImeWindow::CaretState, .message = platform::kHideCaretIndicatorMessage});
}

// ---- staleness ----

bool accepted(WorkerHost& host, const LifecycleTask& task) {
    // These two describe a state without a client, so they are checked against client 0: they run
    // only while no client is current and the epoch is unchanged. Once a client is current they
    // are stale, even if the task carries that client's own epoch.
    if (task.type == Type::ClientDeactivated || task.type == Type::ClientSuspended) {
        if (client_registry::is_current(0, task.epoch)) return true;
        const bool deactivated = task.type == Type::ClientDeactivated;
        diagnostic_log::log("task {} epoch={} rejected as stale",
                            deactivated ? "ClientDeactivated" : "ClientSuspended", task.epoch);
        diagnostic_log::log("candidate lifecycle task rejected stale type={} epoch={}",
                            deactivated ? "deactivated" : "suspended", task.epoch);
        return false;
    }
    // A task with client 0 or epoch 0 skips this check, so work tied to no activation still runs.
    if (task.client != 0 && task.epoch != 0 && !client_registry::is_current(task.client, task.epoch)) {
        diagnostic_log::log("task stale-dropped type={} client={} task_epoch={} current_epoch={}",
                            static_cast<int>(task.type), task.client, task.epoch,
                            client_registry::current_client().epoch);
        return false;
    }
    const auto number = static_cast<int>(task.type);
    // The range test depends on the numeric order of LifecycleTaskType. For these types the host
    // must also confirm that client and epoch are those of its candidates; a refusal here leaves
    // no log line.
    if (number >= static_cast<int>(Type::SelectCandidate) && number <= static_cast<int>(Type::LoadMoreCandidates))
        return host.is_candidate_client(task.client, task.epoch);
    return true;
}

// ---- the tasks of client requests ----

void show_candidate(WorkerHost& host, const LifecycleTask& task) {
    input_state::load_from_request(task.request, 0x3F);
    Global::publish_caret({task.request.body.caret_x, task.request.body.caret_y});
    diagnostic_log::log(
        "task ShowCandidate client={} epoch={} request={} caret=({},{}) input_units={}",
        task.client, task.epoch, task.request.request_id, task.request.body.caret_x,
        task.request.body.caret_y, host.raw_input_units());
    const auto session = host.input_session();
    // The caret of an empty input is 0 too, hence the second test: "nihao" with the caret at 0
    // gets an empty page, while no input at all still builds a list, as does a missing session.
    if (session && session->caret_position() == 0 && !session->input_text().empty()) {
        host.publish_empty_page();
        return;
    }
    host.build_candidates(task.client, task.epoch, ipc::body_text(task.request.body));
    host.request_show_candidates();
}

void hide_candidate(WorkerHost& host, const LifecycleTask& task) {
    input_state::load_from_request(task.request, input_state::kText);
    const std::uint64_t now = host.now_ms();
    // The comparison guards the unsigned subtraction: a missing tick, or one not before now,
    // counts as no wait instead of wrapping to a huge one.
    const std::uint64_t queued_ms = task.enqueued_tick != 0 && now > task.enqueued_tick ? now - task.enqueued_tick : 0;
    diagnostic_log::log("task HideCandidate client={} epoch={} request={} queued_ms={}",
                        task.client, task.epoch, task.request.request_id, queued_ms);
    HideSuppression& suppression = hide_suppression();
    if (suppression.count > 0 && suppression.client == task.client && suppression.epoch == task.epoch) {
        // A matching hide uses up one count even if it then comes too late or finds no
        // composition. With a count of 2 and a commit 1001 ms ago, the hide goes through and 1 is
        // left.
        --suppression.count;
        const auto session = host.input_session();
        if (now - suppression.tick <= kHideSuppressionMs && session && !session->composition().empty()) {
            diagnostic_log::log(
                "task HideCandidate suppressed (top-commit remainder alive) client={} epoch={}",
                task.client, task.epoch);
            // Returning here skips the reset below, which would discard the remainder still being
            // composed.
            host.request_show_candidates();
            return;
        }
    }
    // A wait of 24 ms gives wparam 1, one of 23 ms gives 0.
    post_hide_candidates(host, queued_ms >= kSlowHideMs ? 1 : 0);
    host.reset_composition_state();
}

void move_candidate(WorkerHost& host, const LifecycleTask& task) {
    const std::int32_t x = task.request.body.caret_x;
    const std::int32_t y = task.request.body.caret_y;
    // Published before the flag is tested: a coalesced move posts nothing to the candidate window,
    // so its position reaches the window only through this caret.
    Global::publish_caret({x, y});
    diagnostic_log::log("task MoveCandidate client={} epoch={} caret=({},{})", task.client,
                        task.epoch, x, y);
    post_to(host, {.window = ImeWindow::CaretState, .message = platform::kMoveCaretIndicatorMessage, .x = x, .y = y});
    bool expected = false;
    // The exchange succeeds only for a move that finds the flag clear, and that move posts. Five
    // moves before the window reacts give one message and four coalesced ones.
    if (move_in_flight().compare_exchange_strong(expected, true)) {
        // After a failed post no message reaches the window to make it clear the flag, so it is
        // cleared here; left set, it would hold back the moves that follow.
        if (!post_to(host, {.window = ImeWindow::Candidate, .message = Global::move_candidate_window_message()}))
            move_in_flight().store(false);
        return;
    }
    // The window reads the newest caret when it handles the message already queued.
    diagnostic_log::log("move request coalesced caret=({},{})", x, y);
}

void ime_key_event(WorkerHost& host, const LifecycleTask& task) {
    if (task.enqueued_tick != 0) {
        const std::uint64_t now = host.now_ms();
        log_key_latency(u"queue", task.request.request_id, task.client, task.epoch,
                        now > task.enqueued_tick ? now - task.enqueued_tick : 0);
    }
    diagnostic_log::log("task ImeKeyEvent dispatch request={} keycode=0x{:X} wch=U+{:04X} epoch={}",
                        task.request.request_id, task.request.body.key_code,
                        static_cast<unsigned>(task.request.body.character), task.epoch);
    host.dispatch_request(task.client, task.epoch, task.request);
}

// The menu's point is where the language bar was clicked, not the input caret: kept in the
// current input state it would move the candidate window there at its next placement.
void langbar_menu(WorkerHost& host, const LifecycleTask& task) {
    const ipc::InputEventBody& body = task.request.body;
    // The uiless flag is stripped from the modifiers: flags of 0x80000003 arrive at the menu as 3.
    post_to(host, {.window = ImeWindow::Menu,
                   .message = platform::kOpenLangbarMenuMessage,
                   .x = body.caret_x,
                   .y = body.caret_y,
                   .key_code = body.key_code,
                   .modifiers = body.flags & ~ipc::kFlagUilessComposition});
}

char16_t language_character() {
    return config::active_language() == config::Language::japanese ? u'日' : u'中';
}

void caret_indicator(WorkerHost& host, const LifecycleTask& task) {
    const ipc::InputEventBody& body = task.request.body;
    // The key code serves as a yes or no whose meaning depends on the task type: Chinese mode,
    // Chinese punctuation or full width.
    const bool key_set = body.key_code != 0;
    // Declared outside the switch because text may become a view of it and is read after the
    // switch ends.
    char16_t state = 0;
    std::u16string_view text;
    char16_t badge = 0;
    switch (task.type) {
        case Type::StateIndicator: {
            const bool chinese = key_set;
            bool caps_lock = false;
            // A Caps Lock state reported by the client wins over the host's and is stored there,
            // so later tasks without a report use it.
            if ((body.flags & ipc::kStateCapsLockReported) != 0) {
                caps_lock = (body.flags & ipc::kStateCapsLockOn) != 0;
                host.set_caps_lock_active(caps_lock);
            } else {
                caps_lock = host.caps_lock_active();
            }
            bool show = false;
            // Character 20 shows the indicator in Chinese mode only, 1 follows the on-focus
            // setting, and any other value shows it while Caps Lock is off.
            if (body.character == 20) show = chinese;
            else if (body.character == 1) show = config::caret_state_indicator_on_focus();
            else show = !caps_lock;
            if (!show) return;
            state = !caps_lock && chinese ? language_character() : u'英';
            text = {&state, 1};
            break;
        }
        case Type::PunctuationIndicator:
            text = key_set ? u"，。" : u",.";
            badge = body.character != 0 ? language_character() : u'英';
            break;
        default: text = key_set ? u"全" : u"半"; break;
    }
    host.post_caret_indicator(std::u16string(text), badge, body.caret_x, body.caret_y);
}

void learn_word(LifecycleTask& task) {
    // The word goes to the session the task carries, not to the one the host has now. The caches
    // are cleared after the addition, so that entries made without the word do not outlive it.
    const std::shared_ptr<session::IInputSession> session = task.learn_session;
    if (!session) return;
    if (task.learn_pinyin) session->add_pinyin_word(task.learn_code, task.learn_text);
    else session->add_word(task.learn_code, task.learn_text);
    session->clear_caches();
}

// ---- activation ----

void client_activated(WorkerHost& host, const LifecycleTask& task) {
    // Asked once, so that the log line and the choice between posting and deferring agree.
    const bool window = host.window_exists(ImeWindow::Candidate);
    host.set_voice_input_active(true);
    // Told once voice input follows the client, so that a reader of the log can go on from here.
    diagnostic_log::log("client activated client={} epoch={} hwnd_present={}", task.client,
                        task.epoch, window);
    post_hide_caret_indicator(host);
    if (window) {
        post_to(host, {.window = ImeWindow::Candidate, .message = platform::kClientActivatedMessage});
        post_hide_candidates(host);
    } else {
        // There is no window to tell yet; replay_deferred_activation picks this flag up.
        activation_deferred().store(true, std::memory_order_release);
    }
    host.reset_composition_state();
    int mode_state = host.lookup_client_mode_state(task.client);
    if (mode_state < 0) return;
    config::reload_if_changed();
    // In global scope the client's own language bit gives way to the shared mode, and only the two
    // low bits are kept: a stored 5 becomes 1 when the shared mode is English.
    if (config::ime_mode_scope_is_global()) mode_state = (default_chinese_mode(host.worker_state) << 2) | (mode_state & 3);
    host.post_mode_state(mode_state);
}

void client_deactivated(WorkerHost& host, const LifecycleTask& task) {
    diagnostic_log::log("client deactivated client={} epoch={}", task.client, task.epoch);
    host.set_voice_input_active(false);
    post_hide_caret_indicator(host);
    WorkerState& s = host.worker_state;
    // Back to unknown, so the next read takes the mode from the settings again. The flag set next
    // keeps the first report after this from overwriting it.
    s.default_chinese_mode = -1;
    s.deactivated_since_report = true;
    // Cancels an activation still waiting for the window, which would otherwise be replayed for a
    // client that has gone.
    activation_deferred().store(false);
    if (host.window_exists(ImeWindow::Candidate)) {
        post_to(host, {.window = ImeWindow::Candidate, .message = platform::kClientDeactivatedMessage});
        post_hide_candidates(host);
    }
    host.reset_composition_state();
}

// Does less than a deactivation: voice input, the stored language mode and a deferred activation
// stay as they are.
void client_suspended(WorkerHost& host, const LifecycleTask& task) {
    diagnostic_log::log("client suspended client={} epoch={}", task.client, task.epoch);
    post_hide_caret_indicator(host);
    post_hide_candidates(host);
    host.reset_composition_state();
}

void input_state_report(WorkerHost& host, const LifecycleTask& task) {
    config::reload_if_changed();
    const ipc::InputEventBody& body = task.request.body;
    // The report travels in a key event body: key_code carries the language, flags the width and
    // text_length the punctuation, each as zero or not.
    const bool chinese = body.key_code != 0;
    const bool fullwidth = body.flags != 0;
    const bool punctuation = body.text_length != 0;
    WorkerState& s = host.worker_state;
    const bool was_deactivated = std::exchange(s.deactivated_since_report, false);
    int mode = chinese ? 1 : 0;
    bool remember_client = true;
    if (config::ime_mode_scope_is_global()) {
        mode = default_chinese_mode(s);
        // In global scope a report sets the shared mode only if it comes from the client that last
        // held it, or if none has yet, and not right after a deactivation. Otherwise the shared
        // mode stands and a differing client is told to switch: with mode 1, another client
        // reporting English is sent kPushLanguageChinese.
        if ((s.last_mode_client == 0 || s.last_mode_client == task.client) && !was_deactivated) {
            mode = chinese ? 1 : 0;
            s.default_chinese_mode = mode;
        } else if ((chinese ? 1 : 0) != mode) {
            // The client follows the global state.
            if (task.client == 0) remember_client = false;
            else tsf_clients::send(task.client, task.epoch,
                                   mode == 1 ? platform::kPushLanguageChinese : platform::kPushLanguageEnglish, u"");
        }
    } else {
        s.default_chinese_mode = mode;
    }
    if (remember_client && task.client != 0) s.last_mode_client = task.client;
    // Bit 0 is punctuation, bit 1 width, bit 2 language and bit 3 Caps Lock, so Chinese with full
    // width and Chinese punctuation is 1 + 2 + 4 = 7. The language bit is the mode settled above,
    // which may differ from the reported one.
    const int mode_state = (punctuation ? 1 : 0) | (fullwidth ? 2 : 0) | (mode << 2) | (host.caps_lock_active() ? 8 : 0);
    if (mode == 0) {
        host.set_ipa_mode(false);
        post_hide_candidates(host);
        host.reset_composition_state();
    }
    host.store_client_mode_state(task.client, mode_state);
    host.post_mode_state(mode_state);
}

void run(WorkerHost& host, LifecycleTask& task) {
    // A worker's result goes to its record's handler, whatever its kind.
    if (!std::holds_alternative<std::monostate>(task.result)) {
        host.run_result_task(task);
        return;
    }
    switch (task.type) {
        case Type::ShowCandidate: show_candidate(host, task); break;
        case Type::HideCandidate: hide_candidate(host, task); break;
        case Type::HideCaretIndicator: post_hide_caret_indicator(host); break;
        case Type::MoveCandidate: move_candidate(host, task); break;
        case Type::ImeKeyEvent: ime_key_event(host, task); break;
        case Type::LangbarMenu: langbar_menu(host, task); break;
        case Type::StateIndicator:
        case Type::PunctuationIndicator:
        case Type::WidthIndicator: caret_indicator(host, task); break;
        case Type::LearnWord: learn_word(task); break;
        case Type::ClientActivated: client_activated(host, task); break;
        case Type::ClientDeactivated: client_deactivated(host, task); break;
        case Type::ClientSuspended: client_suspended(host, task); break;
        case Type::InputStateReport: input_state_report(host, task); break;
        default:
            // Relies on the enum's order as well; a type that matches neither a case nor this
            // range is dropped without a log line.
            if (static_cast<int>(task.type) >= static_cast<int>(Type::SelectCandidate) &&
                static_cast<int>(task.type) <= static_cast<int>(Type::RuleChanged))
                host.run_page_or_session_task(task);
            break;
    }
}

// Called from the catch handlers of run_task, where an exception out of the logger would escape
// and end the worker loop.
void log_failure(const LifecycleTask& task, const char* what) {
    try {
        diagnostic_log::log(
            "lifecycle task type={} client={} epoch={} failed: {}; composition reset",
            static_cast<int>(task.type), task.client, task.epoch, what);
    } catch (...) {
        // The log line is lost; the worker goes on.
    }
}

}  // namespace

namespace {

// The two flags the worker shares with the candidate window's thread: one process-wide record,
// since the window and the worker reach each other only through messages and these.
struct WindowFlags {
    std::atomic<bool> activation_deferred{false};
    std::atomic<bool> move_in_flight{false};
};

WindowFlags& window_flags() {
    // Created on first use, and the language makes that initialisation thread-safe, so either
    // thread may come first.
    static WindowFlags flags;
    return flags;
}

}  // namespace

std::atomic<bool>& activation_deferred() { return window_flags().activation_deferred; }

std::atomic<bool>& move_in_flight() { return window_flags().move_in_flight; }

// An unknown mode is resolved from the settings once and then kept, so a later change of the
// setting counts only after the mode has become unknown again.
int default_chinese_mode(WorkerState& s) {
    if (s.default_chinese_mode >= 0) return s.default_chinese_mode;
    config::reload_if_changed();
    s.default_chinese_mode =
        config::parsed_settings().default_ime_mode == config::ImeMode::english ? 0 : 1;
    return s.default_chinese_mode;
}

int known_chinese_mode(const WorkerState& state) { return state.default_chinese_mode; }

void set_default_chinese_mode(WorkerState& state, int mode) { state.default_chinese_mode = mode; }

void run_task(WorkerHost& host, LifecycleTask& task) {
    // No exception leaves a task: a session or dictionary that throws costs the user the
    // composition, never the server.
    try {
        // Comes before the staleness check, so it also happens for tasks that are then dropped.
        host.acknowledge_rendered_page();
        // Must precede take_request: a stale task's text would otherwise replace that of the
        // request in hand.
        if (!accepted(host, task)) return;
        if (task.has_request) host.take_request(task.request);
        run(host, task);
        return;
    } catch (const std::exception& e) {
        log_failure(task, e.what());
    } catch (...) {
        log_failure(task, "unknown exception");
    }
    // The reset can throw as well, and it runs outside the first try, so it needs its own.
    try {
        host.reset_composition_state();
    } catch (const std::exception& e) {
        log_failure(task, e.what());
    } catch (...) {
        log_failure(task, "unknown exception while resetting");
    }
}

bool run_next_task(WorkerHost& host, const std::atomic<bool>& running) {
    // Comes back empty once the running flag is clear, even with tasks still queued.
    std::optional<LifecycleTask> task = take_task(running);
    if (!task) return false;
    run_task(host, *task);
    return true;
}

void worker(WorkerHost& host) {
    mark_worker_thread();
    while (run_next_task(host, app::server_running())) {
    }
    host.stop_pipes();
}

void replay_deferred_activation(WorkerHost& host) {
    // The window is tested first, so a call made too early leaves the flag set. The exchange reads
    // and clears it in one step, so a second call posts nothing.
    if (!host.window_exists(ImeWindow::Candidate) || !activation_deferred().exchange(false)) return;
    diagnostic_log::log("replaying client activation deferred until candidate window existed");
    post_to(host, {.window = ImeWindow::Candidate, .message = platform::kClientActivatedMessage});
    post_hide_candidates(host);
}


}  // namespace lifecycle
