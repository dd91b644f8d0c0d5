/*
 * Places, shows, moves and hides the candidate window in answer to window messages. HandleMessage
 * picks the step; showing and moving read the newest page snapshot, get an anchor point from
 * CaptureCandidateAnchor and hand both to the drawing object. The steps share one HostState with
 * the last and the captured anchor, the key of the last show, the pending grace period and the
 * forced-move flag. Hiding clears the captured anchor and the key, so the next show starts afresh.
 * Selecting, paging and other candidate commands aren't carried out here but posted to the
 * lifecycle functions.
 */
#include "ui/windows/candidate_host.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "config/config.h"
#include "config/settings.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/lifecycle/lifecycle_worker.h"
#include "ipc/protocol/shared_input.h"
#include "platform/ascii.h"
#include "platform/window_messages.h"
#include "session/global/page_snapshot.h"
#include "session/view/page_texts.h"
#include "session/view/window_requests.h"
#include "ui/windows/candidate_window_presenter.h"
#include "ui/windows/config_sync.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/topmost.h"
#include "ui/windows/window_presenters.h"

namespace windows {

PresenterDrawing::PresenterDrawing(windows::CandidateWindowPresenter& presenter) : presenter_(presenter) {}
PresenterDrawing::~PresenterDrawing() { Unbind(); }

// The presenter is detached before bound_window_ is replaced, because the assignment destroys the
// old window object, whose raw pointer the presenter was given.
void PresenterDrawing::Bind(platform::desktop::Desktop& desktop, platform::WindowHandle window) {
    presenter_.Bind(nullptr);
    bound_window_ = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
    presenter_.Bind(bound_window_.get());
}

// Does nothing when no window is bound, so the destructor may follow an explicit Unbind. The
// presenter lets go of the pointer before the object is destroyed.
void PresenterDrawing::Unbind() {
    if (!bound_window_) return;
    presenter_.Bind(nullptr);
    bound_window_.reset();
}

bool PresenterDrawing::IsBound() const { return presenter_.IsBound(); }
void PresenterDrawing::Show(monitors::Point anchor, const Global::PageSnapshotPtr& page) {
    presenter_.Show({anchor.x, anchor.y}, page);
}
void PresenterDrawing::Hide() { presenter_.Hide(); }
bool PresenterDrawing::HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    return presenter_.HandleMessage(message, wparam, lparam);
}

namespace {

monitors::Point point_of(const Global::ScreenCaret& caret) { return {caret.x, caret.y}; }

// The caret the published page is shown at, for a question that shows nothing.
monitors::Point reported_caret() { return point_of(Global::load_page_snapshot()->caret); }

bool logically_shown() { return Global::candidate_window_visible(); }

bool follow_cursor() { return config::current_settings()->appearance.candidate_window_follow_cursor; }

platform::WindowHandle window() { return Global::candidate_host_window(); }

std::shared_ptr<platform::desktop::Desktop> desktop() { return platform::desktop::current_desktop(); }

void set_timer(std::uintptr_t id, std::uint32_t ms) {
    if (const auto d = desktop()) d->set_timer(window(), id, std::chrono::milliseconds(ms));
}

void kill_timer(std::uintptr_t id) {
    if (const auto d = desktop()) d->kill_timer(window(), id);
}

}  // namespace

CandidateHost::CandidateHost(CandidateDrawing& drawing, windows::WindowPresenters& presenters)
    : drawing_(drawing), presenters_(presenters) {}

// Draws and records the anchor together, since OnMove and OnSettledMove compare the caret with
// last_anchor to judge whether the window has to move.
void CandidateHost::ShowAtAnchor(monitors::Point anchor, const Global::PageSnapshotPtr& page) {
    if (!drawing_.IsBound()) return;
    drawing_.Show(anchor, page);
    s_.last_anchor = anchor;
}

// The anchor comes from CaptureCandidateAnchor, so a window locked to its first caret is redrawn
// in place instead of jumping to the present one.
void CandidateHost::Reshow() {
    if (!drawing_.IsBound()) return;
    const Global::PageSnapshotPtr page = Global::load_page_snapshot();
    drawing_.Show(CaptureCandidateAnchor(page->caret), page);
}

