#include "services/voice/wave_overlay_window.h"

#include <cmath>
#include <utility>

#include "app/diagnostic_log.h"
#include "config/config.h"
#include "config/settings.h"
#include "config/theme_mode.h"
#include "platform/window_messages.h"
#include "ui/toolkit/window/window_messages.h"
#include "ui/toolkit/window/window_renderer.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/monitors.h"

namespace voice {

namespace {
// Room between the overlay and the bottom of the work area.
constexpr int kOverlayBottomGap = 10;
}  // namespace

bool wave_overlay_light_theme() {
    return config::resolve_theme(config::current_settings()->appearance.theme_voice) == "light";
}

WaveOverlayWindow::WaveOverlayWindow(platform::desktop::Desktop& desktop, WaveOverlay& overlay, ActionHandler on_action,
                                     FaceShown on_face_shown)
    : desktop_(desktop),
      overlay_(overlay),
      on_action_(std::move(on_action)),
      on_face_shown_(std::move(on_face_shown)),
      renderer_(std::make_unique<orvelui::WindowRenderer>()) {
    if (!make()) return;
    overlay_.attach({[target = post_target_] { target->post(); }, [target = post_target_](bool) { target->post(); }});
}

bool WaveOverlayWindow::make() {
    platform::desktop::WindowOptions options;
    options.class_name = "CorvaneWaveOverlay";
    options.rect = {120, 120, 120 + 78, 120 + 32};
    options.topmost = true;
    options.click_through = true;
    window_ = desktop_.create_window(options, [this](platform::WindowHandle window, std::uint32_t message,
                                                     std::uintptr_t, std::intptr_t lparam) {
        return handle_message(window, message, lparam);
    });
    if (window_ == 0) return false;
    host_ = std::make_unique<windows::DesktopCandidateWindow>(desktop_, window_);
    desktop_.set_timer(window_, kWaveAnimationTimer, std::chrono::milliseconds(kWaveAnimationPeriodMs));
    std::lock_guard lock(post_target_->mutex);
    post_target_->desktop = &desktop_;
    post_target_->window = window_;
    return true;
}

// Any X client may destroy any window, ours too: the overlay's is made again at once, showing the
// face it showed, so that a recording never runs on with nothing on the screen to tell of it.
void WaveOverlayWindow::make_again(platform::WindowHandle gone) {
    {
        std::lock_guard lock(post_target_->mutex);
        post_target_->desktop = nullptr;
    }
    host_.reset();
    window_ = 0;
    shown_ = false;
    clicks_.capture_lost();
    renderer_->ReleaseDeviceResources();
    if (!make()) {
        diagnostic_log::log("voice: the overlay window {:#x} was destroyed and cannot be made again", gone);
        return;
    }
    diagnostic_log::log("voice: the overlay window {:#x} was destroyed; made again as {:#x}", gone, window_);
    if (overlay_.shown()) update();
}

void WaveOverlayWindow::PostTarget::post() {
    std::lock_guard lock(mutex);
    if (desktop != nullptr) desktop->post(window, platform::kWaveOverlayRefreshMessage, 0, 0);
}

WaveOverlayWindow::~WaveOverlayWindow() {
    overlay_.attach({});
    {
        std::lock_guard lock(post_target_->mutex);
        post_target_->desktop = nullptr;
    }
    host_.reset();
    // Cleared first: the destruction it is told of is its own, not another program's.
    if (const platform::WindowHandle window = std::exchange(window_, 0); window != 0)
        desktop_.destroy_window(window);
}

std::intptr_t WaveOverlayWindow::handle_message(platform::WindowHandle window, std::uint32_t message,
                                                std::intptr_t lparam) {
    switch (message) {
    case platform::wm::destroy:
        if (window == window_) make_again(window);
        break;
    case platform::kWaveOverlayRefreshMessage:
        transcript_.drop();
        update();
        break;
    case platform::wm::display_change:
    case platform::wm::dpi_changed:
        // Placed again on the monitor it belongs on, at its scale.
        if (shown_) update();
        break;
    case platform::wm::timer: {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        bars_.step(overlay_.level(), overlay_.active(), seconds);
        if (shown_) paint();
        break;
    }
    case platform::wm::mouse_move:
        // The shape set is the window's: it shows wherever the pointer is on it, so off a button
        // the arrow is set back.
        desktop_.set_cursor(window_, button_at(lparam) ? platform::desktop::Cursor::hand
                                                       : platform::desktop::Cursor::arrow);
        break;
    case platform::wm::lbutton_down:
    case platform::wm::lbutton_up:
    case platform::wm::rbutton_up:
        on_pointer(message, lparam);
        break;
    case platform::wm::capture_changed:
        clicks_.capture_lost();
        break;
    default:
        break;
    }
    return 0;
}

void WaveOverlayWindow::on_pointer(std::uint32_t message, std::intptr_t lparam) {
    if (!shown_) return;
    // A right click cancels whatever the face shows: a recording, or the work after it.
    if (message == platform::wm::rbutton_up) {
        if (on_action_) on_action_(WaveClicks::right_up());
        return;
    }
    // Left clicks are the buttons'; one still arriving after they went is not theirs.
    if (!buttons_) return;
    const std::optional<int> button = button_at(lparam);
    if (message == platform::wm::lbutton_down) {
        clicks_.left_down(button);
    } else if (const std::optional<WaveAction> action = clicks_.left_up(button); action && on_action_) {
        on_action_(*action);
    }
}

// The button under the pointer at `lparam` (in the window's pixels) on the face shown.
std::optional<int> WaveOverlayWindow::button_at(std::intptr_t lparam) const {
    if (!shown_) return std::nullopt;
    const orvelui::PixelPoint pixel = orvelui::wm::PointOfParam(lparam);
    const orvelui::PointF point{static_cast<float>(pixel.x) / scale_, static_cast<float>(pixel.y) / scale_};
    return wave_button_at(point, size_, buttons_);
}

// Shows or hides; places the window at the bottom middle of the foreground window's monitor at
// that monitor's scale, in the voice theme, taking clicks while shown.
void WaveOverlayWindow::update() {
    if (!host_) return;
    const WaveFace face = overlay_.face();
    if (!face.buttons) clicks_.capture_lost();
    if (!overlay_.shown()) {
        // Unmapped, not only cloaked: a compositing manager keeps no picture of it.
        if (shown_) host_->Hide();
        shown_ = false;
        return;
    }
    scale_ = monitors::ForegroundDpiScale();
    if (const std::uint64_t shows = overlay_.shows(); shows != themed_show_) {
        themed_show_ = shows;
        light_ = wave_overlay_light_theme();
    }
    if (!shown_) desktop_.set_click_through(window_, false);
    // A face just shown, or one without buttons, has no hand over it until the pointer moves there:
    // X keeps a window's cursor while it is hidden, so the hand of a button pointed at before
    // would otherwise cover the whole face; and the arrow, not no cursor of its own, since the
    // root's cursor it would then show is X's cross where no window manager sets one.
    if (!shown_ || !face.buttons) desktop_.set_cursor(window_, platform::desktop::Cursor::arrow);
    buttons_ = face.buttons;
    size_ = wave_face_size(face);
    const auto width = static_cast<std::int32_t>(std::lround(size_.width * scale_));
    const auto height = static_cast<std::int32_t>(std::lround(size_.height * scale_));
    const platform::desktop::Rect monitor = monitors::ForegroundMonitorRect();
    const platform::desktop::Rect work =
        monitors::WindowMonitorMetrics(desktop_.foreground_window()).work_area;
    const std::int32_t x = (monitor.left + monitor.right) / 2 - width / 2;
    const std::int32_t y = work.bottom - height - kOverlayBottomGap;
    host_->SetBounds({x, y}, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
    host_->SetCloaked(false);
    const bool new_face = !shown_ || face.mode != mode_;
    shown_ = true;
    mode_ = face.mode;
    paint();
    if (new_face && on_face_shown_) on_face_shown_(face);
}

void WaveOverlayWindow::paint() {
    WaveFace face = overlay_.face();
    face.bars = bars_.displayed();
    face.light = light_;
    if (!renderer_->BindWindow(&host_->Surface())) return;
    renderer_->BeginFrame();
    if (!renderer_->BeginDraw()) return;
    paint_wave_face(*renderer_, face, transcript_);
    if (renderer_->EndDraw() != 0 || renderer_->Present() != 0) renderer_->ReleaseDeviceResources();
}

}  // namespace voice
