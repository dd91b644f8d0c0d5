#include "ui/windows/floating_toolbar.h"

#include <chrono>
#include <string>

#include "app/diagnostic_log.h"
#include "config/config.h"
#include "config/settings.h"
#include "ipc/clients/client_registry.h"
#include "platform/window_messages.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/toolbar_auto_hide.h"
#include "ui/windows/toolbar_layout.h"
#include "ui/windows/toolbar_presenter.h"
#include "ui/windows/topmost.h"

namespace floating_toolbar {

namespace {

AutoHide::Settings auto_hide_settings() {
    const auto settings = config::current_settings();
    return {settings->general.floating_toolbar_auto_hide,
            static_cast<std::uint32_t>(settings->general.floating_toolbar_auto_hide_delay)};
}

// The toolbar window's state on the UI thread, and the host its auto-hide acts through.
struct ToolbarWindow final : AutoHideHost {
    platform::desktop::Desktop* desktop = nullptr;
    monitors::WindowHandle window = 0;
    AutoHide auto_hide;
    ApplyRecordLog records;
    bool fullscreen_hidden = false;  // hidden for a full-screen foreground, until it goes
    bool pointer_inside = false;     // from the window's pointer messages
    bool ime_active = false;         // a client's input context is active

    std::optional<platform::desktop::WindowInfo> info() const {
        return desktop != nullptr ? desktop->window_info(window) : std::nullopt;
    }
    void start_timer(std::uintptr_t id, std::uint32_t period_ms) override {
        if (desktop != nullptr) desktop->set_timer(window, id, std::chrono::milliseconds(period_ms));
    }
    void stop_timer(std::uintptr_t id) override {
        if (desktop != nullptr) desktop->kill_timer(window, id);
    }
    void set_opacity(float opacity) override { ToolbarPresenter::Instance().SetOpacity(opacity); }
    void hide_host() override { HideHost(); }
    bool visible() override {
        const auto i = info();
        return i && i->mapped;
    }
    bool cloaked() override {
        const auto i = info();
        return i && i->cloaked;
    }
    // A move holds the pointer on the window even when it outruns it, so a long drag never fades.
    bool cursor_over() override {
        return pointer_inside || (desktop != nullptr && window != 0 && desktop->moving(window));
    }
    bool presenter_ready() override { return ToolbarPresenter::Instance().IsReady(); }
    void log(const char* line) override { diagnostic_log::log("{}", line); }
};

ToolbarWindow& toolbar() {
    static ToolbarWindow t;
    return t;
}

}  // namespace

bool ClampAfterDrag(monitors::WindowHandle window, const monitors::Insets& insets) {
    const auto desktop = platform::desktop::current_desktop();
    if (!desktop) return false;
    const auto info = desktop->window_info(window);
    if (!info) return false;
    monitors::Rect rect = info->rect;
    std::optional<monitors::Monitor> monitor;
    if (!monitors::KeepRectOnMonitors(rect, monitors::kWorkAreaMode, &monitor, insets) || !monitor) {
        monitors::ClipWindowToMonitors(window, monitors::kWorkAreaMode);
        return false;
    }
    desktop->move_window(window, rect);
    monitors::ClipWindowToMonitors(window, monitors::kWorkAreaMode);
    if (diagnostic_log::enabled())
        diagnostic_log::write(std::string_view(
            FormatDragClamp({info->rect.left, info->rect.top}, {rect.left, rect.top}, monitor->work_area)));
    return true;
}

bool PressStartsMove(monitors::Point client) {
    ToolbarWindow& t = toolbar();
    ToolbarPresenter& bar = ToolbarPresenter::Instance();
    if (t.window == 0 || t.desktop == nullptr || !bar.IsInDragArea({client.x, client.y})) return false;
    if (const auto info = t.info())
        t.desktop->begin_move(t.window, info->rect.left + client.x, info->rect.top + client.y);
    return true;
}

void OnUserMoved(monitors::Point top_left) { ToolbarPresenter::Instance().HostMoved({top_left.x, top_left.y}); }

void OnUserMoveEnded() {
    ToolbarWindow& t = toolbar();
    if (t.window == 0 || t.desktop == nullptr) return;
    const auto info = t.info();
    if (!info) return;
    ToolbarPresenter& bar = ToolbarPresenter::Instance();
    const monitors::Insets insets =
        bar.IsReady() ? bar.CardInsets(info->rect.width(), info->rect.height(), monitors::WindowDpiScale(t.window))
                      : monitors::Insets{};
    ClampAfterDrag(t.window, insets);
    if (const auto after = t.info()) bar.HostMoved({after->rect.left, after->rect.top});
}

void PlaceAtStartCorner(float dpi_scale) {
    ToolbarPresenter& bar = ToolbarPresenter::Instance();
    if (bar.IsReady()) {
        bar.PlaceAtStartCorner(dpi_scale);
        return;
    }
    ToolbarWindow& t = toolbar();
    const auto info = t.info();
    if (!info) return;
    const float scale = dpi_scale > 0 ? dpi_scale : monitors::WindowDpiScale(t.window);
    const monitors::Point origin = StartCornerOrigin(monitors::PrimaryMonitorRect(), monitors::TaskbarThickness(),
                                                     info->rect.width(), info->rect.height(), {}, scale);
    t.desktop->move_window(t.window, {origin.x, origin.y, origin.x + info->rect.width(), origin.y + info->rect.height()});
}

void AttachToolbarWindow(platform::desktop::Desktop* desktop, monitors::WindowHandle window) {
    ToolbarWindow& t = toolbar();
    t.desktop = window != 0 ? desktop : nullptr;
    t.window = window;
    t.auto_hide = {};
    t.records = {};
    t.fullscreen_hidden = false;
    t.pointer_inside = false;
    if (window == 0) t.ime_active = false;
}

bool IsImeActive() { return toolbar().ime_active; }
void SetImeActive(bool active) { toolbar().ime_active = active; }

void OnPointerMessage(std::uint32_t message) {
    ToolbarWindow& t = toolbar();
    switch (message) {
        case platform::wm::mouse_move:
        case platform::wm::lbutton_down:
        case platform::wm::lbutton_up:
        case platform::wm::rbutton_down:
        case platform::wm::rbutton_up: t.pointer_inside = true; break;
        case platform::wm::mouse_leave: t.pointer_inside = false; break;
        default: break;
    }
}

void HideHost() {
    ToolbarWindow& t = toolbar();
    if (t.window == 0 || t.desktop == nullptr) return;
    const bool ready = ToolbarPresenter::Instance().IsReady();
    diagnostic_log::log("hide host presenter_ready={}", ready);
    // A window the presenter cannot draw is cloaked, not hidden.
    // A hidden window has no pointer over it; the leave may never come.
    t.pointer_inside = false;
    if (ready)
        t.desktop->show_window(t.window, false);
    else
        t.desktop->set_cloaked(t.window, true);
}

void ApplyVisibility(std::string_view reason) {
    ToolbarWindow& t = toolbar();
    if (t.window == 0 || t.desktop == nullptr) {
        diagnostic_log::log("apply reason={} skipped: toolbar window not created yet", reason);
        return;
    }
    VisibilityInputs in;
    in.active_client = client_registry::current_client().client_id;
    if (in.active_client != 0 && !t.ime_active) {
        diagnostic_log::log("reconcile reason={} active_client={} repairs ime_active false -> true", reason,
                            in.active_client);
        t.ime_active = true;
    }
    in.ime_active = t.ime_active;
    const monitors::WindowHandle foreground = t.desktop->foreground_window();
    in.fullscreen = foreground != 0 && monitors::IsFullScreenWindow(foreground);
    in.configured = config::current_settings()->general.floating_toolbar;
    const AutoHide::Settings hide = auto_hide_settings();
    if (!hide.enabled) t.auto_hide.set_auto_hidden(false);
    in.auto_hidden = t.auto_hide.auto_hidden();
    const bool should_show = ShouldShow(in);
    const bool was_visible = t.visible();
    const bool ready = ToolbarPresenter::Instance().IsReady();
    bool wrote = false;
    if (diagnostic_log::enabled()) {
        const std::string record = FormatApplyRecord(
            {reason, in, should_show, was_visible, t.cloaked(), ready});
        const std::vector<std::string> lines = t.records.take(record);
        for (const std::string& line : lines) diagnostic_log::write(std::string_view(line));
        wrote = !lines.empty();
        if (wrote) diagnostic_log::log("  state before reason={} {}", reason, ime_windows::DescribeToolbarHost());
    }
    if (should_show) {
        if (ready) ToolbarPresenter::Instance().Relayout();
        topmost::RequestTopmostPinning("show-floating-toolbar");
        // A menu open over the toolbar stays above it.
        if (topmost::IsMenuVisible()) topmost::PinMenuTopmost("after-show-floating-toolbar");
        if (t.auto_hide.take_restore_pending()) ToolbarPresenter::Instance().SetOpacity(1);
        if (!was_visible) t.desktop->show_window(t.window, true);
        if (ready) t.desktop->set_cloaked(t.window, false);
        if (!was_visible || !t.auto_hide.armed()) t.auto_hide.arm(t, hide, monitors::TickMs());
    } else {
        t.auto_hide.disarm(t);
        if (was_visible) HideHost();
    }
    // Hidden only for a full-screen foreground (an activation can see it before the foreground
    // watch does): leaving it must show the toolbar again, as after the watch's own hide.
    VisibilityInputs windowed = in;
    windowed.fullscreen = false;
    t.fullscreen_hidden = !should_show && in.fullscreen && ShouldShow(windowed);
    if (wrote) diagnostic_log::log("  state after  reason={} {}", reason, ime_windows::DescribeToolbarHost());
}

void Wake(std::string_view reason) {
    ToolbarWindow& t = toolbar();
    if (t.window == 0) return;
    t.auto_hide.set_auto_hidden(false);
    t.auto_hide.disarm(t);
    ApplyVisibility(reason);
}

void OnInputStateChanged(std::string_view reason) {
    ToolbarWindow& t = toolbar();
    const AutoHide::Settings hide = auto_hide_settings();
    if (t.window == 0 || !hide.enabled) return;
    if (t.auto_hide.auto_hidden()) {
        t.auto_hide.set_auto_hidden(false);
        ApplyVisibility(reason);
    }
    if (t.visible()) t.auto_hide.arm(t, hide, monitors::TickMs());
}

void CheckForegroundFullScreen(monitors::WindowHandle changed) {
    ToolbarWindow& t = toolbar();
    if (t.window == 0 || t.desktop == nullptr || !ToolbarPresenter::Instance().IsReady()) return;
    const auto changed_info = t.desktop->window_info(changed);
    if (!changed_info || !changed_info->mapped) return;
    const monitors::WindowHandle foreground = t.desktop->foreground_window();
    if (foreground != 0 && monitors::IsFullScreenWindow(foreground)) {
        if (!t.visible()) return;
        if (diagnostic_log::enabled()) {
            const auto f = t.desktop->window_info(foreground);
            const monitors::Rect r = f ? f->rect : monitors::Rect{};
            diagnostic_log::log("fullscreen detected: class={} rect=({},{},{}x{}) -> hiding toolbar",
                                f ? f->class_name.substr(0, 64) : std::string(), r.left, r.top, r.width(),
                                r.height());
        }
        HideHost();
        t.fullscreen_hidden = true;
    } else if (t.fullscreen_hidden) {
        ApplyVisibility("fullscreen-exit");
        t.fullscreen_hidden = false;
    }
}

bool HandleAutoHideTimer(std::uintptr_t id) {
    ToolbarWindow& t = toolbar();
    if (id == kAutoHideCheckTimer) {
        t.auto_hide.on_check_tick(t, auto_hide_settings(), monitors::TickMs());
        return true;
    }
    if (id == kFadeStepTimer) {
        t.auto_hide.on_fade_tick(t, auto_hide_settings(), monitors::TickMs());
        return true;
    }
    return false;
}

}  // namespace floating_toolbar
