/*
 * Runs the toolbar presenter on a headless desktop with an offscreen host window and checks what
 * it measures, places, labels, paints and hit-tests. The fixture writes a data folder with five
 * rules and installs the desktop before a test body runs. A test first writes settings through
 * Configure and then binds the window, which builds and places the bar. Later changes to the
 * settings, the rule files or the chooser flag show only after Rebuild, whereas SetInputState and
 * SetOpacity act at once.
 */
#include "ui/windows/toolbar_presenter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/desktop/headless_desktop.h"
#include "platform/utf16.h"
#include "platform/window_messages.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/test_support.h"
#include "ui/toolkit/visuals/window.h"
#include "ui/windows/companions.h"
#include "ui/windows/toolbar_visuals.h"

namespace floating_toolbar {
namespace {

using orvelui::PixelPoint;

int Alpha(std::uint32_t pixel) { return static_cast<int>(pixel >> 24); }

// A data folder with a rule catalogue of `rules` entries, the first one selected.
void WriteRules(const std::filesystem::path& data, int rules) {
    // Columns are separated by tabs, so entry 2 reads r2, Rule 2, R2, hanzi-rule-r2.tsv. The rule
    // button shows the short column and the chooser rows show the name.
    std::string catalogue = "# id\tname\tshort\tfile\n";
    for (int i = 1; i <= rules; ++i)
        catalogue += "r" + std::to_string(i) + "\tRule " + std::to_string(i) + "\tR" + std::to_string(i) + "\thanzi-rule-r" + std::to_string(i) + ".tsv\n";
    testsupport::write_file(data / "ipa" / "hanzi-rules.tsv", catalogue);
    // The selection is stored as a rule's id, so it must match the first column of the catalogue.
    testsupport::write_file(data / "ipa" / "rule-selection.txt", "r1\n");
}

// Members are destroyed in reverse order of declaration: the presenter goes first, while the
// companions and the window it refers to still exist. Keep it declared last.
class ToolbarPresenterTest : public testsupport::GlobalStateTest {
protected:
    ToolbarPresenterTest() {
        platform::desktop::install_desktop(desktop);  // one 1920 × 1080 monitor at scale 1
        testsupport::fresh_settings({data.path()});
        WriteRules(data.path(), 5);
        // A top edge of 900 on the 1080-pixel monitor leaves the chooser space to open upwards
        // without the work area pushing the window.
        window.SetBounds({500, 900}, {1, 1});
    }
    ~ToolbarPresenterTest() override {
        // Unbinds while the window and the desktop are still in place; the members are destroyed
        // only after this body. Installing null then keeps this desktop from reaching the next
        // test.
        presenter.Bind(nullptr);
        platform::desktop::install_desktop(nullptr);
    }

    // Only writes the settings; a presenter already bound keeps its old look until the next Bind
    // or Rebuild. The fixed dark theme keeps the colours the same from run to run.
    void Configure(double scale, int font, bool shadow = true) {
        settings([&](config::Settings& s) {
            s.general.floating_toolbar_scale = scale;
            s.general.floating_toolbar_font_size = font;
            s.general.floating_toolbar_shadow = shadow;
            s.appearance.theme_ftb = "dark";
        });
    }
    // Reads the pixel in the middle of the rectangle. Dips serve as pixel coordinates here, which
    // holds only because the monitor's scale is 1. With nothing presented the result is 0, which
    // reads as fully transparent.
    std::uint32_t Pixel(const orvelui::RectF& dips) {
        const auto& surface = window.Offscreen().Presented();
        if (!surface) return 0;
        return surface->PixelAt(static_cast<std::uint32_t>(dips.x + dips.width / 2),
                                static_cast<std::uint32_t>(dips.y + dips.height / 2));
    }

