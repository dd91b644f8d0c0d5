#include "ui/windows/floating_toolbar.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "platform/desktop/headless_desktop.h"
#include "tests/support/log_capture.h"

namespace floating_toolbar {
namespace {

TEST(FloatingToolbarTest, ADragHalfOffTheRightEdgeEndsWithTheCardAtTheWorkArea) {
    config::reset_for_testing();
    const auto desktop = std::make_shared<platform::desktop::HeadlessDesktop>();
    platform::desktop::install_desktop(desktop);
    desktop->set_monitors({{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true}});
    const auto toolbar = desktop->create_window({.class_name = "tarnwickime_windows", .rect = {1800, 900, 2200, 1000}},
                                                [](auto, auto, auto, auto) -> std::intptr_t { return 0; });
    ASSERT_NE(toolbar, 0u);
    const monitors::Insets insets{15, 13, 31, 20};
    testsupport::LogCapture log;
    EXPECT_TRUE(ClampAfterDrag(toolbar, insets));
    const monitors::Rect now = desktop->window_info(toolbar)->rect;
    EXPECT_EQ(now.right - insets.right, 1920) << "the card, not the shadow room, ends at the edge";
    EXPECT_EQ(now.top, 900);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ftb drag clamped from (1800,900) to (1551,900) work=(0,0)-(1920,1040)"});
    EXPECT_FALSE(ClampAfterDrag(toolbar, insets)) << "on the work area it stays";
    desktop->destroy_window(toolbar);
    platform::desktop::install_desktop(nullptr);
}

}  // namespace
}  // namespace floating_toolbar
