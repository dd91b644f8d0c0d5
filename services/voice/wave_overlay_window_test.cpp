#include "services/voice/wave_overlay_window.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/desktop/headless_desktop.h"

namespace {

using platform::desktop::HeadlessDesktop;

class WaveOverlayWindowTest : public ::testing::Test {
protected:
    WaveOverlayWindowTest() : desktop_(std::make_shared<HeadlessDesktop>()) {
        // Two monitors; the foreground window sits on the second, whose panel takes 40 pixels.
        desktop_->set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
                                {{1920, 0, 3200, 1024}, {1920, 0, 3200, 984}, false}});
        platform::desktop::WindowInfo program;
        program.rect = {2000, 100, 2600, 500};
        program.mapped = true;
        desktop_->set_foreground(desktop_->put_program_window(program));
        platform::desktop::install_desktop(desktop_);
    }
    ~WaveOverlayWindowTest() override { platform::desktop::install_desktop(nullptr); }

    std::shared_ptr<HeadlessDesktop> desktop_;
    voice::WaveOverlay overlay_;
};

TEST_F(WaveOverlayWindowTest, ShowingPutsTheFaceAtTheBottomMiddleAndHidingCloaks) {
    voice::WaveOverlayWindow window(*desktop_, overlay_);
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
    EXPECT_EQ(info->rect, (platform::desktop::Rect{2560 - 39, 984 - 32 - 10, 2560 + 39, 984 - 10}));
    EXPECT_TRUE(info->mapped);
    EXPECT_FALSE(info->cloaked);

    overlay_.hide();
    desktop_->pump();
    EXPECT_TRUE(desktop_->window_info(window.handle())->cloaked);
}

}  // namespace
