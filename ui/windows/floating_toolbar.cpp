/*
 * Decides whether and where the toolbar window shows, then carries that out through the desktop
 * and the bar's presenter. Decisions meet in ApplyVisibility, which gathers the client,
 * foreground, setting and fade state, then either places, shows and uncloaks the window and arms
 * the auto-hide, or disarms and hides it. Wake and input changes clear a fade before they decide
 * again, while the foreground check hides the window directly and leaves a flag that brings it
 * back later. Window state is asked of the desktop each time rather than remembered.
 * AttachToolbarWindow must come first, since without a window most operations do nothing.
 */
#include "ui/windows/floating_toolbar.h"

#include <chrono>
#include <string>

#include "app/diagnostic_log.h"
#include "config/config.h"
#include "config/derived_values.h"
#include "config/settings.h"
#include "ipc/clients/client_registry.h"
#include "platform/desktop_input.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/toolbar_auto_hide.h"
#include "ui/windows/toolbar_layout.h"
#include "ui/windows/toolbar_presenter.h"
#include "ui/windows/topmost.h"

namespace floating_toolbar {

monitors::SizeDips EstimatedSize() {
    const auto settings = config::current_settings();
    const config::FloatingToolbarButtons& b = *config::floating_toolbar_buttons();
    const int buttons = b.fullwidth + b.punctuation + b.character_set + b.emoji + b.screen_keyboard + b.settings;
    const config::GeneralSettings& g = settings->general;
    return {static_cast<double>(EstimatedWidth(buttons, g.floating_toolbar_font_size, g.floating_toolbar_scale)),
            static_cast<double>(EstimatedHeight(g.floating_toolbar_font_size, g.floating_toolbar_scale))};
}

namespace {

// A window of the server (its message boxes included), which never counts as the foreground.
bool ServersOwnWindow(platform::desktop::Desktop& desktop, monitors::WindowHandle window) {
    // Zero means nothing is in front, which must not be taken for one of ours. The message box
    // class is matched whatever process owns the box.
    if (window == 0) return false;
    const auto info = desktop.window_info(window);
    return info && (info->pid == platform::current_process_id() || info->class_name == platform::kMessageBoxClass);
}

// Read anew at each call, so a changed setting counts from the next decision or tick. The delay is
// in seconds.
AutoHide::Settings auto_hide_settings() {
    const auto settings = config::current_settings();
    return {settings->general.floating_toolbar_auto_hide,
            static_cast<std::uint32_t>(settings->general.floating_toolbar_auto_hide_delay)};
}

}  // namespace

// Returns false when there is no desktop, the window is unknown, or no correction was needed. With
// a right inset of 31, a 400-pixel-wide window dropped at x 1800 on a work area ending at 1920
// moves to 1920 + 31 - 400 = 1551, so the card and not its shadow meets the edge.
bool ClampAfterDrag(monitors::WindowHandle window, const monitors::Insets& insets) {
    const auto desktop = platform::desktop::current_desktop();
    if (!desktop) return false;
    const auto info = desktop->window_info(window);
    if (!info) return false;
    monitors::Rect rect = info->rect;
    std::optional<monitors::Monitor> monitor;
    if (!monitors::KeepRectOnMonitors(rect, monitors::kWorkAreaMode, &monitor, insets) || !monitor) {
        // Even an unmoved window is cut again, because its shadow may still hang off the work
        // area.
        monitors::ClipWindowToMonitors(window, monitors::kWorkAreaMode);
        return false;
    }
    desktop->move_window(window, rect);
    // The clip depends on where the window lies, so it is made after the move.
    monitors::ClipWindowToMonitors(window, monitors::kWorkAreaMode);
    if (diagnostic_log::enabled())
        diagnostic_log::write(std::string_view(
            FormatDragClamp({info->rect.left, info->rect.top}, {rect.left, rect.top}, monitor->work_area)));
    return true;
}

// Empty while detached or when the desktop does not know the window; the queries built on it then
// answer false.
std::optional<platform::desktop::WindowInfo> ToolbarWindow::info() const {
    return desktop_ != nullptr ? desktop_->window_info(window_) : std::nullopt;
}
void ToolbarWindow::start_timer(std::uintptr_t id, std::uint32_t period_ms) {
    if (desktop_ != nullptr) desktop_->set_timer(window_, id, std::chrono::milliseconds(period_ms));
}
void ToolbarWindow::stop_timer(std::uintptr_t id) {
    if (desktop_ != nullptr) desktop_->kill_timer(window_, id);
}
void ToolbarWindow::set_opacity(float opacity) { bar_.SetOpacity(opacity); }
// Mapped is all this asks: a cloaked window still counts as visible here.
bool ToolbarWindow::visible() {
    const auto i = info();
    return i && i->mapped;
}
bool ToolbarWindow::cloaked() {
    const auto i = info();
    return i && i->cloaked;
}
// A move holds the pointer on the window even when it outruns it, so a long drag never fades.
bool ToolbarWindow::cursor_over() {
    return IsCursorOverToolbar() || (desktop_ != nullptr && window_ != 0 && desktop_->moving(window_));
}
bool ToolbarWindow::IsCursorOverToolbar() const {
    if (desktop_ == nullptr) return false;
    const std::optional<monitors::Point> at = desktop_->cursor_position();
    const auto i = info();
    // The right and bottom edges are exclusive: a window from 100 to 200 holds x 199 but not 200.
    return at && i && at->x >= i->rect.left && at->x < i->rect.right && at->y >= i->rect.top &&
           at->y < i->rect.bottom;
}
bool ToolbarWindow::presenter_ready() { return bar_.IsReady(); }
bool ToolbarWindow::blends() { return desktop_ != nullptr && desktop_->compositing(); }
void ToolbarWindow::log(const char* line) { diagnostic_log::log("{}", line); }

bool ToolbarWindow::PressStartsMove(monitors::Point client) {
    if (window_ == 0 || desktop_ == nullptr || !bar_.IsInDragArea({client.x, client.y})) return false;
    // The desktop wants the press in screen coordinates: client point (10,20) in a window at
    // (300,900) becomes (310,920).
    if (const auto i = info()) desktop_->begin_move(window_, i->rect.left + client.x, i->rect.top + client.y);
    return true;
}

// Runs for each step of a drag. The presenter learns the new place so that a layout during the
// drag does not pull the window back, and the clip is cut again for that place.
void ToolbarWindow::OnUserMoved(monitors::Point top_left) {
    bar_.HostMoved({top_left.x, top_left.y});
    if (window_ != 0) monitors::ClipWindowToMonitors(window_, monitors::kWorkAreaMode);
}

void ToolbarWindow::OnUserMoveEnded() {
    if (window_ == 0 || desktop_ == nullptr) return;
    const auto i = info();
    if (!i) return;
    // Without a presenter that draws there is no card to measure, so zero insets keep the whole
    // window on the work area.
    const monitors::Insets insets =
        bar_.IsReady() ? bar_.CardInsets(i->rect.width(), i->rect.height(), monitors::WindowDpiScale(window_))
                       : monitors::Insets{};
    ClampAfterDrag(window_, insets);
    // Read again because the clamp may have moved the window; the presenter must hold the final
    // place, not the dropped one.
    if (const auto after = info()) bar_.HostMoved({after->rect.left, after->rect.top});
}

void ToolbarWindow::Place(bool reset, float dpi_scale, std::optional<monitors::Rect> suggested) {
    if (window_ == 0 || desktop_ == nullptr) return;
    const orvelui::SizeF measured = bar_.ContentSize();
    // A size of 1 or less in either direction counts as not measured yet.
    const bool has_measure = measured.width > 1 && measured.height > 1;
    const monitors::SizeDips size = has_measure ? monitors::SizeDips{measured.width, measured.height} : EstimatedSize();
    // An explicit scale wins over the window's own, which may not have caught up with the change.
    // The negated test below also turns a NaN into 1.
    float f = dpi_scale > 0 ? dpi_scale : monitors::WindowDpiScale(window_);
    if (!(f > 0)) f = 1;
    monitors::MonitorMetrics metrics = monitors::WindowMonitorMetrics(window_);
    // The metrics must match the new scale, and the work area is that of the monitor under the
    // suggested corner when there is one.
    if (dpi_scale > 0)
        metrics = monitors::MonitorMetricsOf(
            f, suggested ? monitors::MonitorMetricsAtPoint({suggested->left, suggested->top}).work_area
                         : metrics.work_area);
    // Only an estimate is capped at half the work area: 134 x 53 DIPs at scale 2 would be 268 x
    // 106 pixels, but on a 200 x 80 work area it becomes 100 x 40.
    const PixelSize px = PlacedWindowPixels(size, has_measure, metrics, f);
    const bool ready = bar_.IsReady();
    const monitors::Insets insets = ready ? bar_.CardInsets(px.cx, px.cy, f) : monitors::Insets{};
    std::optional<monitors::Rect> proposed = suggested;
    // A reset replaces any suggested rectangle with the start-up corner.
    if (reset) {
        const monitors::Point corner =
            StartCornerOrigin(monitors::PrimaryMonitorRect(), monitors::TaskbarThickness(), px.cx, px.cy, insets, f);
        proposed = monitors::Rect{corner.x, corner.y, corner.x + px.cx, corner.y + px.cy};
    }
    // The corner too keeps the card on the work areas: a panel the taskbar's thickness does not
    // tell of would otherwise have the clip cut the card.
    const monitors::Point at = monitors::PlaceWindowOnScreen(window_, px.cx, px.cy, proposed, insets, bar_.PlacedInsets());
    const monitors::Rect rect{at.x, at.y, at.x + px.cx, at.y + px.cy};
    // Through the host when there is one, so that it knows where its window is.
    if (!bar_.PlaceHost(rect)) desktop_->move_window(window_, rect);
    // Stored only now, because the placement above still needed the insets of the previous
    // placement.
    bar_.SetPlacedInsets(insets);
    monitors::ClipWindowToMonitors(window_, monitors::kWorkAreaMode);
    if (ready) bar_.Paint();
}

void ToolbarWindow::Refresh() {
    if (bar_.IsReady()) {
        bar_.Rebuild();
        return;
    }
    // Unmeasured, the window takes the estimate of the new settings.
    bar_.ForgetContentSize();
    // The measurement has to be forgotten before this call, or Place would prefer it to the
    // estimate.
    Place(false);
}

void ToolbarWindow::AttachToolbarWindow(platform::desktop::Desktop* desktop, monitors::WindowHandle window) {
    // Both members are cleared together on detaching, so a test of either one stops the work.
    desktop_ = window != 0 ? desktop : nullptr;
    window_ = window;
    // A new window starts with no fade, no armed delay and no earlier log record to be compared
    // with.
    auto_hide_ = {};
    records_ = {};
    fullscreen_hidden_ = false;
    // Attaching a window keeps the activation already known; only detaching drops it.
    if (window == 0) ime_active_ = false;
}

void ToolbarWindow::HideHost() {
    if (window_ == 0 || desktop_ == nullptr) return;
    const bool ready = bar_.IsReady();
    diagnostic_log::log("hide host presenter_ready={}", ready);
    // A window the presenter cannot draw is cloaked, not hidden.
    if (ready)
        desktop_->show_window(window_, false);
    else
        desktop_->set_cloaked(window_, true);
}

void ToolbarWindow::ApplyVisibility(std::string_view reason) {
    if (window_ == 0 || desktop_ == nullptr) {
        diagnostic_log::log("apply reason={} skipped: toolbar window not created yet", reason);
        return;
    }
    VisibilityInputs in;
    in.active_client = client_registry::current_client().client_id;
    // A client in front proves an active context, so the flag is repaired upwards only; having no
    // client never clears it.
    if (in.active_client != 0 && !ime_active_) {
        diagnostic_log::log("reconcile reason={} active_client={} repairs ime_active false -> true", reason,
                            in.active_client);
        ime_active_ = true;
    }
    in.ime_active = ime_active_;
    const monitors::WindowHandle foreground = desktop_->foreground_window();
    // With one of our own windows in front, the earlier full-screen verdict stands, so a message
    // box over a game does not bring the toolbar back.
    in.fullscreen = ServersOwnWindow(*desktop_, foreground) ? fullscreen_hidden_
                                                             : foreground != 0 && monitors::IsFullScreenWindow(foreground);
    in.configured = config::current_settings()->general.floating_toolbar;
    const AutoHide::Settings hide = auto_hide_settings();
    // Turning auto-hide off must also release a toolbar that has already faded out.
    if (!hide.enabled) auto_hide_.set_auto_hidden(false);
    in.auto_hidden = auto_hide_.auto_hidden();
    const bool should_show = ShouldShow(in);
    // Taken before the steps below change the window, since they depend on the state at entry.
    const bool was_visible = visible();
    const bool ready = bar_.IsReady();
    bool wrote = false;
    if (diagnostic_log::enabled()) {
        const std::string record = FormatApplyRecord(
            {reason, in, should_show, was_visible, cloaked(), ready});
        // Repeats yield no lines until a different record comes: five equal applies write one
        // record, and the next different one first reports 4 more repeats.
        const std::vector<std::string> lines = records_.take(record);
        for (const std::string& line : lines) diagnostic_log::write(std::string_view(line));
        wrote = !lines.empty();
        if (wrote) diagnostic_log::log("  state before reason={} {}", reason, windows::DescribeToolbarHost());
    }
    if (should_show) {
        Place(false);
        pinning_.RequestTopmostPinning("show-floating-toolbar");
        // Full opacity is restored before the window is mapped, so it does not appear still faded.
        if (auto_hide_.take_restore_pending()) bar_.SetOpacity(1);
        if (!was_visible) desktop_->show_window(window_, true);
        // Without a presenter that draws, the window may be mapped but stays cloaked.
        if (ready) desktop_->set_cloaked(window_, false);
        // A menu open over the toolbar stays above it: pinned once the toolbar's show (which
        // raises it) is done.
        if (pinning_.IsMenuVisible()) pinning_.PinMenuTopmost("after-show-floating-toolbar");
        // A toolbar already shown and armed keeps its running delay, so repeated applies cannot
        // postpone the fade.
        if (!was_visible || !auto_hide_.armed()) auto_hide_.arm(*this, hide, monitors::TickMs());
    } else {
        auto_hide_.disarm(*this);
        if (was_visible) HideHost();
    }
    // Hidden only for a full-screen foreground (an activation can see it before the foreground
    // watch does): leaving it must show the toolbar again, as after the watch's own hide.
    VisibilityInputs windowed = in;
    windowed.fullscreen = false;
    // With the setting off, both decisions are false and the flag stays clear, so leaving full
    // screen does not trigger a pointless apply.
    fullscreen_hidden_ = !should_show && in.fullscreen && ShouldShow(windowed);
    if (wrote) diagnostic_log::log("  state after  reason={} {}", reason, windows::DescribeToolbarHost());
}

void ToolbarWindow::Wake(std::string_view reason) {
    if (window_ == 0) return;
    auto_hide_.set_auto_hidden(false);
    // Disarming makes the apply arm again, so a changed delay takes effect at once.
    auto_hide_.disarm(*this);
    ApplyVisibility(reason);
}

void ToolbarWindow::OnInputStateChanged(std::string_view reason) {
    const AutoHide::Settings hide = auto_hide_settings();
    if (window_ == 0 || !hide.enabled) return;
    if (auto_hide_.auto_hidden()) {
        auto_hide_.set_auto_hidden(false);
        ApplyVisibility(reason);
    }
    // Restarts the delay even for a toolbar that had not faded; one kept hidden for another reason
    // is not armed.
    if (visible()) auto_hide_.arm(*this, hide, monitors::TickMs());
}

void ToolbarWindow::CheckForegroundFullScreen(monitors::WindowHandle changed) {
    if (window_ == 0 || desktop_ == nullptr || !bar_.IsBound()) return;
    const auto changed_info = desktop_->window_info(changed);
    if (!changed_info || !changed_info->mapped) return;
    const monitors::WindowHandle foreground = desktop_->foreground_window();
    // The server's own windows (a message box made active) never count: what was in front before
    // them decides until another program's window comes.
    if (ServersOwnWindow(*desktop_, foreground)) return;
    if (foreground != 0 && monitors::IsFullScreenWindow(foreground)) {
        // A toolbar hidden for another reason must not be marked as hidden by full screen.
        if (!visible()) return;
        if (diagnostic_log::enabled()) {
            const auto f = desktop_->window_info(foreground);
            const monitors::Rect r = f ? f->rect : monitors::Rect{};
            diagnostic_log::log("fullscreen detected: class={} rect=({},{},{}x{}) -> hiding toolbar",
                                f ? f->class_name.substr(0, 64) : std::string(), r.left, r.top, r.width(),
                                r.height());
        }
        HideHost();
        fullscreen_hidden_ = true;
    } else if (fullscreen_hidden_) {
        ApplyVisibility("fullscreen-exit");
        // Cleared whatever the apply decided, so further foreground changes do not show it again.
        fullscreen_hidden_ = false;
    }
}

bool ToolbarWindow::HandleAutoHideTimer(std::uintptr_t id) {
    if (id == kAutoHideCheckTimer) {
        auto_hide_.on_check_tick(*this, auto_hide_settings(), monitors::TickMs());
        return true;
    }
    if (id == kFadeStepTimer) {
        auto_hide_.on_fade_tick(*this, auto_hide_settings(), monitors::TickMs());
        return true;
    }
    // Any other timer is left to the caller.
    return false;
}

}  // namespace floating_toolbar
