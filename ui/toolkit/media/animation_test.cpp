/*
 * Checks the curve solver against known values, the animated float at chosen times, and the manual
 * clock's units. Times are passed in as plain numbers, so no test waits.
 */
#include "ui/toolkit/media/animation.h"

#include <gtest/gtest.h>

#include "ui/toolkit/media/clock.h"

namespace orvelui {
namespace {

TEST(CubicBezier, EasesLikeTheCssCurves) {
    struct Case {
        CubicBezier curve;
        float x;
        float want;
    };
    // The third curve has its control points on the diagonal but away from the ends, so it must
    // also return x unchanged. Ease-in at 0.5 is 1 - 0.6846 = 0.3154.
    const Case cases[] = {
        {{0, 0, 0.58f, 1}, 0.5f, 0.6846f},   // ease-out
        {{0, 0, 1, 1}, 0.37f, 0.37f},        // identity
        {{0.3f, 0.3f, 0.8f, 0.8f}, 0.61f, 0.61f},
        {{0, 0, 0.58f, 1}, -0.5f, 0.0f},     // clamped
        {{0, 0, 0.58f, 1}, 2.0f, 1.0f},
        {{0.42f, 0, 1, 1}, 0.5f, 0.3154f},   // ease-in, the mirror of ease-out
    };
    for (const Case& c : cases) EXPECT_NEAR(c.curve.Ease(c.x), c.want, 1e-4) << c.x;
}

TEST(AnimatedFloat, RunsFromStartToEndAndRetargetsFromTheShownValue) {
    AnimatedFloat v;
    v.ResetAll(0);
    v.Start(0, 10, 100, CubicBezier::Linear(), 1000);
    EXPECT_EQ(v.ValueAt(1000), 0);
    EXPECT_EQ(v.ValueAt(1100), 10);
    EXPECT_TRUE(v.IsAnimating(1050));
    EXPECT_FLOAT_EQ(v.ValueAt(1050), 5);

    v.AnimateTo(10, 100, CubicBezier::Linear(), 1050);  // same target: the run goes on
    EXPECT_EQ(v.start, 1000);
    v.AnimateTo(20, 100, CubicBezier::Linear(), 1050);
    EXPECT_FLOAT_EQ(v.ValueAt(1050), 5);
    // The new run goes from 5 to 20 starting at 1050, so at 1100 it is halfway: 5 + 0.5 * 15.
    EXPECT_FLOAT_EQ(v.ValueAt(1100), 12.5f);

    v.Start(3, 7, 0, CubicBezier::Linear(), 0);  // no duration: straight to the target
    EXPECT_EQ(v.ValueAt(0), 7);
    EXPECT_FALSE(v.IsAnimating(0));
}

TEST(Animation, ManualClockMovesOnlyWhenTold) {
    // The clock is set in nanosecond ticks: five billion of them are 5000 ms.
    ManualClock clock(5'000'000'000);
    EXPECT_DOUBLE_EQ(clock.NowMs(), 5000.0);
    clock.AdvanceMs(16);
    EXPECT_DOUBLE_EQ(clock.NowMs(), 5016.0);
}

}  // namespace
}  // namespace orvelui
