#pragma once
// The floating toolbar window on the desktop: whether it shows (an active client, the setting, no
// full-screen foreground, not faded out), its auto-hide on the desktop's timers, and the
// user's moves of it by its drag area. UI thread only.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/desktop/desktop.h"
#include "ui/windows/monitors.h"
#include "ui/windows/toolbar_auto_hide.h"
#include "ui/windows/toolbar_layout.h"

namespace windows {
class Pinning;
}

namespace floating_toolbar {

// The toolbar's size in DIPs before the bar is measured: the estimate from the buttons, font
// size and scale that the settings give.
monitors::SizeDips EstimatedSize();

// After the user's move: pulls the window back so that its card (the window less `insets`) lies
// on a work area, and says so in the log. True when it moved.
bool ClampAfterDrag(monitors::WindowHandle window, const monitors::Insets& insets);

class ToolbarPresenter;

// The toolbar window's state on the UI thread and the decisions over it; it draws through its
// presenter and pins through `pinning`, both outliving it.
class ToolbarWindow final : private AutoHideHost {
public:
    ToolbarWindow(ToolbarPresenter& bar, windows::Pinning& pinning) : bar_(bar), pinning_(pinning) {}
    ToolbarWindow(const ToolbarWindow&) = delete;
    ToolbarWindow& operator=(const ToolbarWindow&) = delete;

    // A left press on the toolbar window at a client point. In the drag area it starts the user's
    // move of the window through the desktop and is not the bar's to handle (true), even when the
    // move cannot start; elsewhere it is the bar's (false).
    bool PressStartsMove(monitors::Point client);
    // During the user's move the window reached this top-left; what hangs off the work areas is
    // cut off.
    void OnUserMoved(monitors::Point top_left);
    // The user's move ended: the card goes back onto a work area.
    void OnUserMoveEnded();
    // The pointer lies in the toolbar window's rectangle, the shadow's room included: the
    // auto-hide never fades the toolbar under it, nor while the toolbar is moved.
    bool IsCursorOverToolbar() const;
    // Sizes and places the window without measuring the bar: the size of the last measurement,
    // else the estimate from the settings, at most half the work area while it is an estimate
    // (a measured bar is never cut narrower than it is). With `reset` at the start-up corner,
    // else where it is (or at `suggested`) with its card kept on the work areas; then what lies
    // off them is cut off. dpi_scale 0: the window's; above 0, the scale changed to it.
    void Place(bool reset, float dpi_scale = 0, std::optional<monitors::Rect> suggested = std::nullopt);
    // The buttons, scale, font size or shadow changed: the bar is built and laid out again, or
    // without a presenter that draws, the window takes the estimated size.
    void Refresh();
    // The toolbar window the decisions act on; 0 detaches (and the client's activation is
    // forgotten). The desktop outlives the attachment.
    void AttachToolbarWindow(platform::desktop::Desktop* desktop, monitors::WindowHandle window);
    // Whether a client's input context is active: the candidate window's activation messages set
    // it, and a decision that finds a client in front repairs it.
    bool IsImeActive() const { return ime_active_; }
    void SetImeActive(bool active) { ime_active_ = active; }
    // Decides and applies whether the toolbar shows, with the reason in the log's apply record.
    void ApplyVisibility(std::string_view reason);
    void HideHost();
    // A setting changed: the toolbar wakes from its fade and the decision runs again.
    void Wake(std::string_view reason);
    // The shown input state changed: wakes a faded toolbar and restarts the auto-hide delay.
    void OnInputStateChanged(std::string_view reason);
    // The foreground changed (`changed`, the window that changed it, only gates the check): a
    // full-screen foreground hides the shown toolbar; the next foreground that is not full screen
    // shows it again once, with the reason "fullscreen-exit".
    void CheckForegroundFullScreen(monitors::WindowHandle changed);
    // The toolbar window's timers; true when the timer was the auto-hide's.
    bool HandleAutoHideTimer(std::uintptr_t id);

private:
    std::optional<platform::desktop::WindowInfo> info() const;
    void start_timer(std::uintptr_t id, std::uint32_t period_ms) override;
    void stop_timer(std::uintptr_t id) override;
    void set_opacity(float opacity) override;
    void hide_host() override { HideHost(); }
    bool visible() override;
    bool cloaked() override;
    bool cursor_over() override;
    bool presenter_ready() override;
    bool blends() override;
    void log(const char* line) override;

    ToolbarPresenter& bar_;
    windows::Pinning& pinning_;
    platform::desktop::Desktop* desktop_ = nullptr;
    monitors::WindowHandle window_ = 0;
    AutoHide auto_hide_;
    ApplyRecordLog records_;
    bool fullscreen_hidden_ = false;  // hidden for a full-screen foreground, until it goes
    bool ime_active_ = false;         // a client's input context is active
};

}  // namespace floating_toolbar
