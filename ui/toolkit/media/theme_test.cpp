/*
 * Checks the default theme, its replacement through the process-wide current theme, and hit
 * testing at rounded corners.
 */
#include "ui/toolkit/media/theme.h"

#include <gtest/gtest.h>

namespace orvelui {
namespace {

TEST(Theme, DefaultsAndReplacement) {
    const Theme defaults;
    EXPECT_EQ(defaults.FontFamily, u"Noto Sans SC");
    // From 0xF3F5F8 (red 0xF3 is 243) and, below, 0x0F172A (blue 0x2A is 42).
    EXPECT_FLOAT_EQ(defaults.Colors[0].r, 243.0f / 255);
    EXPECT_FLOAT_EQ(defaults.Colors[15].b, 42.0f / 255);

    Theme next;
    next.FontFamily = u"Doulos SIL";
    next.Colors[0] = ColorF{0, 0, 0, 0};
    Theme::SetCurrent(std::move(next));
    EXPECT_TRUE(next.FontFamily.empty());
    EXPECT_EQ(Theme::Current().FontFamily, u"Doulos SIL");
    EXPECT_FALSE(Theme::Current().Colors[0].Visible());

    // Puts the defaults back, so later tests in this process do not see the replaced theme.
    Theme::SetCurrent(Theme());
    EXPECT_EQ(Theme::Current().FontFamily, u"Noto Sans SC");
}

TEST(Geometry, RoundedCornersExcludeTheirOutside) {
    const RectF rect{0, 0, 100, 40};
    // The corner circle's centre is (10, 10): this point is 12.7 away, beyond the radius, while
    // (3, 3) is 9.9 away.
    EXPECT_FALSE(RoundedRectContains(rect, 10, {1, 1}));
    EXPECT_TRUE(RoundedRectContains(rect, 10, {50, 1}));
    EXPECT_TRUE(RoundedRectContains(rect, 10, {3, 3}));
    EXPECT_TRUE(RoundedRectContains(rect, 0, {0, 0}));
    EXPECT_FALSE(RoundedRectContains(rect, 10, {101, 20}));
}

}  // namespace
}  // namespace orvelui
