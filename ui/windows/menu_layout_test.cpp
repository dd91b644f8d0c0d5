/*
 * Checks the layout functions with fixed numbers, without a window or a real monitor. Most tests
 * run a table of rectangles or clicks and compare the results with worked-out values, so the edge
 * cases pin down how sizes round and which side of a boundary counts as inside. The metrics helper
 * takes the place of a monitor query.
 */
#include "ui/windows/menu_layout.h"

#include <gtest/gtest.h>

namespace windows {
namespace {

// The two middle values are half the work area in DIPs: 3840 × 2080 px at scale 2 give 960 × 520.
monitors::MonitorMetrics metrics(float scale, monitors::Rect work) {
    return {scale, work.width() * 0.5 / scale, work.height() * 0.5 / scale, work};
}

TEST(MenuLayoutTest, SizeAndCardInsets) {
    const monitors::Rect work{0, 0, 3840, 2080};
    // 220 × 228 DIPs double to 440 × 456 px and stay under the limit of 960 × 520 DIPs, so nothing
    // is cut.
    const MenuGeometry g = MenuWindowGeometry(DesiredMenuSize({220, 228}), metrics(2.0F, work), 16, 188);
    EXPECT_EQ(g.cx, 440);
    EXPECT_EQ(g.cy, 456);
    EXPECT_EQ(g.card_insets, (monitors::Insets{32, 24, 32, 40}));
    // The card's own x when it has been arranged, the margin when not.
    EXPECT_EQ(MenuWindowGeometry({220, 228}, metrics(1.5F, work), 17.0, 188).card_insets.left, 26);
    // A width of 0.5 counts as not arranged: 16 · 1.5 = 24 is used instead of 17 · 1.5 = 25.5,
    // which rounds to 26.
    EXPECT_EQ(MenuWindowGeometry({220, 228}, metrics(1.5F, work), 17.0, 0.5).card_insets.left, 24);

    EXPECT_EQ(DesiredMenuSize({0, 40}).width, 1.0);
    EXPECT_EQ(DesiredMenuSize({0, 40}).height, 80.0);
    // Larger than half the work area: cut to it.
    const MenuGeometry cut = MenuWindowGeometry({900, 900}, metrics(1.0F, {0, 0, 1200, 800}), 16, 200);
    EXPECT_EQ(cut.cx, 600);
    EXPECT_EQ(cut.cy, 400);
}

TEST(MenuLayoutTest, CardPlacementAroundTheAnchor) {
    const monitors::Rect work{0, 0, 1920, 1040};
    const monitors::Rect card{16, 12, 16 + 200, 12 + 240};  // insets and a 200 × 240 card
    struct Case {
        const char* what;
        monitors::Rect anchor;
        monitors::Point origin;
    };
    // The origins are the card's corner less its insets of 16 and 12. In the third case 200 - 240
    // is above the top, so the card goes to the anchor's bottom at 1030 and is then pushed up to
    // 1040 - 240 = 800.
    const Case cases[] = {
        {"above, centred", {600, 400, 600, 400}, {600 - 100 - 16, 400 - 240 - 12}},
        {"too close to the top: below", {600, 100, 600, 120}, {484, 120 - 12}},
        {"below but too low: pushed up", {600, 200, 600, 1030}, {484, 1040 - 240 - 12}},
        {"far right: card ends at the edge", {1910, 600, 1910, 600}, {1920 - 200 - 16, 600 - 240 - 12}},
        {"far left", {10, 600, 10, 600}, {0 - 16, 600 - 240 - 12}},
        // A client may report any point: the card stays on the work area.
        {"at the largest point", {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {1920 - 200 - 16, 1040 - 240 - 12}},
        {"at the smallest point", {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, {0 - 16, 0 - 12}},
        {"spanning the whole range", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0 - 16, 1040 - 240 - 12}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceMenuCard(c.anchor, card, work), c.origin) << c.what;
    EXPECT_EQ(monitors::CentreOf({600, 400, 600, 400}), (monitors::Point{600, 400}));
    // The centre rounds down below zero too: -2.5 becomes -3, and in the next line -0.5 becomes
    // -1.
    EXPECT_EQ(monitors::CentreOf({-5, -5, 0, 0}), (monitors::Point{-3, -3}));
    EXPECT_EQ(monitors::CentreOf({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}), (monitors::Point{-1, -1}));
}

TEST(MenuLayoutTest, SubmenuSide) {
    const monitors::Rect work{0, 0, 1920, 1040};
    struct Case {
        const char* what;
        monitors::Rect window;
        float scale;
        bool left;
        std::int32_t extra;
    };
    // 1920 - 1796 = 124 px on the right are enough, 123 are not. In the last case 1920 - 1740 =
    // 180 is short of ceil(124 · 1.5) = 186.
    const Case cases[] = {
        {"room on the right", {100, 100, 340, 332}, 1.0F, false, 124},
        {"exactly enough on the right", {1500, 100, 1796, 332}, 1.0F, false, 124},
        {"one pixel short on the right", {1500, 100, 1797, 332}, 1.0F, true, 124},
        {"short on both sides, right has more", {0, 100, 1850, 332}, 1.0F, false, 124},
        {"scale 1.5 rounds up", {1500, 100, 1740, 332}, 1.5F, true, 186},
    };
    for (const Case& c : cases) {
        const SubmenuSide side = ChooseSubmenuSide(c.window, work, c.scale);
        EXPECT_EQ(side.opens_left, c.left) << c.what;
        EXPECT_EQ(side.extra, c.extra) << c.what;
    }
    EXPECT_FLOAT_EQ(SubmenuOffset(true, 200), -128.0F);
    EXPECT_FLOAT_EQ(SubmenuOffset(false, 200), 208.0F);
}

TEST(MenuLayoutTest, OnlyAClickOutsideWhatShowsOfTheOpenMenuClosesIt) {
    const monitors::Rect menu{100, 100, 340, 332};
    // Without a compositor: the card alone, its margin of 16 and 12 cut away.
    const std::vector<monitors::Rect> card{{16, 12, 224, 212}};
    struct Case {
        bool open;
        std::optional<std::vector<monitors::Rect>> shown;
        monitors::Point click;
        bool closes;
    };
    // The card's rectangle is relative to the window at (100, 100): the click (116, 112) is its
    // first pixel (16, 12), and (323, 311) its last, (223, 211). An empty list shows nothing, so
    // even a click inside the window closes the menu.
    const Case cases[] = {
        {true, std::nullopt, {50, 50}, true},     {true, std::nullopt, {100, 100}, false},
        {true, std::nullopt, {339, 331}, false},  {true, std::nullopt, {340, 200}, true},
        {true, std::nullopt, {200, 332}, true},   {false, std::nullopt, {50, 50}, false},
        {true, card, {103, 103}, true},           {true, card, {116, 112}, false},
        {true, card, {323, 311}, false},          {true, card, {324, 200}, true},
        {true, card, {200, 320}, true},           {true, std::vector<monitors::Rect>{}, {200, 200}, true},
        {false, card, {103, 103}, false},         {true, card, {INT32_MIN, INT32_MAX}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClickClosesMenu(c.open, menu, c.shown, c.click), c.closes)
            << c.click.x << "," << c.click.y << (c.shown ? " shaped" : "");
}

}  // namespace
}  // namespace windows
