#pragma once
// What the candidate window needs of its desktop window: the surface it draws into, its screen
// rectangle, moving, showing, cloaking and posting to it. DesktopCandidateWindow is the form on a
// desktop of the desktop layer; the offscreen form below serves tests that need no desktop. UI
// thread only.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ui/toolkit/window/presenter.h"
#include "ui/windows/monitors.h"

namespace windows {

class CandidateHostWindow {
public:
    virtual ~CandidateHostWindow() = default;
    // The client area the renderer binds; it lives as long as the window.
    virtual orvelui::Presenter& Surface() = 0;
    // The window's rectangle on the screen; none when it cannot be read.
    virtual std::optional<orvelui::PixelRect> ScreenRect() const = 0;
    virtual bool Visible() const = 0;
    // None when the desktop cannot tell.
    virtual std::optional<bool> Cloaked() const = 0;
    virtual void SetCloaked(bool cloaked) = 0;
    // Takes the window off the screen (unmapped), where no compositing manager keeps a picture of
    // it; the next SetBounds shows it again.
    virtual void Hide() = 0;
    // Moves and sizes the window, showing it, without activating it and kept topmost.
    virtual void SetBounds(orvelui::PixelPoint position, orvelui::PixelSize size) = 0;
    // Moves it and keeps its size.
    virtual void MoveTo(orvelui::PixelPoint position) = 0;
    // Puts it above the other windows, as a show at the top of the stacking order does.
    virtual void Raise() = 0;
    // Whether it is kept above other programs' windows from now on.
    virtual void SetTopmost(bool topmost) = 0;
    // The desktop moved it (the user dragged it there): its new top-left, taken without moving.
    virtual void Follow(orvelui::PixelPoint position) = 0;
    // Names the window in log lines.
    virtual std::uintptr_t Handle() const = 0;
    // Queues a message to the window's own procedure.
    virtual void Post(std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0) = 0;
};

// A host window no desktop shows: its client area is an offscreen presenter that keeps the
// last frame, and it records where it was put.
class OffscreenCandidateWindow : public CandidateHostWindow {
public:
    OffscreenCandidateWindow() : presenter_({1, 1}, 96) {}

    orvelui::Presenter& Surface() override { return presenter_; }
    std::optional<orvelui::PixelRect> ScreenRect() const override;
    bool Visible() const override { return visible_; }
    std::optional<bool> Cloaked() const override { return cloaked_; }
    void SetCloaked(bool cloaked) override { cloaked_ = cloaked; }
    void Hide() override { visible_ = false; }
    void SetBounds(orvelui::PixelPoint position, orvelui::PixelSize size) override;
    void MoveTo(orvelui::PixelPoint position) override;
    void Raise() override { ++raises_; }
    void SetTopmost(bool topmost) override { topmost_ = topmost; }
    void Follow(orvelui::PixelPoint position) override { position_ = position; }
    std::uintptr_t Handle() const override { return reinterpret_cast<std::uintptr_t>(this); }
    void Post(std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0) override {
        posted_.push_back(message);
        posted_params_.push_back({wparam, lparam});
    }

    orvelui::OffscreenPresenter& Offscreen() { return presenter_; }
    orvelui::PixelPoint Position() const { return position_; }
    // Calls of SetBounds and MoveTo so far.
    int Moves() const { return moves_; }
    int Raises() const { return raises_; }
    bool Topmost() const { return topmost_; }
    const std::vector<std::uint32_t>& Posted() const { return posted_; }
    // wParam and lParam of each posted message.
    const std::vector<std::pair<std::uintptr_t, std::intptr_t>>& PostedParams() const { return posted_params_; }

private:
    orvelui::OffscreenPresenter presenter_;
    orvelui::PixelPoint position_{0, monitors::kOffscreenCoordinate};
    bool visible_ = true;  // created shown, cloaked
    bool cloaked_ = true;
    bool topmost_ = false;
    int moves_ = 0;
    int raises_ = 0;
    std::vector<std::uint32_t> posted_;
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> posted_params_;
};

}  // namespace windows
