/*
 * Drives the indicator against an offscreen window and a headless desktop, then reads back the
 * window rectangle, the presented pixels, the hide timer and the stacking state. Every test puts
 * the box up through Show; some then move it or end it. No test waits for real time, because
 * HandleTimer is called directly with the timer's id. The expected rectangles follow from the
 * placement arithmetic at scale 1, where one DIP is one pixel. The indicator reads the fixture's
 * skin counter through a callback, so a test decides when the colours are resolved anew.
 */
#include "ui/windows/caret_state_indicator.h"

#include <gtest/gtest.h>

#include "platform/desktop/headless_desktop.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/skin_fixture.h"
#include "tests/support/test_support.h"
#include "ui/windows/caret_state_layout.h"

namespace caret_state {
namespace {

class CaretIndicatorTest : public testsupport::GlobalStateTest {
protected:
    CaretIndicatorTest() {
        platform::desktop::install_desktop(desktop);  // one 1920 × 1080 monitor at scale 1
        testsupport::fresh_settings({data.path()});
        // As the window host makes it: hidden, and never cloaked.
        window.SetCloaked(false);
        window.Hide();
    }
    ~CaretIndicatorTest() override { platform::desktop::install_desktop(nullptr); }

    Global::CaretIndicatorMessage Message(std::u16string text, char16_t mark = 0) {
        Global::CaretIndicatorMessage m;
        m.text = std::move(text);
        m.mark = mark;
        return m;
    }
    // The top byte of the presented pixel, or -1 when nothing has been presented. No real alpha is
    // negative, so a missing surface fails the comparison instead of being dereferenced.
    int Alpha(std::uint32_t x, std::uint32_t y) {
        const auto& surface = window.Offscreen().Presented();
        return surface ? static_cast<int>(surface->PixelAt(x, y) >> 24) : -1;
    }

