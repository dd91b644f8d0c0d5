/*
 * Checks the sizes, clicks, hover reports and drawn pixels of menu rows. Size tests call the
 * measuring methods with a given space and compare plain numbers. Pointer tests attach an item to
 * a recording window, measure and arrange it, then feed the handlers by hand and look at their
 * return values, the item's state and the callbacks. Drawing tests render into an offscreen canvas
 * between Begin and End and read single pixels afterwards. The handlers test against the arranged
 * bounds, so the layout calls come before any pointer or drawing call.
 */
#include "ui/toolkit/visuals/menu_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/offscreen_canvas.h"
#include "tests/support/visual_fixture.h"

namespace orvelui {
namespace {

using testsupport::OffscreenCanvas;

// The casts drop fractions, so callers pass whole numbers to hit the exact pixel they name.
PixelPoint At(float x, float y) { return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}; }

TEST(MenuFlyoutItem, PlainItemsTakeTheMenuWidthUpTo220) {
    struct Case {
        bool submenu;
        float available, width;
    };
    // The offered width is used between a floor and a cap: 300 is cut to 220 and 150 stays 150. An
    // offer of 50 is raised to 88, or to 104 for a submenu item, which needs 16 more.
    const Case cases[] = {{false, 300, 220}, {false, 50, 88}, {true, 50, 104}, {false, 150, 150}};
    for (const Case& c : cases) {
        auto item = std::make_shared<MenuFlyoutItem>(u"Settings", c.submenu);
        const SizeF size = item->MeasureOverride({c.available, 100});
        EXPECT_FLOAT_EQ(size.width, c.width) << c.available << " " << c.submenu;
        EXPECT_FLOAT_EQ(size.height, 24);
        EXPECT_FLOAT_EQ(item->Measure({c.available, 100}).height, 24) << "explicit height";
    }
}

TEST(MenuFlyoutItem, RichItemsMakeRoomForSwitchAndText) {
    struct Case {
        float text;
        bool toggle;
        float available, width;
    };
    // The text gets 42 of surroundings and a switch adds 40: 150 + 42 = 192 without it and 232
    // with it. A text of 60 comes to 102 and is raised to 184. Space of 200 cuts 232 to 200, while
    // 1 and 0 count as no limit given, so those widths stay uncut.
    const Case cases[] = {{60, false, 300, 184}, {150, true, 300, 232}, {150, true, 200, 200}, {150, true, 1, 232},
                          {150, false, 0, 192}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(MenuFlyoutItem::RichWidth(c.text, c.toggle, c.available), c.width) << c.text << " " << c.available;

    auto item = std::make_shared<MenuFlyoutItem>(u"Dark mode", false);
    item->SetShowsToggle(true);
    // Without the explicit height of 24 that the plain item reports, Measure can return the rich
    // height of 36.
    item->ClearHeight();
    const SizeF size = item->Measure({400, 100});
    EXPECT_FLOAT_EQ(size.width, MenuFlyoutItem::RichWidth(item->MeasureText(), true, 400));
    EXPECT_FLOAT_EQ(size.height, 36);
    EXPECT_GT(item->MeasureText(), 0);
}

TEST(MenuFlyoutItem, IconsTakeTheTextColour) {
    const std::string markup = R"(<svg fill="currentColor" stroke="currentColor"><g color="currentColor"/></svg>)";
    EXPECT_EQ(MenuFlyoutItem::RecolorSvg(markup, {233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 1}),
              R"(<svg fill="#E9E8E8" stroke="#E9E8E8"><g color="#E9E8E8"/></svg>)");
    // Two placeholders back to back leave no character between them, so this shows that the search
    // resumes directly after each replacement.
    EXPECT_EQ(MenuFlyoutItem::RecolorSvg("currentColorcurrentColor", {1, 0, 0, 1}), "#FF0000#FF0000");
    EXPECT_EQ(MenuFlyoutItem::RecolorSvg("none", {1, 0, 0, 1}), "none");

    // Drawn in the colour, and again in a new one after SetColors.
    OffscreenCanvas canvas(200, 40);
    // The empty text leaves the icon as the only thing to draw, so no glyph can touch the sampled
    // pixel.
    auto item = std::make_shared<MenuFlyoutItem>(u"", false);
    item->SetIconSvg(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 18 18"><rect width="18" height="18" fill="currentColor"/></svg>)");
    // One item serves both passes. If the markup recoloured for red were still used after
    // SetColors, the second pass would read red instead of blue.
    for (const ColorF colour : {ColorF{1, 0, 0, 1}, ColorF{0, 0, 1, 1}}) {
        ASSERT_TRUE(canvas.Begin());
        item->SetColors(colour, {0, 0, 0, 0});
        item->Measure({200, 40});
        item->Arrange({0, 0, 200, 36});
        item->Render(canvas.renderer);
        canvas.End();
        // Pixels compare as alpha, red, green, blue from the top byte down: 0xFFFF0000, then
        // 0xFF0000FF. Green is left out because it is 0 in both colours.
        const std::uint32_t expected = 0xFF000000u | static_cast<std::uint32_t>(colour.r * 255) << 16 |
                                       static_cast<std::uint32_t>(colour.b * 255);
        EXPECT_EQ(canvas.Pixel(8 + 9, 18), expected) << "icon at x 8, centred";
    }
}

// A release clicks a plain item anywhere, but a switch item only on its track, and a submenu item
// not at all. Without a callback the switch does not flip either. Both handlers still return true
// in every one of these cases, so a press that does nothing is nevertheless consumed.
TEST(MenuFlyoutItem, ClicksOnSwitchItemsActOnlyOnTheSwitch) {
    struct Case {
        const char* name;
        bool toggle, submenu, has_click;
        float x;  // of the release, in a 200-wide item
        bool checked;
        int clicks;
    };
    // The track lies from x 160 to 192.
    const Case cases[] = {
        {"text of a switch item", true, false, true, 40, false, 0},
        {"switch", true, false, true, 170, true, 1},
        {"switch without a callback", true, false, false, 170, false, 0},
        {"plain item", false, false, true, 40, false, 1},
        {"submenu item", false, true, true, 40, false, 0},
    };
    for (const Case& c : cases) {
        // Declared before the item, so the window is still alive when the item is destroyed.
        testsupport::RecordingWindow window;
        auto item = std::make_shared<MenuFlyoutItem>(u"Item", c.submenu);
        item->AttachWindow(&window);
        item->SetShowsToggle(c.toggle);
        int clicks = 0;
        bool checked_when_clicked = false;
        // The callback captures the item by reference. A copied shared_ptr stored inside the
        // item's own callback would keep the item alive for good.
        if (c.has_click)
            item->SetOnClick([&] {
                ++clicks;
                checked_when_clicked = item->IsChecked();
            });
        item->Measure({200, 100});
        item->Arrange({0, 0, 200, 24});
        EXPECT_TRUE(item->OnPointerPressed(At(c.x, 12), 1)) << c.name;
        EXPECT_TRUE(item->OnPointerReleased(At(c.x, 12), 0)) << c.name;
        EXPECT_EQ(item->IsChecked(), c.checked) << c.name;
        EXPECT_EQ(clicks, c.clicks) << c.name;
        if (c.clicks > 0 && c.toggle) {
            EXPECT_TRUE(checked_when_clicked) << "flipped before the callback";
        }
        // The first release ended the press, so a second one at the same spot has nothing to
        // finish and is not handled.
        EXPECT_FALSE(item->OnPointerReleased(At(c.x, 12), 0)) << c.name << ": no press left";
    }
}

TEST(MenuFlyoutItem, PressOutsideOrReleaseOutsideDoesNotClick) {
    testsupport::RecordingWindow window;
    auto item = std::make_shared<MenuFlyoutItem>(u"Item", false);
    item->AttachWindow(&window);
    int clicks = 0;
    item->SetOnClick([&] { ++clicks; });
    item->Measure({200, 100});
    item->Arrange({0, 0, 200, 24});
    // The item is 24 high, so y 40 is outside. The refused press leaves no pressed state, and the
    // release inside that follows is refused too.
    EXPECT_FALSE(item->OnPointerPressed(At(10, 40), 1));
    EXPECT_FALSE(item->OnPointerReleased(At(10, 12), 0));
    EXPECT_TRUE(item->OnPointerPressed(At(10, 12), 1));
    // A release outside still ends the press and returns true, but it does not count as a click.
    EXPECT_TRUE(item->OnPointerReleased(At(10, 40), 0));
    EXPECT_EQ(clicks, 0);

    auto detached = std::make_shared<MenuFlyoutItem>(u"Item", false);
    EXPECT_FALSE(detached->OnPointerPressed(At(1, 1), 1)) << "no window";
}

TEST(MenuFlyoutItem, HoverMovesFromOneItemToTheNext) {
    testsupport::RecordingWindow window;
    std::vector<std::pair<int, bool>> changes;
    std::shared_ptr<MenuFlyoutItem> items[2];
    for (int i = 0; i < 2; ++i) {
        items[i] = std::make_shared<MenuFlyoutItem>(u"Item", false);
        items[i]->AttachWindow(&window);
        // The index is captured by value because i changes with the loop, while the list is shared
        // by reference so that both items write into one ordered record.
        items[i]->SetOnHoverChanged([&changes, i](bool hovered) { changes.emplace_back(i, hovered); });
        items[i]->Measure({100, 24});
        // The items are stacked at y 0 to 24 and 24 to 48, so y 10 hits the first and y 30 the
        // second.
        items[i]->Arrange({0, 24.0f * i, 100, 24});
    }
    EXPECT_TRUE(items[0]->OnPointerMoved(At(10, 10), 0));
    // A second move within the same item must add no entry; only a real change of hover is
    // reported.
    EXPECT_TRUE(items[0]->OnPointerMoved(At(12, 10), 0));
    items[0]->OnPointerExited();
    EXPECT_TRUE(items[1]->OnPointerMoved(At(10, 30), 0));
    const std::vector<std::pair<int, bool>> expected{{0, true}, {0, false}, {1, true}};
    EXPECT_EQ(changes, expected);
}

TEST(MenuSeparator, ThinLineInsideItsWidth) {
    auto separator = std::make_shared<MenuSeparator>();
    const SizeF size = separator->Measure({100, 50});
    EXPECT_FLOAT_EQ(size.width, 100);
    EXPECT_FLOAT_EQ(size.height, 7);
    // Called directly to see the separator's own limits: 10 is raised to 72 and 500 is cut to 220,
    // while the 100 above lies between them.
    EXPECT_FLOAT_EQ(separator->MeasureOverride({10, 50}).width, 72);
    EXPECT_FLOAT_EQ(separator->MeasureOverride({500, 50}).width, 220);

    OffscreenCanvas canvas(100, 8);
    ASSERT_TRUE(canvas.Begin());
    // An opaque colour replaces the mostly transparent default, so the pixels can be compared
    // exactly.
    separator->SetColor({1, 0, 0, 1});
    separator->Measure({100, 50});
    separator->Arrange({0, 0, 100, 7});
    separator->Render(canvas.renderer);
    canvas.End();
    // The line is inset by 5 on both sides: in a width of 100 it covers x 5 to 94 in row 3, with
    // row 2 above it empty.
    EXPECT_EQ(canvas.Pixel(4, 3), 0u);
    EXPECT_EQ(canvas.Pixel(5, 3), 0xFFFF0000u);
    EXPECT_EQ(canvas.Pixel(94, 3), 0xFFFF0000u);
    EXPECT_EQ(canvas.Pixel(95, 3), 0u);
    EXPECT_EQ(canvas.Pixel(50, 2), 0u);
}

}  // namespace
}  // namespace orvelui
