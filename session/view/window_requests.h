#pragma once
// What the engine asks of the windows, as messages posted to the UI thread: show and hide the
// candidate window (a show that is already on its way absorbs further ones), the caret-state
// indicator, and the floating toolbar's mode state and IPA flag. Engine code never touches a
// window; every post goes through the desktop layer's window channel.

#include <cstdint>
#include <string>

#include "platform/window_channel.h"
#include "platform/window_messages.h"
#include "session/global/global_state.h"
#include "session/view/session_sides.h"

namespace Global {

// The registered messages of the candidate host window, as numbers of this process.
std::uint32_t show_main_window_message();
std::uint32_t hide_main_window_message();
std::uint32_t move_candidate_window_message();

// ---- window handles, set by the UI thread when it creates and destroys the windows ----

void set_candidate_host_window(platform::WindowHandle window);
platform::WindowHandle candidate_host_window();
// The caret-state window sets 0 again when it is destroyed.
void set_caret_state_window(platform::WindowHandle window);
platform::WindowHandle caret_state_window();
// The menu window, which the language-bar menu request opens.
void set_menu_window(platform::WindowHandle window);
platform::WindowHandle menu_window();
// Attaches the floating toolbar (0 detaches) and brings it up to date at once: the mode state
// when one was posted before, then the IPA flag.
void attach_toolbar_window(platform::WindowHandle toolbar);
platform::WindowHandle toolbar_window();

// The candidate window shows the list: set by the window, cleared by the window's hide paths
// and by the engine when it empties the page or enters uiless mode.
void set_candidate_window_visible(bool visible);
bool candidate_window_visible();
// The candidate window's expanded panel is open: the snapshot then carries the texts after the
// visible page. Written by the UI thread, read by the page refresh without a lock.
void set_candidate_window_expanded(bool expanded);
bool candidate_window_expanded();

// ---- the candidate window ----

// Asks the window to show the published page: skipped in uiless mode or without a host window,
// deferred while an English word query is on its way, coalesced while a show is queued.
void request_show_candidates();
// The host window on the show message: ends the queued show so that the next request posts
// again. Returns whether one was queued.
bool take_show_request();
bool show_request_queued();
// Clears the visible flag and posts the hide message when the host window is a live window.
void hide_candidate_window();

// ---- the caret-state indicator ----

struct CaretIndicator {
    std::u16string text;  // "中", "英", "，。" …
    char16_t mark = 0;    // a second character beside the text; 0 when none
};
// The record behind the show message; the caret-state window owns it once the post succeeded.
using CaretIndicatorMessage = platform::CaretIndicatorRecord;
// Nothing without a caret-state window, for y at or below -10000, or at (0, 0).
void post_caret_indicator(CaretIndicator&& indicator, std::int32_t x, std::int32_t y);
void hide_caret_indicator();

// ---- the floating toolbar ----

// Stores the state (bit 3: Caps Lock) and tells a live toolbar.
void post_mode_state(std::int32_t state);
// Stores the flag and tells a live toolbar.
void post_toolbar_ipa_mode(bool ipa_mode);
// Tells a live toolbar which native language is active.
void post_toolbar_language(bool japanese);
// Tells a live toolbar to refresh its transcription-rule chooser.
void post_toolbar_rule_changed();
// The tracked Caps Lock state: clients report it, and the desktop's key hook counts presses.
bool caps_lock_active();
// Stores the state; a change is told to a live toolbar. Returns whether it changed.
bool set_caps_lock_active(bool on);


// The window side as this layer answers it: the hide requests, the toolbar's flag, the page
// view and its glosses. The shared section's page text, the translation service and the clients are left to
// the layers above, which derive from it; here nothing happens for them.
class WindowRequests : public WindowSide {
public:
    // The page is refreshed with `client`, `page_view` and `workers`, which outlive this object;
    // together with it they are the sides of the key path.
    WindowRequests(ClientSide& client, const candidate_view::PageViewServices& page_view,
                   AsyncWorkers& workers)
        : sides_{{*this, workers}, client, page_view} {}
    WindowRequests(const WindowRequests&) = delete;
    WindowRequests& operator=(const WindowRequests&) = delete;

    const SessionSides& sides() const { return sides_; }

    void forget_published_page_text() override {}
    void hide_candidate_window() override;
    void hide_caret_indicator() override;
    void forget_page_glosses() override;
    void forget_gloss_batch() override;
    void cancel_translation() override {}
    // Without the translation service, the provider's name alone.
    std::string translation_cache_prefix() override;
    void post_toolbar_ipa_mode(bool ipa_mode) override;
    void broadcast_mode_state(const std::u16string&) override {}
    void refresh_page() override;

private:
    SessionSides sides_;
};

}  // namespace Global
