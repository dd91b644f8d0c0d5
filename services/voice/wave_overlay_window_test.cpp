/*
 * Runs the overlay window on a headless desktop whose clock the fixture owns, and reads the
 * results back as window information, frames, pixels and callback calls. A test builds a window on
 * the fixture's desktop and overlay, changes the overlay, then pumps: overlay changes reach the
 * window as posted messages, so nothing is placed or painted before the pump. Pointer messages
 * take the same queue. The checks cover placement, when a face counts as new, which clicks become
 * actions, and when scale and theme are taken up.
 */
#include "services/voice/wave_overlay_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/window_messages.h"
#include "tests/support/fresh_settings.h"
#include "ui/toolkit/window/window_messages.h"

namespace {

using platform::desktop::HeadlessDesktop;
namespace wm = platform::wm;

class WaveOverlayWindowTest : public ::testing::Test {
protected:
    // The desktop's clock reads now_ms_, so time stands still until a test advances it.
    WaveOverlayWindowTest() : desktop_(std::make_shared<HeadlessDesktop>([this] { return now_ms_; })) {
        testsupport::fresh_settings();
        config::update_settings([](config::Settings& s) { s.appearance.theme_voice = "dark"; });
        // Two monitors; the foreground window sits on the second, whose panel takes 40 pixels.
        desktop_->set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
                                {{1920, 0, 3200, 1024}, {1920, 0, 3200, 984}, false}});
        platform::desktop::WindowInfo program;
        program.rect = {2000, 100, 2600, 500};
        program.mapped = true;
        // This window spans x 2000 to 2600, inside the second monitor's 1920 to 3200, so the
        // overlay has to follow it there and not stay on the primary monitor.
        desktop_->set_foreground(desktop_->put_program_window(program));
        platform::desktop::install_desktop(desktop_);
    }
    ~WaveOverlayWindowTest() override {
        // The desktop's clock captures this fixture, so the shared desktop must not stay installed
        // once the fixture is gone.
        platform::desktop::install_desktop(nullptr);
        testsupport::fresh_settings();
    }

    // Lets the animation run for a while.
    void run_ms(int ms) {
        // Pumps after each period so that the animation timer comes due step by step; a time that
        // is no multiple of the period is rounded up to the next one.
        for (int t = 0; t < ms; t += voice::kWaveAnimationPeriodMs) {
            now_ms_ += voice::kWaveAnimationPeriodMs;
            desktop_->pump();
        }
    }
    // A pointer message as the X11 desktop delivers it: client pixels packed in lParam.
    void pointer(platform::WindowHandle window, std::uint32_t message, int x, int y) {
        desktop_->post(window, message, 0, orvelui::wm::PointParam(x, y));
        desktop_->pump();
    }
    // The premultiplied colour of one pixel of the overlay's last frame.
    std::uint32_t pixel(platform::WindowHandle window, std::uint32_t x, std::uint32_t y) {
        const auto frame = desktop_->window_frame(window);
        // A window without a frame, or a point outside it, reads as 0 instead of indexing past the
        // pixels.
        if (!frame || x >= frame->width || y >= frame->height) return 0;
        return frame->pixels[std::size_t{y} * frame->width + x];
    }

    std::uint64_t now_ms_ = 1000;
    std::shared_ptr<HeadlessDesktop> desktop_;
    // Tests hold their window as a local, so it is destroyed before this overlay and the desktop,
    // both of which must outlive it.
    voice::WaveOverlay overlay_;
};