    testsupport::TempDir data;
    windows::OffscreenCandidateWindow window;
    std::shared_ptr<platform::desktop::HeadlessDesktop> desktop =
        std::make_shared<platform::desktop::HeadlessDesktop>();
    windows::Companions companions{std::filesystem::path{}};
    ToolbarPresenter presenter{companions};
};

TEST_F(ToolbarPresenterTest, BarSizeFollowsTheContentScale) {
    struct Case {
        double scale;
        int font;
        float bar;
    };
    // The heights follow 35 × scale × font / 24: 0.75 with font 16 gives 26.25 × 2/3 = 17.5, and
    // 1.5 with font 28 gives 52.5 × 7/6 = 61.25.
    for (const Case& c : {Case{1.0, 24, 35}, Case{0.75, 16, 17.5F}, Case{1.5, 28, 61.25F}}) {
        Configure(c.scale, c.font);
        ASSERT_TRUE(presenter.Bind(&window));
        // The card holds the bar alone while the chooser is closed.
        EXPECT_FLOAT_EQ(presenter.CardBounds().height, c.bar) << c.scale;
        EXPECT_FLOAT_EQ(presenter.DragArea().height, c.bar);
    }
}

TEST_F(ToolbarPresenterTest, LabelsFromTheInputStateAndTheRules) {
    Configure(1.0, 24);
    ASSERT_TRUE(presenter.Bind(&window));
    EXPECT_EQ(presenter.Labels(), (std::vector<std::u16string>{u"IPA", u"R1 ▴", u"设"}));
    ToolbarInputState caps;
    // With caps lock on, ipa_mode alone decides the first label: 0 gives 汉字, 1 gives IPA.
    caps.caps_lock = 1;
    presenter.SetInputState(caps);
    EXPECT_EQ(presenter.Labels().at(0), u"汉字");
    caps.ipa_mode = 1;
    presenter.SetInputState(caps);
    EXPECT_EQ(presenter.Labels().at(0), u"IPA");

    // An id that the catalogue lacks selects no rule, so the rule button shows a prompt instead of
    // a short name. Rebuild reads the file again.
    testsupport::write_file(data / "ipa" / "rule-selection.txt", "nothing-like-it\n");
    presenter.SetChooserOpen(true);
    presenter.Rebuild();
    const auto labels = presenter.Labels();
    EXPECT_EQ(labels.at(1), u"选择转写 ▾");
    // The bar's three labels come first, then the five rules, so index 3 is the first chooser
    // entry.
    EXPECT_EQ(labels.size(), 3u + 5u);
    EXPECT_EQ(labels.at(3), u"  Rule 1");
}

TEST_F(ToolbarPresenterTest, TheChooserRaisesTheWindowAndTheBarStaysPut) {
    Configure(1.0, 24);
    ASSERT_TRUE(presenter.Bind(&window));
    const auto closed = window.ScreenRect().value();
    presenter.SetChooserOpen(true);
    presenter.Rebuild();
    // Two rules share a row, so five rules need three rows, 90 in all.
    EXPECT_FLOAT_EQ(presenter.ChooserHeight(), 90.0F) << "rows of 2, 2 and 1";
    const auto open = window.ScreenRect().value();
    EXPECT_EQ(open.top, closed.top - 90);
    EXPECT_EQ(open.bottom, closed.bottom) << "the bar's edge stays where it was";
    presenter.SetChooserOpen(false);
    presenter.Rebuild();
    // Closing must give back the exact rectangle, or the bar would drift a little with each
    // opening.
    EXPECT_EQ(window.ScreenRect().value(), closed);
}

TEST_F(ToolbarPresenterTest, ShadowOffKeepsTheCardInPlace) {
    Configure(1.0, 24, true);
    ASSERT_TRUE(presenter.Bind(&window));
    const auto with = window.ScreenRect().value();
    // Taken while the shadow is still on, because the insets depend on that setting.
    const auto card_with = presenter.CardInsets(with.right - with.left, with.bottom - with.top, 1);
    Configure(1.0, 24, false);
    presenter.Rebuild();
    const auto without = window.ScreenRect().value();
    const auto card_without = presenter.CardInsets(without.right - without.left, without.bottom - without.top, 1);
    EXPECT_LT(without.right - without.left, with.right - with.left);
    // The window's edge plus the card's inset is the card's place on the screen. The window
    // shrinks without the shadow, so its own edges must move for this sum to stay equal.
    EXPECT_EQ(without.left + card_without.left, with.left + card_with.left);
    EXPECT_EQ(without.top + card_without.top, with.top + card_with.top);
}

TEST_F(ToolbarPresenterTest, OpacityGoesThroughOneLayer) {
    Configure(1.0, 24);
    ASSERT_TRUE(presenter.Bind(&window));
    const orvelui::RectF card = presenter.CardBounds();
    const int opaque = Alpha(Pixel(card));
    EXPECT_EQ(opaque, 255);
    // Held by reference, so the lambda below reads the newest picture after each change of
    // opacity, while `full` keeps a copy of the first alphas.
    const auto& surface = window.Offscreen().Presented();
    ASSERT_TRUE(surface);
    const auto alphas = [&] {
        std::vector<int> out;
        for (std::uint32_t y = 0; y < surface->Size().height; ++y)
            for (std::uint32_t x = 0; x < surface->Size().width; ++x) out.push_back(Alpha(surface->PixelAt(x, y)));
        return out;
    };
    const std::vector<int> full = alphas();
    presenter.SetOpacity(0.5F);
    EXPECT_NEAR(Alpha(Pixel(card)), 128, 2);
    // One layer: labels over the card fade with it, never drawn half over a half-faded card.
    const std::vector<int> half = alphas();
    ASSERT_EQ(half.size(), full.size());
    int off = 0;
    // With one layer an alpha of 255 becomes about 128, within 2 of 255 / 2 = 127. Text faded
    // separately over a faded card would reach about 191 (0.5 + 0.5 × 0.5) and be counted.
    for (std::size_t i = 0; i < full.size(); ++i) off += std::abs(half[i] - full[i] / 2) > 2;
    EXPECT_EQ(off, 0);
    presenter.SetOpacity(0);
    int drawn = 0;
    for (std::uint32_t y = 0; y < surface->Size().height; y += 3)
        for (std::uint32_t x = 0; x < surface->Size().width; x += 3) drawn += surface->PixelAt(x, y) != 0;
    EXPECT_EQ(drawn, 0) << "opacity 0 draws nothing";
    // Values above 1 are clamped to 1.
    presenter.SetOpacity(7);
    EXPECT_FLOAT_EQ(presenter.Opacity(), 1.0F);
}

TEST_F(ToolbarPresenterTest, APressInTheDragAreaNeverPressesAButton) {
    Configure(1.0, 24);
    ASSERT_TRUE(presenter.Bind(&window));
    const orvelui::RectF drag = presenter.DragArea();
    ASSERT_GT(drag.width, 0);
    const PixelPoint grip{static_cast<int>(drag.x + drag.width / 2), static_cast<int>(drag.y + drag.height / 2)};
    // One pixel in from the window's left edge, level with the bar: outside the card, yet still
    // part of the drag area.
    const PixelPoint shadow_room{1, static_cast<int>(drag.y + 1)};
    const PixelPoint button{static_cast<int>(drag.x + drag.width + 30), grip.y};
    EXPECT_TRUE(presenter.IsInDragArea(grip));
    EXPECT_TRUE(presenter.IsInDragArea(shadow_room));
    EXPECT_FALSE(presenter.IsInDragArea(button));

    const auto press = [&](PixelPoint p) {
        // The position is packed as in Windows mouse messages, y in the high 16 bits and x in the
        // low: (12, 20) becomes 20 × 65536 + 12 = 1310732.
        presenter.HandleMessage(platform::wm::mouse_move, 0, (p.y << 16) | p.x);
        presenter.HandleMessage(platform::wm::lbutton_down, 1, (p.y << 16) | p.x);
        const auto* pressed = dynamic_cast<ToolbarIconButton*>(presenter.ToolkitWindow()->Pressed());
        return pressed != nullptr && pressed->Pressed();
    };
    EXPECT_FALSE(press(grip));
    EXPECT_FALSE(press(shadow_room));
    // No release is ever sent, so the button, which stays pressed, has to come last.
    EXPECT_TRUE(press(button));
}

}  // namespace
}  // namespace floating_toolbar
