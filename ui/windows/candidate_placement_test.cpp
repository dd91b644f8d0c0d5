/*
 * Checks where the candidate card and its context menu land, using work areas whose results can be
 * worked out by hand. The card tests share a fixture, because the card code reads the settings and
 * the installed desktop from global state rather than from its arguments. They go from layout
 * limits through surface rounding to the finished card. The context menu takes its work area as
 * input, so its test runs without the fixture.
 */
#include "ui/windows/candidate_placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "config/config.h"
#include "config/settings.h"
#include "platform/desktop/headless_desktop.h"
#include "tests/support/fresh_settings.h"

namespace {

using monitors::Point;
using orvelui::PixelRect;

// One 1920 × 1080 monitor at scale 1 unless a test scripts others.
class CandidatePlacement : public ::testing::Test {
protected:
    // Member initialisers run before this body, so desktop already exists when it is installed.
    CandidatePlacement() {
        testsupport::fresh_settings();
        platform::desktop::install_desktop(desktop);
    }
    ~CandidatePlacement() override {
        // Settings and the installed desktop outlive the fixture, so both are put back before the
        // next test.
        platform::desktop::install_desktop(nullptr);
        testsupport::fresh_settings();
    }

    std::shared_ptr<platform::desktop::HeadlessDesktop> desktop =
        std::make_shared<platform::desktop::HeadlessDesktop>();
};

TEST_F(CandidatePlacement, LayoutLimitsFollowTheWorkAreaAndScale) {
    // The limit is half the work area divided by the scale: 1920 × 0.5 / 2 = 480. Only single line
    // together with horizontal takes the full width, 1920 / 2 = 960; the height is halved in every
    // case.
    const struct {
        float scale;
        bool single_line;
        const char* layout;
        double max_width, max_height;
    } cases[] = {
        {1, false, "horizontal", 960, 540}, {1, true, "horizontal", 1920, 540},
        {1, true, "vertical", 960, 540},    {2, false, "horizontal", 480, 270},
        {2, true, "horizontal", 960, 270},
    };
    for (const auto& c : cases) {
        config::update_settings([&](config::Settings& s) {
            s.appearance.candidate_window_single_line = c.single_line;
            s.appearance.candidate_window_layout = c.layout;
        });
        const auto m = windows::candidate_placement_metrics({10, 10}, c.scale);
        EXPECT_EQ(m.half_width, c.max_width) << c.scale << c.single_line << c.layout;
        EXPECT_EQ(m.half_height, c.max_height) << c.scale << c.single_line << c.layout;
    }
    desktop->set_monitors({});
    // Scale 0 keeps the metrics' own scale. The last case left a single-line horizontal layout, so
    // the width, floored at 1, is not halved and the limit may be exactly 1.
    const auto none = windows::candidate_placement_metrics({10, 10}, 0);
    EXPECT_EQ(none.scale, 1);
    EXPECT_LE(none.half_width, 1) << "no monitor: the caller falls back";
}

TEST_F(CandidatePlacement, SurfaceGrowsInStepsOf64AndNeverShrinks) {
    // Adding 63 before the whole-number division rounds up: 130 gives 193 / 64 = 3 steps, or 192,
    // while 128 gives 191 / 64 = 2 and stays as it is.
    EXPECT_EQ(windows::round_up_to_64(1), 64);
    EXPECT_EQ(windows::round_up_to_64(130), 192);
    EXPECT_EQ(windows::round_up_to_64(128), 128);

    windows::PlacementInput input;
    input.anchor = {400, 300};
    input.content = {130, 70};
    auto placed = windows::PlaceCandidateCard(input);
    EXPECT_EQ(placed.surface_width, 192);
    EXPECT_EQ(placed.surface_height, 128);
    // Alone, 90 × 50 would need 128 × 64. The former surface size is carried back in and the
    // larger of the two wins, so it stays at 192 × 128.
    input.content = {90, 50};
    input.surface_width = placed.surface_width;
    input.surface_height = placed.surface_height;
    placed = windows::PlaceCandidateCard(input);
    EXPECT_EQ(placed.surface_width, 192);
    EXPECT_EQ(placed.surface_height, 128);
}

TEST_F(CandidatePlacement, WindowCarriesTheCardInsideTheWorkArea) {
    config::update_settings(
        [](config::Settings& s) { s.appearance.candidate_window_layout = "horizontal"; });
    windows::PlacementInput input;
    input.content = {400, 200};
    input.card_origin = {32, 20};
    input.card_arranged = orvelui::SizeF{300, 120};
    // Expected cards are screen edges: left, top, right, bottom. At the right edge the card's left
    // is 1920 − 300 − 2 = 1618; at scale 2 the card measures 600 × 240 pixels and the gap of 3
    // becomes 6.
    const struct {
        const char* name;
        Point anchor;
        float scale;
        PixelRect card;
    } cases[] = {
        {"3 below the caret", {400, 300}, 1, {400, 303, 700, 423}},
        {"the right edge: 2 inside", {1900, 300}, 1, {1618, 303, 1918, 423}},
        {"the left edge: 2 inside", {-40, 300}, 1, {2, 303, 302, 423}},
        {"the bottom: above the caret", {400, 1000}, 1, {400, 856, 700, 976}},
        {"scaled", {400, 300}, 2, {400, 306, 1000, 546}},
        // A client may report any caret: the card comes to the nearest edge of the work area.
        {"x at its largest", {INT32_MAX, 300}, 1, {1618, 303, 1918, 423}},
        {"x at its smallest", {INT32_MIN, 300}, 1, {2, 303, 302, 423}},
        {"y at its largest", {400, INT32_MAX}, 1, {400, 958, 700, 1078}},
        {"y at its smallest", {400, INT32_MIN}, 1, {400, 2, 700, 122}},
        {"both at their largest, scaled", {INT32_MAX, INT32_MAX}, 2, {1316, 838, 1916, 1078}},
        {"both at their smallest", {INT32_MIN, INT32_MIN}, 1, {2, 2, 302, 122}},
    };
    for (const auto& c : cases) {
        input.anchor = c.anchor;
        input.scale = c.scale;
        const auto placed = windows::PlaceCandidateCard(input);
        EXPECT_EQ(placed.card, c.card) << c.name;
        // The rounded surface may pass the work area, but the window may not: in the right-edge
        // case it starts at 1618 − 32 = 1586, and the 448-pixel surface is cut to a 334-pixel
        // window.
        EXPECT_LE(placed.window.x + static_cast<std::int32_t>(placed.window_size.width), 1920)
            << c.name;
        EXPECT_LE(placed.window.y + static_cast<std::int32_t>(placed.window_size.height), 1080)
            << c.name;
    }
}

// The right-click menu (108 × 100 DIPs) and its submenu (96 × 190, beside the item 30 below the
// menu's top) take the side of the click that has room, 8 DIPs inside the work area's right and
// bottom edges, and the window grows over both.
TEST(ContextMenuPlacement, EachPopupOnTheSideWithRoomAndTheWindowOverBoth) {
    using orvelui::RectF;
    struct Case {
        const char* what;
        orvelui::SizeF client;
        orvelui::PointF click;
        std::optional<RectF> work;
        RectF menu, submenu;
        bool submenu_left;
        RectF window;
    };
    // Rectangles here are x, y, width, height. In the bottom-edge case the menu would end at 221,
    // past 200 − 8 = 192, so it opens at 120 − 100 = 20. Its item is then at 50, and the submenu
    // rises to 192 − 190 = 2, which pulls the window's top to 2 − 8 = −6.
    const Case cases[] = {
        {"room right and below", {300, 150}, {100, 50}, RectF{-500, -300, 2000, 1500},
         {100, 51, 108, 100}, {204, 81, 96, 190}, false, {0, 0, 308, 279}},
        {"no monitor: no limit", {300, 150}, {100, 50}, std::nullopt,
         {100, 51, 108, 100}, {204, 81, 96, 190}, false, {0, 0, 308, 279}},
        {"the right edge: both open left", {300, 150}, {250, 50}, RectF{-500, -300, 820, 1500},
         {142, 51, 108, 100}, {50, 81, 96, 190}, true, {0, 0, 300, 279}},
        {"the submenu alone lacks room right", {300, 150}, {280, 50}, RectF{-500, -300, 900, 1500},
         {280, 51, 108, 100}, {188, 81, 96, 190}, true, {0, 0, 396, 279}},
        {"the bottom edge: above the click, the submenu raised", {300, 150}, {100, 120}, RectF{-500, -300, 2000, 500},
         {100, 20, 108, 100}, {204, 2, 96, 190}, false, {0, -6, 308, 206}},
        {"the window grows left", {120, 100}, {100, 40}, RectF{-500, -300, 620, 1500},
         {-8, 41, 108, 100}, {-100, 71, 96, 190}, true, {-108, 0, 228, 269}},
        {"room on neither side: held inside", {300, 150}, {100, 50}, RectF{0, -300, 200, 1500},
         {84, 51, 108, 100}, {0, 81, 96, 190}, true, {0, 0, 300, 279}},
    };
    for (const Case& c : cases) {
        windows::ContextMenuInput in;
        in.client = c.client;
        in.click = c.click;
        in.work = c.work;
        in.menu = {108, 100};
        in.submenu = {96, 190};
        in.pin_top = 30;
        const windows::ContextMenuLayout placed = windows::PlaceContextMenu(in);
        EXPECT_EQ(placed.menu, c.menu) << c.what;
        EXPECT_EQ(placed.submenu, c.submenu) << c.what;
        EXPECT_EQ(placed.submenu_left, c.submenu_left) << c.what;
        EXPECT_FLOAT_EQ(placed.submenu_shift, c.submenu.y - (c.menu.y + 30)) << c.what;
        EXPECT_EQ(placed.window, c.window) << c.what;
        if (!c.work) continue;
        const RectF& w = *c.work;
        for (const RectF& r : {placed.menu, placed.submenu})
            EXPECT_TRUE(r.x >= w.x && r.y >= w.y && r.x + r.width <= w.x + w.width && r.y + r.height <= w.y + w.height)
                << c.what << ": on the work area";
    }
}

}  // namespace