// Timers are stopped and the visible flags cleared before the drawing is touched, so a message
// handled during the hide finds the window logically gone. Clearing last_show_key lets the same
// page be drawn again at once, and clearing anchor_captured makes the next show take a new caret.
void CandidateHost::HideNow() {
    HostState& s = s_;
    kill_timer(kHideGraceTimer);
    s.hide_grace_pending = false;
    diagnostic_log::log("hide message begin {}", windows::DescribeCandidateHost());
    Global::set_candidate_window_visible(false);
    Global::set_candidate_window_shown(false);
    s.last_show_key.clear();
    kill_timer(kSettledMoveTimer);
    s.anchor_captured = false;
    // OnDpiChanged ignores its message while this is above zero, so a DPI change arriving from
    // within the hide posts no move. The guard restores the count on every way out, exceptions
    // included.
    ++s.hide_depth;
    struct Depth {
        int& depth;
        ~Depth() { --depth; }
    } guard{s.hide_depth};
    if (drawing_.IsBound())
        drawing_.Hide();
    else
        windows::SetCandidateWindowCloaked(true);
    diagnostic_log::log("hide message end {}", windows::DescribeCandidateHost());
}

// A wparam of zero hides at once. Any other value starts a grace period that a show can cancel, so
// a hide closely followed by a show doesn't make the window blink. Repeated deferred hides don't
// restart the timer: the grace counts from the first.
void CandidateHost::OnHide(std::uintptr_t wparam) {
    HostState& s = s_;
    if (wparam != 0) {
        if (!s.hide_grace_pending) {
            s.hide_grace_pending = true;
            set_timer(kHideGraceTimer, kHideGraceMs);
        }
        diagnostic_log::log("hide message deferred grace_ms={} {}", kHideGraceMs, windows::DescribeCandidateHost());
        return;
    }
    HideNow();
}

void CandidateHost::OnShow() {
    HostState& s = s_;
    // Comes before the early returns: even if this show gives way to a newer one, the pending hide
    // must not fire in between.
    if (s.hide_grace_pending) {
        kill_timer(kHideGraceTimer);
        s.hide_grace_pending = false;
        diagnostic_log::log("hide cancelled by show within grace");
    }
    const auto d = desktop();
    // Another show is already queued and will load the snapshot itself, so drawing now would paint
    // a page about to be replaced.
    if (d && d->message_queued(window(), Global::show_main_window_message())) {
        diagnostic_log::log("candidate-frame path=superseded");
        return;
    }
    if (presenters_.full_screen.IsExclusiveFullScreen()) {
        diagnostic_log::log("candidate-frame path=exclusive-fullscreen shown={}", app::bool_text(logically_shown()));
        if (logically_shown())
            HideNow();
        else
            Global::set_candidate_window_shown(false);
        return;
    }
    const std::uint64_t tick = monitors::TickMs();
    // The client's long text in the shared section, as it stands when this page is shown.
    shared_memory::read_fields(input_state::kCandidateText);
    const Global::PageSnapshotPtr snapshot = Global::load_page_snapshot();
    // With the preedit hidden the key holds an empty one, so a change in the preedit alone doesn't
    // defeat the deduplication. The drawing still gets the whole snapshot.
    const bool preedit_hidden = config::current_settings()->appearance.candidate_window_preedit_style == "empty";
    const std::u16string preedit = preedit_hidden ? std::u16string() : snapshot->preedit;
    const monitors::Point caret{snapshot->caret.x, snapshot->caret.y};
    if (diagnostic_log::enabled())
        diagnostic_log::log(
            "candidate-frame show tick={} preedit_units={} payload_units={} caret=({},{}) follow_cursor={} "
            "anchor_valid={} {}",
            tick, preedit.size(), snapshot->page_text.size(), caret.x, caret.y, app::bool_text(follow_cursor()),
            app::bool_text(s.anchor_captured), windows::DescribeCandidateHost());
    presenters_.pinning.RequestTopmostPinning("show-candidate");
    const monitors::Point anchor = CaptureCandidateAnchor(snapshot->caret);
    std::u16string key = MakeShowDedupKey(preedit, *snapshot, anchor);
    // A forced move that is still waiting rules out the shortcut, because the window then has to
    // be redrawn even for an equal key. A dropped show doesn't refresh last_show_tick, so a stream
    // of equal shows still leads to a redraw once kShowDedupMs has passed since the last recorded
    // one.
    if (logically_shown() && !s.force_move.load() && key == s.last_show_key && tick - s.last_show_tick < kShowDedupMs) {
        // Nothing changed on the screen, but a selection waiting for this page may go on.
        Global::note_painted_generation(snapshot->generation);
        Global::note_rendered_page(snapshot->generation);
        diagnostic_log::log("candidate-frame path=dedup page_gen={}", snapshot->generation);
        return;
    }
    s.last_show_key = std::move(key);
    s.last_show_tick = tick;
    if (!drawing_.IsBound()) return;
    drawing_.Show(anchor, snapshot);
    s.last_anchor = anchor;
    diagnostic_log::log("candidate-frame path=d2d elapsed_ms={}", monitors::TickMs() - tick);
}

