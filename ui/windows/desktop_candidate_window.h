#pragma once
// The candidate window's host on a desktop of the desktop layer: one window of ours, moved,
// shown and cloaked through the desktop, whose frames the desktop shows (headless: it keeps
// them; X11: it puts them on the window). Only this host and the user's moves through the
// desktop (which it is told of) move the window, so it keeps the window's rectangle and states
// itself instead of asking the desktop (a round trip to the X server each). A frame the desktop
// refuses is a lost target: the next paint binds again. UI thread only.

#include <memory>

#include "platform/desktop/desktop.h"
#include "ui/windows/candidate_host_window.h"

namespace windows {

class DesktopCandidateWindow : public CandidateHostWindow {
public:
    // Both must outlive this host.
    DesktopCandidateWindow(platform::desktop::Desktop& desktop, platform::WindowHandle window);
    ~DesktopCandidateWindow() override;

    orvelui::Presenter& Surface() override;
    std::optional<orvelui::PixelRect> ScreenRect() const override;
    bool Visible() const override;
    std::optional<bool> Cloaked() const override;
    void SetCloaked(bool cloaked) override;
    void Hide() override;
    void SetBounds(orvelui::PixelPoint position, orvelui::PixelSize size) override;
    void MoveTo(orvelui::PixelPoint position) override;
    void Raise() override;
    void SetTopmost(bool topmost) override;
    void Follow(orvelui::PixelPoint position) override;
    std::uintptr_t Handle() const override { return window_; }
    void Post(std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0) override;

private:
    class DesktopSurface;

    platform::desktop::Desktop& desktop_;
    const platform::WindowHandle window_;
    std::unique_ptr<DesktopSurface> surface_;
    platform::desktop::Rect rect_;
    bool shown_ = false;
    bool cloaked_ = false;
};

}  // namespace windows
