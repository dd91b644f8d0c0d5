/*
 * Checks sizing and placement as pure arithmetic, through tables of inputs and expected results.
 */
#include "ui/windows/caret_state_layout.h"

#include <gtest/gtest.h>

namespace caret_state {
namespace {

TEST(CaretStateLayoutTest, BoxSizes) {
    struct Case {
        std::size_t units;
        bool side;
        std::uint32_t dpi;
        BoxSize size;
    };
    // The side-character cases show that each part is rounded before the sum: at 144 DPI, 64 gives
    // 96 and 30 gives 45, together 141. Three units at 120 DPI are 70 DIPs, 87.5 pixels, hence 88.
    // At 1 DPI, 30 DIPs round to 0 and are raised to 1.
    const Case cases[] = {
        {1, false, 96, {30, 30}},  {0, false, 96, {30, 30}},  {2, true, 96, {94, 30}},
        {2, true, 144, {141, 45}}, {3, false, 120, {88, 38}}, {2, false, 96, {50, 30}},
        {1, false, 1, {1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(IndicatorSize(c.units, c.side, c.dpi), c.size) << c.units << "@" << c.dpi;
}

TEST(CaretStateLayoutTest, Placement) {
    const monitors::Rect work{0, 0, 1920, 1040};
    const BoxSize box{30, 30};
    struct Case {
        const char* what;
        monitors::Point caret;
        std::string_view position;
        std::optional<monitors::Point> at;
    };
    // At 96 DPI the top is caret.y - 60 above the caret and caret.y + 6 below it, and it must lie
    // between 0 and 1010. So a caret at 30 gives -30 above and moves to 36 below, while one at
    // 1030 gives 1036 below and moves to 970 above. The extreme carets would overflow 32-bit sums.
    const Case cases[] = {
        {"top-left: left of and above the caret", {500, 500}, "top-left", monitors::Point{500 - 6 - 30, 500 - 60}},
        {"top-left near the top: below", {500, 30}, "top-left", monitors::Point{464, 36}},
        {"top: centred", {500, 500}, "top", monitors::Point{485, 440}},
        {"top-right", {500, 500}, "top-right", monitors::Point{506, 440}},
        {"bottom-right: below", {500, 500}, "bottom-right", monitors::Point{506, 506}},
        {"bottom near the bottom: above", {500, 1030}, "bottom", monitors::Point{485, 970}},
        {"unknown value: top-left", {500, 500}, "middle", monitors::Point{464, 440}},
        {"pushed left off the right edge", {1915, 500}, "top-right", monitors::Point{1890, 440}},
        {"pushed right off the left edge", {10, 500}, "top-left", monitors::Point{0, 440}},
        // A client may report any caret.
        {"x at its largest", {INT32_MAX, 500}, "top", monitors::Point{1890, 440}},
        {"x at its smallest", {INT32_MIN, 500}, "top-left", monitors::Point{0, 440}},
        {"y at its largest: fits neither way", {500, INT32_MAX}, "top", std::nullopt},
        {"y at its smallest: fits neither way", {500, INT32_MIN}, "bottom", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceIndicator(c.caret, box, 96, work, c.position), c.at) << c.what;
    // Neither above nor below fits: hidden.
    EXPECT_FALSE(PlaceIndicator({500, 40}, box, 96, {0, 0, 1920, 60}, "top-left"));
    // Narrower than the box: the left edge wins.
    EXPECT_EQ(PlaceIndicator({15, 500}, box, 96, {0, 0, 20, 1040}, "top-right"), (monitors::Point{0, 440}));
}

}  // namespace
}  // namespace caret_state