// A forced move redraws at once. In follow mode, or after an off-screen anchor, a caret that went
// far enough starts the settle timer and OnSettledMove does the drawing. Otherwise the anchor is
// locked and the move is just logged.
void CandidateHost::OnMove() {
    HostState& s = s_;
    // Taken first, so that the next caret move posts again.
    lifecycle::move_in_flight().store(false);
    const Global::PageSnapshotPtr page = Global::load_page_snapshot();
    const monitors::Point caret = point_of(page->caret);
    diagnostic_log::log("move message caret=({},{}) {}", caret.x, caret.y, windows::DescribeCandidateHost());
    if (!logically_shown()) return;
    // Reads and clears in one step, so a request made after this point stays set for the next move
    // message.
    const bool forced = s.force_move.exchange(false);
    const monitors::Point anchor = CaptureCandidateAnchor(page->caret);
    const bool same = anchor == s.last_anchor;
    if (forced) {
        kill_timer(kSettledMoveTimer);
        ShowAtAnchor(anchor, page);
    } else if (follow_cursor() || s.last_anchor.y == monitors::kOffscreenCoordinate) {
        if (same && IsCandidateWindowOnScreen()) {
            diagnostic_log::log("move skipped same caret visible=true");
        } else if (same || ShouldMoveToCaret(anchor)) {
            // Setting the timer anew on each such move puts the drawing off until the caret has
            // rested for kSettleMs, so the window doesn't chase a caret in motion.
            kill_timer(kSettledMoveTimer);
            set_timer(kSettledMoveTimer, kSettleMs);
        } else {
            diagnostic_log::log("candidate-position same-line-follow-suppressed anchor=({},{}) reported=({},{})",
                                s.last_anchor.x, s.last_anchor.y, anchor.x, anchor.y);
        }
    } else {
        diagnostic_log::log("candidate-position move-ignored locked_anchor=({},{}) reported=({},{})", anchor.x,
                            anchor.y, caret.x, caret.y);
    }
}

void CandidateHost::OnSettledMove() {
    HostState& s = s_;
    kill_timer(kSettledMoveTimer);
    if (!logically_shown()) return;
    // Loaded again because the caret may have moved since the timer was set; if it came back near
    // the last anchor, the window stays.
    const Global::PageSnapshotPtr page = Global::load_page_snapshot();
    const monitors::Point anchor = CaptureCandidateAnchor(page->caret);
    if (anchor == s.last_anchor || !ShouldMoveToCaret(anchor)) return;
    diagnostic_log::log("candidate-layout settled-move last=({},{}) caret=({},{})", s.last_anchor.x,
                        s.last_anchor.y, anchor.x, anchor.y);
    ShowAtAnchor(anchor, page);
}

// The move is posted rather than done here, so it runs after this message has been handled.
// force_move makes OnMove redraw even though the anchor may be the same as before.
void CandidateHost::OnDpiChanged() {
    HostState& s = s_;
    if (s.hide_depth > 0 || !logically_shown() || reported_caret().y == monitors::kOffscreenCoordinate) return;
    s.force_move = true;
    platform::post_window_message(window(), Global::move_candidate_window_message(), 0, 0);
}

