#include "ui/windows/desktop_candidate_window.h"

#include <chrono>

namespace windows {

// The window's client area as the renderer sees it.
class DesktopCandidateWindow::DesktopSurface : public orvelui::Presenter {
public:
    DesktopSurface(platform::desktop::Desktop& desktop, platform::WindowHandle window)
        : desktop_(desktop), window_(window) {}

    orvelui::PixelSize ClientSize() const override {
        const auto info = desktop_.window_info(window_);
        if (!info) return {};
        return {static_cast<std::uint32_t>(std::max(info->rect.width(), 0)),
                static_cast<std::uint32_t>(std::max(info->rect.height(), 0))};
    }
    float Dpi() const override { return desktop_.scale() * 96; }
    std::shared_ptr<orvelui::Surface> SurfaceOfSize(orvelui::PixelSize size, bool opaque) override {
        auto surface = std::make_shared<orvelui::Surface>(size, opaque);
        return surface->Valid() ? surface : nullptr;
    }
    std::int32_t Present(const std::shared_ptr<orvelui::Surface>& surface) override {
        if (!surface || surface->Lost()) return orvelui::kRecreateTarget;
        const orvelui::PixelSize client = ClientSize();
        const orvelui::PixelSize size = surface->Size();
        platform::desktop::Frame frame{std::min(client.width, size.width),
                                       std::min(client.height, size.height),
                                       surface->CopyPixels(client)};
        return desktop_.put_frame(window_, frame) ? 0 : orvelui::kRecreateTarget;
    }
    void SetTimer(std::uintptr_t id, std::uint32_t period_ms) override {
        desktop_.set_timer(window_, id, std::chrono::milliseconds(period_ms));
    }
    void KillTimer(std::uintptr_t id) override { desktop_.kill_timer(window_, id); }
    std::intptr_t WindowId() const override { return static_cast<std::intptr_t>(window_); }

private:
    platform::desktop::Desktop& desktop_;
    const platform::WindowHandle window_;
};

DesktopCandidateWindow::DesktopCandidateWindow(platform::desktop::Desktop& desktop,
                                               platform::WindowHandle window)
    : desktop_(desktop),
      window_(window),
      surface_(std::make_unique<DesktopSurface>(desktop, window)) {}

DesktopCandidateWindow::~DesktopCandidateWindow() = default;

orvelui::Presenter& DesktopCandidateWindow::Surface() { return *surface_; }

std::optional<orvelui::PixelRect> DesktopCandidateWindow::ScreenRect() const {
    const auto info = desktop_.window_info(window_);
    if (!info) return std::nullopt;
    return orvelui::PixelRect{info->rect.left, info->rect.top, info->rect.right, info->rect.bottom};
}

bool DesktopCandidateWindow::Visible() const {
    const auto info = desktop_.window_info(window_);
    return info && info->mapped;
}

std::optional<bool> DesktopCandidateWindow::Cloaked() const {
    const auto info = desktop_.window_info(window_);
    if (!info) return std::nullopt;
    return info->cloaked;
}

void DesktopCandidateWindow::SetCloaked(bool cloaked) { desktop_.set_cloaked(window_, cloaked); }

void DesktopCandidateWindow::SetBounds(orvelui::PixelPoint position, orvelui::PixelSize size) {
    desktop_.move_window(
        window_, {position.x, position.y, position.x + static_cast<std::int32_t>(size.width),
                  position.y + static_cast<std::int32_t>(size.height)});
    desktop_.show_window(window_, true);
}

void DesktopCandidateWindow::MoveTo(orvelui::PixelPoint position) {
    const auto info = desktop_.window_info(window_);
    const std::int32_t width = info ? info->rect.width() : 1;
    const std::int32_t height = info ? info->rect.height() : 1;
    desktop_.move_window(window_,
                         {position.x, position.y, position.x + width, position.y + height});
}

void DesktopCandidateWindow::Post(std::uint32_t message) { desktop_.post(window_, message, 0, 0); }

}  // namespace windows
