#pragma once
// The wave overlay's window on a desktop of the desktop layer: never focused, topmost, clicks
// passing through, scaled and placed by the foreground window's monitor. Other threads only
// post to it (through the overlay's refresh), so neither they nor shut-down wait for its thread.
// Made, driven and destroyed on the thread that runs the desktop's loop.

#include <chrono>
#include <memory>

#include "platform/desktop/desktop.h"
#include "services/voice/wave_overlay.h"

namespace windows {
class DesktopCandidateWindow;
}

namespace voice {

class WaveOverlayWindow {
public:
    // Both must outlive this window.
    WaveOverlayWindow(platform::desktop::Desktop& desktop, WaveOverlay& overlay);
    ~WaveOverlayWindow();
    WaveOverlayWindow(const WaveOverlayWindow&) = delete;
    WaveOverlayWindow& operator=(const WaveOverlayWindow&) = delete;

    platform::WindowHandle handle() const { return window_; }

private:
    std::intptr_t handle_message(std::uint32_t message);
    void update();
    void paint();

    platform::desktop::Desktop& desktop_;
    WaveOverlay& overlay_;
    platform::WindowHandle window_ = 0;
    std::unique_ptr<windows::DesktopCandidateWindow> host_;
    std::unique_ptr<orvelui::WindowRenderer> renderer_;
    WaveBars bars_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool shown_ = false;
};

}  // namespace voice