namespace {

// The engine's candidate actions.
enum CandidateAction : std::uint32_t { kSelect = 0, kMoveToTop = 3, kDelete = 4, kFix = 5, kUnfix = 6 };
constexpr std::uint32_t kPageNext = 8;
constexpr std::uint32_t kPagePrevious = 7;

// Turns window messages into lifecycle posts and returns true for the messages it knows, even when
// nothing is posted. For commands on a single slot, wparam is that slot.
bool on_candidate_action(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    const auto slot = static_cast<std::uint32_t>(wparam);
    switch (message) {
        case platform::kSessionMaintenanceMessage:
        case platform::kMaintenanceKeyMessage: lifecycle::post_session_maintenance(); return true;
        case platform::kDeleteCandidateMessage: lifecycle::post_candidate_action(kDelete, slot, 0, 0); return true;
        case platform::kMoveCandidateToTopMessage: lifecycle::post_candidate_action(kMoveToTop, slot, 0, 0); return true;
        case platform::kSelectCandidateMessage: lifecycle::post_candidate_action(kSelect, slot, 0, 0); return true;
        case platform::kFixCandidatePositionMessage:
            lifecycle::post_candidate_action(kFix, slot, static_cast<std::uint32_t>(lparam), 0);
            return true;
        case platform::kUnfixCandidatePositionMessage: lifecycle::post_candidate_action(kUnfix, slot, 0, 0); return true;
        case platform::kWheelPageMessage:
            // With wheel paging switched off the message still counts as handled. Page arrows
            // enter at the next case, so the setting doesn't affect them.
            if (!config::current_settings()->general.paging_mouse_wheel) return true;
            [[fallthrough]];
        case platform::kPageArrowMessage:
            lifecycle::post_page_turn(wparam == 1 ? kPageNext : kPagePrevious, static_cast<std::int32_t>(lparam));
            return true;
        case platform::kSelectCandidateTextMessage: {
            // The receiver owns the text.
            std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(lparam));
            // The text is moved out and the emptied string is freed on return; a null pointer
            // posts nothing.
            if (text) lifecycle::post_select_candidate_text(static_cast<std::int32_t>(wparam), std::move(*text));
            return true;
        }
        case platform::kLoadMoreCandidatesMessage: lifecycle::post_load_more_candidates(); return true;
        default: return false;
    }
}

void append_number(std::u16string& out, long long value) {
    for (const char c : std::to_string(value)) out.push_back(static_cast<char16_t>(c));
}

}  // namespace

// For a setting change, lparam must be null or point to a zero-terminated string. The loop stops
// at the first mismatch, so a shorter string ends the scan at its terminator and isn't read past.
// ASCII case is ignored, and the test for zero after the last letter refuses longer strings that
// merely begin with the name.
bool IsImmersiveColorSetChange(std::uint32_t message, std::intptr_t lparam) {
    if (message != platform::wm::setting_change || lparam == 0) return false;
    static constexpr std::u16string_view kName = platform::wm::immersive_color_set;
    const auto* text = reinterpret_cast<const char16_t*>(lparam);
    for (std::size_t i = 0; i <= kName.size(); ++i) {
        const char16_t c = text[i];
        if (i == kName.size()) return c == 0;
        if (platform::to_lower_ascii(c) != platform::to_lower_ascii(kName[i])) return false;
    }
    return false;
}

bool CandidateHost::HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                                  windows::SettingsFollowers& followers) {
    namespace wm = platform::wm;
    if ((message == wm::setting_change || message == wm::display_change || message == wm::power_broadcast ||
         message == wm::dwm_composition_changed) &&
        diagnostic_log::enabled())
        diagnostic_log::log("system window event message={:#x} wparam={:#x} lparam={:#x} {}", message, wparam,
                            static_cast<std::uintptr_t>(lparam), windows::DescribeCandidateHost());
    // Drawn again in the new colours, or opaque (or not) for a compositing manager that came or went,
    // or placed again when the monitors changed: on a monitor taken away, it comes onto the work
    // area nearest its caret.
    if ((IsImmersiveColorSetChange(message, lparam) || message == wm::dwm_composition_changed ||
         message == wm::display_change) &&
        logically_shown())
        Reshow();
    // A redraw above doesn't consume the message: it still goes through this chain, where the
    // first taker ends it. The settings sync is asked before the drawing and the drawing before
    // the candidate actions; false means that none of them took it.
    if (message == Global::show_main_window_message()) {
        OnShow();
    } else if (message == Global::hide_main_window_message()) {
        OnHide(wparam);
    } else if (message == Global::move_candidate_window_message()) {
        OnMove();
    } else if (message == platform::wm::timer && wparam == kHideGraceTimer) {
        HideNow();
    } else if (message == platform::wm::timer && wparam == kSettledMoveTimer) {
        OnSettledMove();
    } else if (message == platform::wm::dpi_changed) {
        OnDpiChanged();
    } else if (message == platform::wm::timer && wparam == windows::kConfigSyncTimer) {
        presenters_.sync.RunConfigSync(followers);
    } else if (presenters_.sync.HandleMessage(message, wparam, followers)) {
    } else if (drawing_.HandleMessage(message, wparam, lparam)) {
    } else if (!on_candidate_action(message, wparam, lparam)) {
        return false;
    }
    return true;
}