TEST_F(WaveOverlayWindowTest, ShowingPutsTheFaceAtTheBottomMiddleAndHidingTakesItOffTheScreen) {
    std::vector<int> faces;
    voice::WaveOverlayWindow window(*desktop_, overlay_, {}, [&](const voice::WaveFace& f) { faces.push_back(f.mode); });
    ASSERT_NE(window.handle(), 0u);
    overlay_.set_mode(voice::kOverlayBars);
    overlay_.set_text_visible(false);
    overlay_.show();  // only posts
    EXPECT_FALSE(desktop_->window_frame(window.handle()).has_value());
    desktop_->pump();

    const auto frame = desktop_->window_frame(window.handle());
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 78u);
    EXPECT_EQ(frame->height, 32u);
    const auto info = desktop_->window_info(window.handle());
    ASSERT_TRUE(info.has_value());
    // The monitor's middle is (1920 + 3200) / 2 = 2560, with half of the 78 pixel width on each
    // side; the bottom is the work area's 984, not the monitor's 1024, less the gap of 10.
    EXPECT_EQ(info->rect, (platform::desktop::Rect{2560 - 39, 984 - 32 - 10, 2560 + 39, 984 - 10}));
    EXPECT_TRUE(info->mapped);
    EXPECT_FALSE(info->cloaked);
    EXPECT_FALSE(info->click_through) << "a shown face takes clicks";

    overlay_.set_level(0.5f);  // the same face
    desktop_->pump();
    overlay_.set_mode(voice::kOverlayRecognising);
    desktop_->pump();
    overlay_.hide();
    desktop_->pump();
    EXPECT_FALSE(desktop_->window_info(window.handle())->mapped) << "off the screen, not only cloaked";
    overlay_.show();
    desktop_->pump();
    EXPECT_TRUE(desktop_->window_info(window.handle())->mapped);
    // Three calls: the first show, the mode change while shown, and the second show, which counts
    // although the mode is the same because the window was hidden. The level change adds none.
    EXPECT_EQ(faces, (std::vector<int>{voice::kOverlayBars, voice::kOverlayRecognising, voice::kOverlayRecognising}));
}

// With buttons a left click acts only where it began, a right click anywhere cancels. Without them
// a late left click does nothing.
TEST_F(WaveOverlayWindowTest, ButtonsTakeClicksAndHandTheirActionOn) {
    std::vector<voice::WaveAction> actions;
    voice::WaveOverlayWindow window(*desktop_, overlay_, [&](voice::WaveAction a) { actions.push_back(a); });
    const platform::WindowHandle w = window.handle();
    overlay_.set_mode(voice::kOverlayRecognising);
    overlay_.set_buttons_visible(true);
    overlay_.show();
    desktop_->pump();
    ASSERT_FALSE(desktop_->window_info(w)->click_through);
    ASSERT_EQ(desktop_->window_frame(w)->width, 142u);

    struct Click {
        std::uint32_t down, up;
        int down_x, up_x;
        std::optional<voice::WaveAction> action;
    };
    // Layout positions at scale 1: the cross lies 18 in from the left edge, the check 18 in from
    // the right edge of the 142 wide face, and the middle is on neither.
    constexpr int kCross = 18, kCheck = 142 - 18, kMiddle = 71;
    const Click clicks[] = {
        {wm::lbutton_down, wm::lbutton_up, kCross, kCheck, std::nullopt},
        {wm::lbutton_down, wm::lbutton_up, kCross, kCross, voice::WaveAction::cancel},
        {wm::lbutton_down, wm::lbutton_up, kCheck, kCheck, voice::WaveAction::confirm},
        {wm::lbutton_down, wm::lbutton_up, kMiddle, kMiddle, std::nullopt},
        {wm::rbutton_down, wm::rbutton_up, kMiddle, kMiddle, voice::WaveAction::cancel},
    };
    for (const Click& c : clicks) {
        actions.clear();
        pointer(w, c.down, c.down_x, 20);
        pointer(w, c.up, c.up_x, 20);
        ASSERT_LE(actions.size(), 1u);
        EXPECT_EQ(actions.empty() ? std::nullopt : std::optional(actions[0]), c.action) << c.down_x << "→" << c.up_x;
    }

    // A press that the buttons' leaving cut short does not act after they come back.
    actions.clear();
    pointer(w, wm::lbutton_down, kCheck, 20);
    overlay_.set_buttons_visible(false);
    // Pumped before the buttons return, since update() reads the overlay's state as it is then:
    // without this it would see only the face with buttons and never drop the press.
    desktop_->pump();
    pointer(w, wm::lbutton_up, kCheck, 20);
    overlay_.set_buttons_visible(true);
    desktop_->pump();
    // The buttons are back, but the press was forgotten when they left, so this release has
    // nothing to complete.
    pointer(w, wm::lbutton_up, kCheck, 20);
    EXPECT_TRUE(actions.empty());
}

