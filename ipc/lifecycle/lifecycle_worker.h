#pragma once
// The one thread that runs lifecycle tasks. It takes them in queue order, drops those whose
// client or epoch is no longer current, and runs the rest one at a time. What a task needs
// beyond this layer (the global candidate and composition state, the desktop windows, request
// dispatch, the page and session tasks, late results of the background workers) it asks of the
// WorkerHost that start-up hands it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/lifecycle/lifecycle_queue.h"

namespace session {
class IInputSession;
}

namespace lifecycle {

// The desktop windows the worker posts to; each may not exist (yet, or at all without a desktop).
enum class ImeWindow { Candidate, CaretState, Menu, Toolbar };

// The messages it posts are those of session/view/window_requests.h.

// One posted message. The records that travel as heap pointers on a Win32 desktop travel here
// by value, so a failed post leaks nothing.
struct WindowPost {
    ImeWindow window = ImeWindow::Candidate;
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    std::int32_t x = 0;  // the caret of kMoveCaretIndicator and kOpenLangbarMenu
    std::int32_t y = 0;
    std::uint32_t key_code = 0;   // kOpenLangbarMenu
    std::uint32_t modifiers = 0;  // kOpenLangbarMenu

    friend bool operator==(const WindowPost&, const WindowPost&) = default;
};

// The worker's own record of the input-language state, kept with its host: a fresh host is a
// fresh worker. Worker thread only.
struct WorkerState {
    int default_chinese_mode = -1;  // -1 unknown
    std::uint64_t last_mode_client = 0;
    bool deactivated_since_report = false;
};

// What the worker asks of the rest of the server. Every call comes from the worker thread,
// except window_exists and post, which replay_deferred_activation also makes on the UI thread.
// The defaults stand for a server without that part (no windows, no composition state).
class WorkerHost {
public:
    virtual ~WorkerHost() = default;

    // ---- desktop windows ----
    virtual bool window_exists(ImeWindow /*window*/) { return false; }
    // False when the message could not be posted.
    virtual bool post(const WindowPost& /*message*/) { return false; }
    // The Caps Lock state as the keyboard hook last saw it, and the client's report of it.
    virtual bool caps_lock_active() { return false; }
    virtual void set_caps_lock_active(bool /*on*/) {}
    virtual void set_voice_input_active(bool /*active*/) {}

    // ---- the global candidate and composition state ----
    virtual void acknowledge_rendered_page() {}
    // The request of the task in hand: it decides uiless operation, and its text (the input
    // block) is what a list built by a later task without a request offers when nothing else
    // matches. Every task with a request replaces the text, so one client's text never answers
    // another's request.
    virtual void take_request(const ipc::ClientRequestPacket& /*request*/) {}
    virtual bool is_candidate_client(std::uint64_t /*client*/, std::uint64_t /*epoch*/) { return false; }
    // The length of the server's copy of the raw input.
    virtual std::size_t raw_input_units() { return 0; }
    // The current input session; null before one was made.
    virtual std::shared_ptr<session::IInputSession> input_session() { return nullptr; }
    // `request_text`: the text of the request the list answers, offered when nothing matches.
    virtual void build_candidates(std::uint64_t /*client*/, std::uint64_t /*epoch*/,
                                  std::u16string_view /*request_text*/) {}
    virtual void request_show_candidates() {}
    virtual void publish_empty_page() {}
    virtual void reset_composition_state() {}
    virtual void set_ipa_mode(bool /*on*/) {}
    // An indicator of `text` with `badge` (0 = none) at the caret.
    virtual void post_caret_indicator(const std::u16string& /*text*/, char16_t /*badge*/, std::int32_t /*x*/,
                                      std::int32_t /*y*/) {}
    // -1 when the client has none.
    virtual int lookup_client_mode_state(std::uint64_t /*client*/) { return -1; }
    virtual void store_client_mode_state(std::uint64_t /*client*/, int /*state*/) {}
    virtual void post_mode_state(int /*state*/) {}

    // ---- task handlers of the layers above ----
    // A key request (ImeKeyEvent), handed on as the task carries it.
    virtual void dispatch_request(std::uint64_t /*client*/, std::uint64_t /*epoch*/,
                                  const ipc::ClientRequestPacket& /*request*/) {}
    // The late results of the background workers: CloudResult to MixedResult and RerankDone.
    virtual void run_result_task(LifecycleTask& /*task*/) {}
    // The candidate page, session and IPA-mode tasks: SelectCandidate to RuleChanged.
    virtual void run_page_or_session_task(LifecycleTask& /*task*/) {}
    // After the loop: end the pipe connections and wake their listeners.
    virtual void stop_pipes() {}

    // Milliseconds of the monotonic clock that tasks carry.
    virtual std::uint64_t now_ms() { return tick_ms(); }

    WorkerState worker_state;
};

// The thread procedure: runs tasks until app::server_running() is clear, then calls
// host.stop_pipes(). Tasks still queued then are abandoned.
void worker(WorkerHost& host);

// One turn of the loop: waits for a task and runs it; false once the running flag is clear.
bool run_next_task(WorkerHost& host, const std::atomic<bool>& running);

// Judges and runs one task taken from the queue. An exception that leaves it is caught here,
// logged, and the composition is reset, so that one bad task never ends the worker.
void run_task(WorkerHost& host, LifecycleTask& task);

// On the UI thread right after the candidate window was created: posts the activation that ran
// before the window existed, unless a deactivation cancelled it.
void replay_deferred_activation(WorkerHost& host);

// The global input-language state used when the input-mode scope is global: 1 Chinese,
// 0 English.
int default_chinese_mode(WorkerState& state);
// The same state as last stored, -1 while not yet known; the language cycle writes it.
int known_chinese_mode(const WorkerState& state);
void set_default_chinese_mode(WorkerState& state, int mode);

// Written by the worker and the UI thread.
std::atomic<bool>& activation_deferred();
// Set while a candidate-window move message is outstanding; the window clears it.
std::atomic<bool>& move_in_flight();

}  // namespace lifecycle