// In follow mode the reported point is returned as it is. Otherwise the first on-screen caret
// since the last hide is kept: once (100, 200) is captured, a caret at (140, 200) still yields
// (100, 200). An off-screen caret passes through without being captured, so it can't become the
// lock point.
monitors::Point CandidateHost::CaptureCandidateAnchor(const Global::ScreenCaret& reported) {
    HostState& s = s_;
    const monitors::Point caret = point_of(reported);
    if (follow_cursor() || caret.y == monitors::kOffscreenCoordinate) return caret;
    if (!s.anchor_captured) {
        s.captured_anchor = caret;
        s.anchor_captured = true;
        diagnostic_log::log("candidate-position anchor-captured caret=({},{})", caret.x, caret.y);
    }
    return s.captured_anchor;
}

// The logical state and the desktop's view have to agree, since a window flagged visible may still
// be cloaked or parked at the off-screen coordinate. Sharing an edge with a monitor isn't enough:
// a window starting at x = 1920 doesn't overlap one whose right bound is 1920.
bool IsCandidateWindowOnScreen() {
    const auto d = desktop();
    if (!d || !logically_shown() || reported_caret().y == monitors::kOffscreenCoordinate) return false;
    const auto info = d->window_info(window());
    if (!info || info->rect.top == monitors::kOffscreenCoordinate || info->cloaked) return false;
    const monitors::Rect& r = info->rect;
    for (const monitors::Monitor& m : d->monitors())
        if (r.left < m.bounds.right && m.bounds.left < r.right && r.top < m.bounds.bottom && m.bounds.top < r.bottom)
            return true;
    return false;
}

// Within one monitor the vertical distance alone decides, so typing along a line doesn't move the
// window. At scale 1 the threshold is 48 while the window is on screen and 12 otherwise: from y =
// 300, a caret at 340 leaves a visible window in place and one at 348 moves it. An off-screen last
// anchor or a change of monitor skips the distance test.
bool CandidateHost::ShouldMoveToCaret(monitors::Point point) const {
    const monitors::Point last = s_.last_anchor;
    if (last.x == monitors::kOffscreenCoordinate || last.y == monitors::kOffscreenCoordinate) return true;
    if (monitors::MonitorAtPoint(last) != monitors::MonitorAtPoint(point)) return true;
    float scale = monitors::MonitorMetricsAtPoint(point).scale;
    // The negated comparison catches NaN as well as zero and negative scales.
    if (!(scale > 0)) scale = 1.0F;
    const long small = std::max(std::lround(12 * scale), 1L);
    const long large = std::lround(48 * scale);
    const long threshold = IsCandidateWindowOnScreen() ? std::max(small, large) : small;
    return std::labs(static_cast<long>(point.y) - last.y) >= threshold;
}

monitors::Point CandidateHost::LastAnchor() const { return s_.last_anchor; }

// The length before each markup keeps item boundaries unambiguous, so different lists don't run
// together into the same text. An item with the markup "ab" and has_alternatives as its sole flag
// adds "2:ab100".
std::string DigestPageItems(const Global::CandidatePageSnapshot& snapshot) {
    std::string digest;
    for (const Global::CandidatePageItem& item : snapshot.items) {
        const std::string markup = candidate_markup::to_window_markup(item);
        digest += std::to_string(markup.size());
        digest += ':';
        digest += markup;
        digest += item.has_alternatives ? '1' : '0';
        digest += item.pronunciation_choice ? '1' : '0';
        digest += item.ipa_mode ? '1' : '0';
    }
    return digest;
}

// Preedit and digest carry their lengths, so separators inside them can't be confused with the
// key's own. Preedit "ni", no items, anchor (100, 200), highlight 0, page 0 and just a next page
// give "2:ni|0:|100,200|0,0,0,1". A new field that changes the picture has to be added here, or
// OnShow may drop the show as a duplicate.
std::u16string MakeShowDedupKey(const std::u16string& preedit, const Global::CandidatePageSnapshot& snapshot,
                                monitors::Point anchor) {
    std::u16string key;
    append_number(key, static_cast<long long>(preedit.size()));
    key += u':';
    key += preedit;
    key += u'|';
    const std::string digest = DigestPageItems(snapshot);
    append_number(key, static_cast<long long>(digest.size()));
    key += u':';
    // Bytes are widened, not decoded, which is enough for comparing keys; going through unsigned
    // char makes 0xE4 into 0x00E4 whether or not char is signed.
    for (const char byte : digest) key.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
    key += u'|';
    append_number(key, anchor.x);
    key += u',';
    append_number(key, anchor.y);
    key += u'|';
    append_number(key, snapshot.highlighted_index);
    key += u',';
    append_number(key, snapshot.page_index);
    key += u',';
    key += snapshot.has_previous_page ? u'1' : u'0';
    key += u',';
    key += snapshot.has_next_page ? u'1' : u'0';
    return key;
}
}  // namespace windows
