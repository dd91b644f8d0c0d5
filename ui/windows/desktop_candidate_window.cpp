#include "ui/windows/desktop_candidate_window.h"

#include <chrono>

namespace windows {

// The window's client area as the renderer sees it.
class DesktopCandidateWindow::DesktopSurface : public orvelui::Presenter {
public:
    DesktopSurface(platform::desktop::Desktop& desktop, platform::WindowHandle window,
                   const platform::desktop::Rect& rect)
        : desktop_(desktop), window_(window), rect_(rect) {}

    orvelui::PixelSize ClientSize() const override {
        return {static_cast<std::uint32_t>(std::max(rect_.width(), 0)),
                static_cast<std::uint32_t>(std::max(rect_.height(), 0))};
    }
    float Dpi() const override { return desktop_.scale() * 96; }
    bool ShowsAlpha() const override { return desktop_.compositing(); }
    std::shared_ptr<orvelui::Surface> SurfaceOfSize(orvelui::PixelSize size, bool opaque) override {
        auto surface = std::make_shared<orvelui::Surface>(size, opaque);
        return surface->Valid() ? surface : nullptr;
    }
    std::int32_t Present(const std::shared_ptr<orvelui::Surface>& surface) override {
        if (!surface || surface->Lost()) return orvelui::kRecreateTarget;
        const orvelui::PixelSize client = ClientSize();
        const orvelui::PixelSize size = surface->Size();
        // Filled in the memory of a frame shown before: a fresh one would be found page by page.
        platform::desktop::Frame frame = std::move(spare_);
        frame.width = std::min(client.width, size.width);
        frame.height = std::min(client.height, size.height);
        surface->CopyPixels(client, frame.pixels);
        return desktop_.put_frame(window_, std::move(frame), &spare_) ? 0 : orvelui::kRecreateTarget;
    }
    void SetTimer(std::uintptr_t id, std::uint32_t period_ms) override {
        desktop_.set_timer(window_, id, std::chrono::milliseconds(period_ms));
    }
    void KillTimer(std::uintptr_t id) override { desktop_.kill_timer(window_, id); }
    void SetCursor(orvelui::CursorShape shape) override {
        using platform::desktop::Cursor;
        Cursor cursor = Cursor::arrow;
        if (shape == orvelui::CursorShape::Hand) cursor = Cursor::hand;
        if (shape == orvelui::CursorShape::IBeam) cursor = Cursor::text;
        if (shape == orvelui::CursorShape::SizeAll) cursor = Cursor::move;
        desktop_.set_cursor(window_, cursor);
    }
    std::intptr_t WindowId() const override { return static_cast<std::intptr_t>(window_); }
    std::optional<orvelui::PixelPoint> CursorPosition() const override {
        const std::optional<platform::desktop::Point> at = desktop_.cursor_position();
        if (!at) return std::nullopt;
        return orvelui::PixelPoint{at->x, at->y};
    }

private:
    platform::desktop::Desktop& desktop_;
    const platform::WindowHandle window_;
    const platform::desktop::Rect& rect_;  // the host's
    platform::desktop::Frame spare_;
};

DesktopCandidateWindow::DesktopCandidateWindow(platform::desktop::Desktop& desktop,
                                               platform::WindowHandle window)
    : desktop_(desktop),
      window_(window),
      surface_(std::make_unique<DesktopSurface>(desktop, window, rect_)) {
    if (const auto info = desktop.window_info(window)) {
        rect_ = info->rect;
        shown_ = info->mapped;
        cloaked_ = info->cloaked;
    }
}

DesktopCandidateWindow::~DesktopCandidateWindow() = default;

orvelui::Presenter& DesktopCandidateWindow::Surface() { return *surface_; }

std::optional<orvelui::PixelRect> DesktopCandidateWindow::ScreenRect() const {
    return orvelui::PixelRect{rect_.left, rect_.top, rect_.right, rect_.bottom};
}

bool DesktopCandidateWindow::Visible() const { return shown_; }

std::optional<bool> DesktopCandidateWindow::Cloaked() const { return cloaked_; }

void DesktopCandidateWindow::SetCloaked(bool cloaked) {
    // Always said: the window host cloaks the window behind this host's back at start-up.
    if (desktop_.set_cloaked(window_, cloaked)) cloaked_ = cloaked;
}

void DesktopCandidateWindow::Hide() {
    if (desktop_.show_window(window_, false)) shown_ = false;
}

void DesktopCandidateWindow::SetBounds(orvelui::PixelPoint position, orvelui::PixelSize size) {
    const platform::desktop::Rect rect{position.x, position.y,
                                       position.x + static_cast<std::int32_t>(size.width),
                                       position.y + static_cast<std::int32_t>(size.height)};
    // Mapped first, then moved: a compositing manager that has not yet seen the window mapped
    // (xcompmgr) takes a window moved before its map for one without an alpha channel, gives it
    // a shadow of its own, keeps it once the window shows, and leaves it on the screen where
    // the window was when it is hidden.
    if (!shown_) shown_ = desktop_.show_window(window_, true);
    if (desktop_.move_window(window_, rect)) rect_ = rect;
}

void DesktopCandidateWindow::MoveTo(orvelui::PixelPoint position) {
    const platform::desktop::Rect rect{position.x, position.y, position.x + rect_.width(),
                                       position.y + rect_.height()};
    if (desktop_.move_window(window_, rect)) rect_ = rect;
}

void DesktopCandidateWindow::Raise() { desktop_.raise_window(window_); }

void DesktopCandidateWindow::SetTopmost(bool topmost) { desktop_.set_topmost(window_, topmost); }

void DesktopCandidateWindow::Follow(orvelui::PixelPoint position) {
    rect_ = {position.x, position.y, position.x + rect_.width(), position.y + rect_.height()};
}

void DesktopCandidateWindow::Post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    desktop_.post(window_, message, wparam, lparam);
}

}  // namespace windows
