#include "services/voice/wave_overlay_window.h"

#include <cmath>

#include "platform/window_messages.h"
#include "ui/toolkit/window/window_renderer.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/monitors.h"

namespace voice {

namespace {
// Room between the overlay and the bottom of the work area.
constexpr int kOverlayBottomGap = 10;
}  // namespace

WaveOverlayWindow::WaveOverlayWindow(platform::desktop::Desktop& desktop, WaveOverlay& overlay)
    : desktop_(desktop), overlay_(overlay), renderer_(std::make_unique<orvelui::WindowRenderer>()) {
    platform::desktop::WindowOptions options;
    options.class_name = "CorvaneWaveOverlay";
    options.rect = {120, 120, 120 + 78, 120 + 32};
    options.topmost = true;
    options.click_through = true;
    window_ = desktop_.create_window(options, [this](platform::WindowHandle, std::uint32_t message,
                                                     std::uintptr_t, std::intptr_t) {
        return handle_message(message);
    });
    if (window_ == 0) return;
    host_ = std::make_unique<windows::DesktopCandidateWindow>(desktop_, window_);
    desktop_.set_timer(window_, kWaveAnimationTimer, std::chrono::milliseconds(kWaveAnimationPeriodMs));
    platform::desktop::Desktop* target = &desktop_;
    const platform::WindowHandle window = window_;
    overlay_.attach({[target, window] { target->post(window, kWaveOverlayRefreshMessage, 0, 0); },
                     [target, window](bool) { target->post(window, kWaveOverlayRefreshMessage, 0, 0); }});
}

WaveOverlayWindow::~WaveOverlayWindow() {
    overlay_.attach({});
    host_.reset();
    if (window_ != 0) desktop_.destroy_window(window_);
}

std::intptr_t WaveOverlayWindow::handle_message(std::uint32_t message) {
    if (message == kWaveOverlayRefreshMessage) {
        update();
    } else if (message == platform::wm::timer) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        bars_.step(overlay_.level(), overlay_.active(), seconds);
        if (shown_) paint();
    }
    return 0;
}

// Shows or hides, and places the window at the bottom middle of the foreground window's monitor.
void WaveOverlayWindow::update() {
    if (!host_) return;
    if (!overlay_.shown()) {
        if (shown_) host_->SetCloaked(true);
        shown_ = false;
        return;
    }
    const float scale = monitors::ForegroundDpiScale();
    const orvelui::SizeF face = wave_face_size(overlay_.face());
    const auto width = static_cast<std::int32_t>(std::lround(face.width * scale));
    const auto height = static_cast<std::int32_t>(std::lround(face.height * scale));
    const platform::desktop::Rect monitor = monitors::ForegroundMonitorRect();
    const platform::desktop::Rect work =
        monitors::WindowMonitorMetrics(desktop_.foreground_window()).work_area;
    const std::int32_t x = (monitor.left + monitor.right) / 2 - width / 2;
    const std::int32_t y = work.bottom - height - kOverlayBottomGap;
    host_->SetBounds({x, y}, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
    host_->SetCloaked(false);
    shown_ = true;
    paint();
}

void WaveOverlayWindow::paint() {
    WaveFace face = overlay_.face();
    face.bars = bars_.displayed();
    if (!renderer_->BindWindow(&host_->Surface())) return;
    renderer_->BeginFrame();
    if (!renderer_->BeginDraw()) return;
    paint_wave_face(*renderer_, face);
    if (renderer_->EndDraw() != 0 || renderer_->Present() != 0) renderer_->ReleaseDeviceResources();
}

}  // namespace voice
