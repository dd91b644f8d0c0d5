#include "ui/windows/caret_state_indicator.h"

#include <gtest/gtest.h>

#include "platform/desktop/headless_desktop.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/test_support.h"
#include "ui/windows/caret_state_layout.h"

namespace caret_state {
namespace {

class CaretIndicatorTest : public testsupport::GlobalStateTest {
protected:
    CaretIndicatorTest() {
        platform::desktop::install_desktop(desktop);  // one 1920 × 1080 monitor at scale 1
        testsupport::fresh_settings({data.path()});
    }
    ~CaretIndicatorTest() override { platform::desktop::install_desktop(nullptr); }

    Global::CaretIndicatorMessage Message(std::u16string text, char16_t mark = 0) {
        Global::CaretIndicatorMessage m;
        m.text = std::move(text);
        m.mark = mark;
        return m;
    }
    int Alpha(std::uint32_t x, std::uint32_t y) {
        const auto& surface = window.Offscreen().Presented();
        return surface ? static_cast<int>(surface->PixelAt(x, y) >> 24) : -1;
    }

    testsupport::TempDir data;
    windows::OffscreenCandidateWindow window;
    std::shared_ptr<platform::desktop::HeadlessDesktop> desktop =
        std::make_shared<platform::desktop::HeadlessDesktop>();
    CaretIndicator indicator{window};
};

TEST_F(CaretIndicatorTest, ShowsBesideTheCaretAtItsAlphaAndHidesOnItsTimer) {
    ASSERT_TRUE(indicator.Show(Message(u"中"), {500, 500}, false));
    EXPECT_EQ(window.ScreenRect().value(), (orvelui::PixelRect{464, 440, 494, 470}));
    EXPECT_FALSE(window.Cloaked().value());
    EXPECT_EQ(Alpha(15, 15), 245) << "drawn at the layered window's constant alpha";
    EXPECT_EQ(window.Offscreen().TimerPeriod(kHideTimer), kShownMs);

    EXPECT_TRUE(indicator.Move({600, 500}, false));
    EXPECT_EQ(window.ScreenRect().value().left, 564);
    EXPECT_FALSE(indicator.HandleTimer(kHideTimer + 1));
    EXPECT_TRUE(indicator.HandleTimer(kHideTimer));
    EXPECT_TRUE(window.Cloaked().value());
    EXPECT_FALSE(window.Offscreen().TimerPeriod(kHideTimer));
    EXPECT_FALSE(indicator.Move({600, 500}, false)) << "a move after the time is up does nothing";
}

TEST_F(CaretIndicatorTest, SizesWithASideCharacterAndRefusesWhatCannotShow) {
    ASSERT_TRUE(indicator.Show(Message(u"，。", u'中'), {500, 500}, false));
    const auto r = window.ScreenRect().value();
    EXPECT_EQ(r.right - r.left, 94);
    EXPECT_EQ(r.bottom - r.top, 30);

    EXPECT_FALSE(indicator.Show(Message(u""), {500, 500}, false));
    desktop->set_monitors({{.bounds = {0, 0, 100, 40}, .work_area = {0, 0, 100, 40}, .primary = true}});
    EXPECT_FALSE(indicator.Show(Message(u"英"), {50, 20}, false)) << "fits neither above nor below";
    EXPECT_TRUE(window.Cloaked().value());
}

}  // namespace
}  // namespace caret_state