// The face left after a streaming recording (its transcript, "正在识别…", without buttons) takes
// clicks: a right click cancels it, a left click does nothing; once hidden it takes none.
TEST_F(WaveOverlayWindowTest, TheFaceAfterARecordingCancelsOnARightClick) {
    std::vector<voice::WaveAction> actions;
    voice::WaveOverlayWindow window(*desktop_, overlay_, [&](voice::WaveAction a) { actions.push_back(a); });
    const platform::WindowHandle w = window.handle();
    overlay_.set_mode(voice::kOverlayBars);
    overlay_.set_text_visible(true);
    overlay_.set_text(u"正在识别…");
    overlay_.set_buttons_visible(false);
    overlay_.set_active(false);
    overlay_.show();
    desktop_->pump();
    ASSERT_EQ(desktop_->window_frame(w)->width, 420u);
    EXPECT_FALSE(desktop_->window_info(w)->click_through);
    pointer(w, wm::lbutton_down, 210, 50);
    pointer(w, wm::lbutton_up, 210, 50);
    EXPECT_TRUE(actions.empty());
    pointer(w, wm::rbutton_down, 210, 50);
    pointer(w, wm::rbutton_up, 210, 50);
    // The release is what cancels; the window has no case for the right press, so the pair gives
    // one action.
    EXPECT_EQ(actions, (std::vector<voice::WaveAction>{voice::WaveAction::cancel}));

    overlay_.hide();
    desktop_->pump();
    pointer(w, wm::rbutton_up, 210, 50);
    // Still the one action from before: a hidden window drops pointer messages before looking at
    // them.
    EXPECT_EQ(actions.size(), 1u);
}

// A change of the monitor scale while shown places and paints the face anew, and clicks are then
// read in layout units; the voice theme is taken at each show and kept until the next one.
TEST_F(WaveOverlayWindowTest, AScaleChangeRepaintsAndTheThemeWaitsForTheNextShow) {
    std::vector<voice::WaveAction> actions;
    voice::WaveOverlayWindow window(*desktop_, overlay_, [&](voice::WaveAction a) { actions.push_back(a); });
    const platform::WindowHandle w = window.handle();
    overlay_.set_mode(voice::kOverlayProcessing);
    overlay_.show();
    desktop_->pump();
    ASSERT_EQ(desktop_->window_frame(w)->width, 112u);
    // Taken at layout point (56, 3); at scale 2 the same point is pixel (112, 6), which the later
    // checks read.
    const std::uint32_t dark = pixel(w, 56, 3);

    desktop_->set_scale(2);
    run_ms(400);
    const auto frame = desktop_->window_frame(w);
    EXPECT_EQ(frame->width, 224u);
    EXPECT_EQ(frame->height, 80u);
    // The gap to the work area is in pixels and does not grow with the scale, so the bottom edge
    // stays where it was.
    EXPECT_EQ(desktop_->window_info(w)->rect.bottom, 984 - 10);
    EXPECT_EQ(pixel(w, 112, 6), dark);

    config::update_settings([](config::Settings& s) { s.appearance.theme_voice = "light"; });
    run_ms(400);
    EXPECT_EQ(pixel(w, 112, 6), dark) << "kept while shown";
    overlay_.set_buttons_visible(true);
    desktop_->pump();
    run_ms(100);
    EXPECT_EQ(pixel(w, 112, 6), dark) << "kept through a change of the face";
    // Pixel (36, 40) divided by the scale of 2 is layout point (18, 20), on the cross.
    pointer(w, wm::lbutton_down, 2 * 18, 40);
    pointer(w, wm::lbutton_up, 2 * 18, 40);
    EXPECT_EQ(actions, std::vector{voice::WaveAction::cancel});

    overlay_.hide();
    desktop_->pump();
    overlay_.show();
    desktop_->pump();
    run_ms(100);
    const std::uint32_t light = pixel(w, 112, 6);
    // Compares the lowest byte, one colour channel; the top byte is the opacity, and as the
    // colours are premultiplied the comparison means something only while that stays equal.
    EXPECT_GT(light & 0xFF, dark & 0xFF) << std::hex << light << " " << dark;
    EXPECT_EQ(light >> 24, dark >> 24) << "the same opacity";
}

}  // namespace
