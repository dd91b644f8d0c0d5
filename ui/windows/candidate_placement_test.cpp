#include "ui/windows/candidate_placement.h"

#include <gtest/gtest.h>

namespace {

using orvelui::PixelPoint;
using orvelui::PixelRect;
using windows::ClampCandidatePosition;

TEST(CandidatePlacement, CardPositionAtTheCaret) {
    const PixelRect work{0, 0, 1920, 1040};
    const struct {
        const char* name;
        PixelPoint anchor;
        orvelui::SizeF card;
        float scale;
        float fit_height;
        PixelPoint expected;
    } cases[] = {
        {"3 below the caret", {400, 300}, {200, 100}, 1, 0, {400, 303}},
        {"scaled", {400, 300}, {200, 100}, 2, 0, {400, 306}},
        {"right edge: 2 inside", {1800, 300}, {200, 100}, 1, 0, {1718, 303}},
        {"left edge: 2 inside", {-50, 300}, {200, 100}, 1, 0, {2, 303}},
        {"bottom: above the caret", {400, 1000}, {200, 100}, 1, 0, {400, 876}},
        {"still too tall: at the top", {400, 60}, {200, 1100}, 1, 0, {400, 2}},
        {"the tallest vertical card flips", {400, 900}, {200, 100}, 1, 232, {400, 776}},
    };
    for (const auto& c : cases) {
        const PixelPoint p =
            ClampCandidatePosition(c.anchor, c.card, c.scale, c.card.width, work, c.fit_height);
        EXPECT_EQ(p, c.expected) << c.name;
    }
}

TEST(CandidatePlacement, LayoutLimitsFollowTheWorkAreaAndScale) {
    const struct {
        float scale;
        bool whole_width;
        double max_width, max_height;
    } cases[] = {
        {1, false, 960, 540}, {1, true, 1920, 540}, {2, false, 480, 270}, {2, true, 960, 270}};
    const auto monitors = windows::FixedMonitors::Single(1920, 1080, 1);
    for (const auto& c : cases) {
        const auto m =
            windows::candidate_placement_metrics(monitors, {10, 10}, c.scale, c.whole_width);
        EXPECT_EQ(m.max_width, c.max_width) << c.scale << c.whole_width;
        EXPECT_EQ(m.max_height, c.max_height) << c.scale << c.whole_width;
    }
    const auto none =
        windows::candidate_placement_metrics(windows::FixedMonitors({}), {10, 10}, 0, false);
    EXPECT_EQ(none.scale, 1);
    EXPECT_LT(none.max_width, 1) << "no monitor: the caller falls back";
}

TEST(CandidatePlacement, SurfaceGrowsInStepsOf64AndNeverShrinks) {
    EXPECT_EQ(windows::round_up_to_64(1), 64);
    EXPECT_EQ(windows::round_up_to_64(130), 192);
    EXPECT_EQ(windows::round_up_to_64(128), 128);

    windows::PlacementInput input;
    input.anchor = {400, 300};
    input.metrics = windows::candidate_placement_metrics(
        windows::FixedMonitors::Single(1920, 1080, 1), input.anchor, 0, false);
    input.content = {130, 70};
    auto placed = windows::PlaceCandidateCard(input);
    EXPECT_EQ(placed.surface_width, 192);
    EXPECT_EQ(placed.surface_height, 128);
    input.content = {90, 50};
    input.surface_width = placed.surface_width;
    input.surface_height = placed.surface_height;
    placed = windows::PlaceCandidateCard(input);
    EXPECT_EQ(placed.surface_width, 192);
    EXPECT_EQ(placed.surface_height, 128);
}

TEST(CandidatePlacement, WindowCarriesTheCardInsideTheWorkArea) {
    windows::PlacementInput input;
    input.metrics = windows::candidate_placement_metrics(
        windows::FixedMonitors::Single(1920, 1080, 1), {0, 0}, 0, true);
    input.content = {400, 200};
    input.card_origin = {32, 20};
    input.card_arranged = orvelui::SizeF{300, 120};
    const struct {
        PixelPoint anchor;
        PixelRect card;
    } cases[] = {
        {{400, 300}, {400, 303, 700, 423}},
        {{1900, 300}, {1618, 303, 1918, 423}},
    };
    for (const auto& c : cases) {
        input.anchor = c.anchor;
        const auto placed = windows::PlaceCandidateCard(input);
        EXPECT_EQ(placed.card, c.card) << c.anchor.x;
        EXPECT_EQ(placed.window.x, c.card.left - 32);
        EXPECT_EQ(placed.window.y, c.card.top - 20);
        EXPECT_LE(placed.window.x + static_cast<std::int32_t>(placed.window_size.width), 1920);
    }
}

}  // namespace