    testsupport::TempDir data;
    windows::OffscreenCandidateWindow window;
    std::shared_ptr<platform::desktop::HeadlessDesktop> desktop =
        std::make_shared<platform::desktop::HeadlessDesktop>();
    std::uint64_t skin_generation = 0;
    // Declared last because it refers to `window` and its callback reads `skin_generation`: both
    // are built before it and destroyed after it.
    CaretIndicator indicator{window, [this] { return skin_generation; }};
};

TEST_F(CaretIndicatorTest, ShowsBesideTheCaretAtItsAlphaAndHidesOnItsTimer) {
    ASSERT_TRUE(indicator.Show(Message(u"中"), {500, 500}, false));
    // Left is 500 - 6 (gap) - 30 (width) = 464, and top is 500 - 24 (line allowance) - 6 - 30 =
    // 440.
    EXPECT_EQ(window.ScreenRect().value(), (orvelui::PixelRect{464, 440, 494, 470}));
    EXPECT_TRUE(window.Visible());
    EXPECT_FALSE(window.Cloaked().value());
    EXPECT_EQ(Alpha(15, 15), 245) << "drawn at the layered window's constant alpha";
    EXPECT_EQ(window.Offscreen().TimerPeriod(kHideTimer), kShownMs);

    EXPECT_TRUE(indicator.Move({600, 500}, false));
    EXPECT_EQ(window.ScreenRect().value().left, 564);
    // Another timer's id must be refused without ending the display; only the indicator's own id
    // takes the box down.
    EXPECT_FALSE(indicator.HandleTimer(kHideTimer + 1));
    EXPECT_TRUE(indicator.HandleTimer(kHideTimer));
    EXPECT_FALSE(window.Visible()) << "taken off the screen, where no compositing manager keeps it";
    EXPECT_FALSE(window.Offscreen().TimerPeriod(kHideTimer));
    EXPECT_FALSE(indicator.Move({600, 500}, false)) << "a move after the time is up does nothing";
}

TEST_F(CaretIndicatorTest, SizesWithASideCharacterAndRefusesWhatCannotShow) {
    ASSERT_TRUE(indicator.Show(Message(u"，。", u'中'), {500, 500}, false));
    const auto r = window.ScreenRect().value();
    // 64 for the text part plus a cell of 30 for the side character.
    EXPECT_EQ(r.right - r.left, 94);
    EXPECT_EQ(r.bottom - r.top, 30);

    EXPECT_FALSE(indicator.Show(Message(u""), {500, 500}, false));
    // In a work area 40 high, a box of 30 can start at 10 at the lowest. The caret at 20 gives a
    // top of -40 above and 26 below, so both sides are refused.
    desktop->set_monitors({{.bounds = {0, 0, 100, 40}, .work_area = {0, 0, 100, 40}, .primary = true}});
    EXPECT_FALSE(indicator.Show(Message(u"英"), {50, 20}, false)) << "fits neither above nor below";
    // The first Show had put the box on the screen, so this also checks that a refused Show leaves
    // no old box standing.
    EXPECT_FALSE(window.Visible());
}

// Placed and drawn again, the indicator goes on top of the other windows, kept above other
// programs' windows only while the window host pins the windows.
TEST_F(CaretIndicatorTest, KeptAboveOtherProgramsOnlyWhenPinned) {
    ASSERT_TRUE(indicator.Show(Message(u"中"), {500, 500}, true));
    EXPECT_TRUE(window.Topmost());
    EXPECT_TRUE(indicator.Move({600, 500}, false));
    EXPECT_FALSE(window.Topmost());
    EXPECT_TRUE(indicator.Move({600, 500}, true));
    EXPECT_TRUE(window.Topmost());
    // One raise for the Show and one for each Move, pinned or not.
    EXPECT_EQ(window.Raises(), 3);
}

// With no monitor to ask, the box keeps inside the system's work area.
TEST_F(CaretIndicatorTest, WithoutAMonitorTheSystemWorkAreaHoldsTheBox) {
    desktop->set_monitors({});
    desktop->set_work_area(platform::desktop::Rect{100, 100, 1280, 800});
    // The left edge works out as 110 - 6 - 30 = 74, which is outside the area that starts at 100.
    ASSERT_TRUE(indicator.Show(Message(u"中"), {110, 500}, false));
    EXPECT_EQ(window.ScreenRect().value(), (orvelui::PixelRect{100, 440, 130, 470})) << "pushed right onto it";
}

// A skin refresh makes the indicator take its skin's colours anew, though the settings are the
// same; without one it keeps the colours it resolved.
TEST_F(CaretIndicatorTest, ASkinRefreshTakesTheSkinsNewColours) {
    const auto skin_surface = [&](const std::string& colour) {
        testsupport::SkinText skin{.id = "own"};
        skin.tail = "[candidate.dark]\nsurface = \"" + colour + "\"\n";
        testsupport::write_skin(data.path() / "skins", "own", skin.text());
    };
    // The dark candidate theme makes the `[candidate.dark]` section written above the one in
    // force.
    settings([](config::Settings& s) {
        s.appearance.candidate_skin = "own";
        s.appearance.theme_cand = "dark";
    });
    // The fill inside the frame, as 0xRRGGBB of its strongest channels.
    const auto fill = [&] {
        const std::uint32_t p = window.Offscreen().Presented()->PixelAt(3, 3);
        // The threshold allows for channels that blending leaves a little below full: 0xF5 still
        // counts as full red. Blue is not looked at.
        return (((p >> 16) & 0xFF) > 0xC0 ? 0xFF0000u : 0u) | (((p >> 8) & 0xFF) > 0xC0 ? 0x00FF00u : 0u);
    };
    skin_surface("#FF0000");
    ASSERT_TRUE(indicator.Show(Message(u"中"), {500, 500}, false));
    EXPECT_EQ(fill(), 0xFF0000u);
    skin_surface("#00FF00");
    ASSERT_TRUE(indicator.Show(Message(u"中"), {500, 500}, false));
    EXPECT_EQ(fill(), 0xFF0000u) << "no refresh: the colours are kept";
    // The counter goes from 0 to 1, the only input that differs from the Show before it.
    ++skin_generation;
    ASSERT_TRUE(indicator.Show(Message(u"中"), {500, 500}, false));
    EXPECT_EQ(fill(), 0x00FF00u);
}

}  // namespace
}  // namespace caret_state
