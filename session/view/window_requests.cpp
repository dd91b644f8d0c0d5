/*
 * Turns requests from the engine into messages posted to the candidate host, caret-state and
 * toolbar windows. The handles and flags live in the shared window_state(): single values are
 * atomics, while the toolbar's handle and its remembered modes share one mutex. A show request
 * publishes the preedit first and then posts at most one message until the host calls
 * take_show_request. Toolbar state is stored even when no toolbar exists, and
 * attach_toolbar_window replays it. WindowRequests offers these functions, together with the page
 * view's, through the WindowSide interface.
 */
#include "session/view/window_requests.h"

#include <fmt/format.h>

#include <new>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "config/config.h"
#include "config/translation_settings.h"
#include "platform/window_messages.h"
#include "session/global/global_state.h"
#include "session/global/window_state.h"
#include "session/view/candidate_view.h"
#include "session/view/page_glosses.h"
#include "session/view/preedit.h"

namespace Global {
namespace {

std::size_t candidate_count() { return candidate_list().candidates.size(); }

}  // namespace

std::uint32_t show_main_window_message() {
    // The function-local static registers the name on the first call and keeps the number for
    // later ones; its initialization is thread-safe.
    static const std::uint32_t id = platform::register_window_message(platform::kShowMainWindowMessageName);
    return id;
}

std::uint32_t hide_main_window_message() {
    static const std::uint32_t id = platform::register_window_message(platform::kHideMainWindowMessageName);
    return id;
}

std::uint32_t move_candidate_window_message() {
    static const std::uint32_t id = platform::register_window_message(platform::kMoveCandidateWindowMessageName);
    return id;
}

// These handles are independent values, so an atomic is enough for each. A loaded handle is a
// snapshot and may be replaced right after.
void set_candidate_host_window(platform::WindowHandle window) { window_state().host_window.store(window); }
platform::WindowHandle candidate_host_window() { return window_state().host_window.load(); }
void set_caret_state_window(platform::WindowHandle window) { window_state().caret_window.store(window); }
platform::WindowHandle caret_state_window() { return window_state().caret_window.load(); }
void set_menu_window(platform::WindowHandle window) { window_state().menu_window.store(window); }
platform::WindowHandle menu_window() { return window_state().menu_window.load(); }

void attach_toolbar_window(platform::WindowHandle window) {
    WindowState::Toolbar& t = window_state().toolbar;
    // Storing the handle and replaying the state under one lock leaves no gap: a mode change from
    // another thread either comes first and is replayed below, or comes later and finds the new
    // window.
    std::lock_guard lock(t.mutex);
    t.window = window;
    // The handle is stored before this test, so passing 0 detaches the toolbar and posts nothing.
    if (window == 0 || !platform::is_window(window)) return;
    // A negative state means there is none to replay.
    if (t.mode_state >= 0)
        platform::post_window_message(window, platform::kToolbarModeStateMessage,
                                      static_cast<std::uintptr_t>(t.mode_state), 0);
    platform::post_window_message(window, platform::kToolbarIpaModeMessage, t.ipa_mode ? 1 : 0, 0);
    // A Caps Lock press before the toolbar existed changed only the state; the toolbar and the
    // clients start from off.
    if (t.caps_lock) platform::post_window_message(window, platform::kToolbarCapsLockMessage, 1, 0);
}

platform::WindowHandle toolbar_window() {
    WindowState::Toolbar& t = window_state().toolbar;
    // The lock covers the read alone. The posting functions below use t.window while still holding
    // it, so that the toolbar cannot be detached between their check and their post.
    std::lock_guard lock(t.mutex);
    return t.window;
}

void set_candidate_window_visible(bool visible) { window_state().visible.store(visible); }
bool candidate_window_visible() { return window_state().visible.load(); }
void set_candidate_window_expanded(bool expanded) {
    // Relaxed order suffices for a flag read by itself; it does not make other data written before
    // it visible to the reader.
    window_state().expanded.store(expanded, std::memory_order_relaxed);
}
bool candidate_window_expanded() { return window_state().expanded.load(std::memory_order_relaxed); }

void request_show_candidates() {
    const platform::WindowHandle host = candidate_host_window();
    if (is_uiless() || host == 0) {
        if (diagnostic_log::enabled())
            diagnostic_log::write(fmt::format("show request skipped uiless={} hwnd_present={}", is_uiless(),
                                 host != 0));
        return;
    }
    // The window shows the composition as it stands now, whether or not this request is the one
    // that reaches it.
    publish_preedit(preedit::display_with_caret());
    const std::size_t raw_units = composition().raw_input.size();
    // A partial selection or a substitute list is shown at once, even with an English query
    // pending.
    if (english_query_pending() && !composition().partial.active && !substitute_list_active()) {
        // The English words' handler shows the page once they are in.
        if (diagnostic_log::enabled())
            diagnostic_log::write(fmt::format("show request deferred to english query raw_units={}", raw_units));
        return;
    }
    bool expected = false;
    // Only the caller that turns the flag from false to true goes on to post. It is set before the
    // post, so the host cannot take the request before it is recorded.
    if (!window_state().show_request_queued.compare_exchange_strong(expected, true)) {
        if (diagnostic_log::enabled())
            diagnostic_log::write(fmt::format("show request coalesced raw_units={} candidate_count={}",
                                 raw_units, candidate_count()));
        return;
    }
    if (diagnostic_log::enabled())
        diagnostic_log::write(fmt::format("show request posted raw_units={} candidate_count={}", raw_units,
                             candidate_count()));
    // No message will arrive to clear the flag after a failed post, and if it stayed set each
    // later request would be coalesced into a show that never comes.
    if (!platform::post_window_message(host, show_main_window_message(), 0, 0))
        window_state().show_request_queued.store(false);
}

// The exchange reads and clears in one step, so of several callers one at most gets true for a
// queued show.
bool take_show_request() { return window_state().show_request_queued.exchange(false); }
bool show_request_queued() { return window_state().show_request_queued.load(); }

void hide_candidate_window() {
    // The flag is cleared first and regardless of the host, so the engine sees the window as
    // hidden even when there is nothing to post to. A queued show request is left as it is.
    set_candidate_window_visible(false);
    const platform::WindowHandle host = candidate_host_window();
    if (platform::is_window(host))
        platform::post_window_message(host, hide_main_window_message(), 0, 0);
}

void post_caret_indicator(CaretIndicator&& indicator, std::int32_t x, std::int32_t y) {
    // The text is moved out of the caller's indicator up front, so it counts as consumed even when
    // nothing is posted.
    CaretIndicator consumed = std::move(indicator);
    const platform::WindowHandle window = caret_state_window();
    // A single zero coordinate is accepted: (0, 5) and (5, 0) are posted, (0, 0) is not.
    if (window == 0 || y <= -10000 || (x == 0 && y == 0)) return;
    // The record travels as a raw pointer in the message, so it must be on the heap; if the
    // allocation fails, the indicator is dropped without an exception.
    auto* record = new (std::nothrow) CaretIndicatorMessage;
    if (record == nullptr) return;
    record->text = std::move(consumed.text);
    record->mark = consumed.mark;
    record->x = x;
    record->y = y;
    record->uiless = is_uiless();
    // After a successful post the receiver owns the record and may already have freed it, so it
    // must not be touched here. On failure ownership stays here and the record is deleted.
    if (!platform::post_window_message(window, platform::kShowCaretIndicatorMessage, 0,
                                       reinterpret_cast<std::intptr_t>(record)))
        delete record;
}

void hide_caret_indicator() {
    const platform::WindowHandle window = caret_state_window();
    if (window != 0) platform::post_window_message(window, platform::kHideCaretIndicatorMessage, 0, 0);
}

void post_mode_state(std::int32_t state) {
    WindowState::Toolbar& t = window_state().toolbar;
    std::lock_guard lock(t.mutex);
    // Stored before the window check so that a toolbar attached later still receives it.
    t.mode_state = state;
    if (platform::is_window(t.window))
        platform::post_window_message(t.window, platform::kToolbarModeStateMessage,
                                      static_cast<std::uintptr_t>(state), 0);
}

void post_toolbar_ipa_mode(bool ipa_mode) {
    WindowState::Toolbar& t = window_state().toolbar;
    std::lock_guard lock(t.mutex);
    t.ipa_mode = ipa_mode;
    if (platform::is_window(t.window))
        platform::post_window_message(t.window, platform::kToolbarIpaModeMessage, ipa_mode ? 1 : 0, 0);
}

// The language is not stored, so attach_toolbar_window has none to replay.
void post_toolbar_language(bool japanese) {
    WindowState::Toolbar& t = window_state().toolbar;
    std::lock_guard lock(t.mutex);
    if (platform::is_window(t.window)) platform::post_window_message(t.window, platform::kToolbarLanguageMessage, japanese ? 1 : 0, 0);
}

void post_toolbar_rule_changed() {
    WindowState::Toolbar& t = window_state().toolbar;
    std::lock_guard lock(t.mutex);
    if (platform::is_window(t.window)) platform::post_window_message(t.window, platform::kRuleChangedMessage, 0, 0);
}

bool caps_lock_active() {
    WindowState::Toolbar& t = window_state().toolbar;
    std::lock_guard lock(t.mutex);
    return t.caps_lock;
}

bool set_caps_lock_active(bool on) {
    WindowState::Toolbar& t = window_state().toolbar;
    std::lock_guard lock(t.mutex);
    // Comparing and storing under one lock means that when two sources report the same change,
    // exactly one gets true and one message is posted.
    if (t.caps_lock == on) return false;
    t.caps_lock = on;
    if (platform::is_window(t.window))
        platform::post_window_message(t.window, platform::kToolbarCapsLockMessage, on ? 1 : 0, 0);
    return true;
}

// The Global:: qualifier is required here and in the similar forwarders below: the bare name would
// find the member itself and recurse without end.
void WindowRequests::hide_candidate_window() { Global::hide_candidate_window(); }

void WindowRequests::hide_caret_indicator() { Global::hide_caret_indicator(); }

void WindowRequests::forget_page_glosses() { candidate_view::forget_page_glosses(); }

void WindowRequests::forget_gloss_batch() { candidate_view::forget_gloss_batch(); }

std::string WindowRequests::translation_cache_prefix() {
    return config::translation_settings().provider;
}

void WindowRequests::post_toolbar_ipa_mode(bool ipa_mode) { Global::post_toolbar_ipa_mode(ipa_mode); }

// sides_ names this object as the window side, so the refresh can call back into the methods
// above. That reference is also why the class cannot be copied.
void WindowRequests::refresh_page() { candidate_view::refresh_ui(sides_, false); }

}  // namespace Global
