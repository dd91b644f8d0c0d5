#pragma once
// The wave overlay's window on a desktop of the desktop layer: never focused, topmost, scaled and
// placed by the foreground window's monitor, in the voice theme. Clicks pass through it until it is
// first shown; a shown face takes them: a right click anywhere cancels (the recording, or the work
// after it), and while its buttons show a left click on one is that button's action and the
// pointer over one shows the hand. A window another program destroys is made again, showing the
// face it showed. Other threads only post to it (through the overlay's refresh),
// so neither they nor shut-down wait for its thread. Made, driven and destroyed on the thread
// that runs the desktop's loop.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/desktop/desktop.h"
#include "services/voice/wave_overlay.h"

namespace windows {
class DesktopCandidateWindow;
}

namespace voice {

// Whether the overlay uses the light palette now (the voice theme setting, or what it follows).
bool wave_overlay_light_theme();

class WaveOverlayWindow {
public:
    // Both run on the window's thread.
    using ActionHandler = std::function<void(WaveAction)>;
    // A face comes into view: the window was hidden, or the mode changed while shown.
    using FaceShown = std::function<void(const WaveFace&)>;
    // Both must outlive this window.
    WaveOverlayWindow(platform::desktop::Desktop& desktop, WaveOverlay& overlay, ActionHandler on_action = {},
                      FaceShown on_face_shown = {});
    ~WaveOverlayWindow();
    WaveOverlayWindow(const WaveOverlayWindow&) = delete;
    WaveOverlayWindow& operator=(const WaveOverlayWindow&) = delete;

    platform::WindowHandle handle() const { return window_; }

private:
    // Makes the window and its host; false when it cannot be made.
    bool make();
    // Another program destroyed the window: it is made again and shows the face it showed.
    void make_again(platform::WindowHandle gone);
    std::intptr_t handle_message(platform::WindowHandle window, std::uint32_t message, std::intptr_t lparam);
    void on_pointer(std::uint32_t message, std::intptr_t lparam);
    std::optional<int> button_at(std::intptr_t lparam) const;
    void update();
    void paint();

    // What other threads post through; cleared when the window goes, so that a post already on
    // its way does not reach a desktop that may be gone.
    struct PostTarget {
        std::mutex mutex;
        platform::desktop::Desktop* desktop = nullptr;
        platform::WindowHandle window = 0;
        void post();
    };

    platform::desktop::Desktop& desktop_;
    WaveOverlay& overlay_;
    std::shared_ptr<PostTarget> post_target_ = std::make_shared<PostTarget>();
    ActionHandler on_action_;
    FaceShown on_face_shown_;
    platform::WindowHandle window_ = 0;
    std::unique_ptr<windows::DesktopCandidateWindow> host_;
    std::unique_ptr<orvelui::WindowRenderer> renderer_;
    WaveBars bars_;
    WaveClicks clicks_;
    WaveTranscriptLayout transcript_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool shown_ = false;
    // What the shown face was placed and painted for: the scale it is placed at anew whenever it
    // changes, the palette taken at each show and kept until the next.
    float scale_ = 1;
    bool light_ = false;
    std::uint64_t themed_show_ = 0;
    bool buttons_ = false;
    orvelui::SizeF size_{};
    int mode_ = kOverlayBars;
};

}  // namespace voice
