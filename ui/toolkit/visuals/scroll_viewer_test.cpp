/*
 * Drives a ScrollViewer through its pointer and wheel handlers and its owner calls, then reads
 * back the offset, the thumb and the content's last arranged rectangle. Scrolled builds the
 * viewer, root and window double and lays them out once, so that range and thumb are defined
 * before a test acts. The animation test uses a manual clock, and its frames happen when it calls
 * Render.
 */
#include "ui/toolkit/visuals/scroll_viewer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/support/visual_fixture.h"
#include "ui/toolkit/media/animation.h"
#include "ui/toolkit/media/clock.h"
#include "ui/toolkit/visuals/visual_root.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {
namespace {

using testsupport::Probe;

// A viewer filling a window of `viewport` over content `content_height` high.
struct Scrolled {
    Scrolled(float content_height, SizeF viewport = {100, 100})
        : content(Probe(50, content_height)), viewer(std::make_shared<ScrollViewer>(content)), size(viewport) {
        viewer->SetVerticalAlignment(Alignment::Stretch);
        window.root = &root;
        root.SetRootVisual(viewer);
        root.AttachWindow(&window);
        Layout();
    }
    void Layout() { root.UpdateLayout(size); }
    bool Wheel(std::int32_t delta, PixelPoint at = {20, 20}) { return viewer->OnMouseWheel(at, delta, 0); }

    // Declared before the viewer because members are initialised in this order and the viewer is
    // built from it.
    std::shared_ptr<testsupport::ProbeVisual> content;
    std::shared_ptr<ScrollViewer> viewer;
    SizeF size;
    testsupport::RecordingWindow window;
    VisualRoot root;
};

TEST(ScrollViewer, BarGutterAndThumbFollowTheContent) {
    Scrolled tall(300);
    EXPECT_FLOAT_EQ(tall.viewer->ScrollableHeight(), 200);
    EXPECT_TRUE(tall.viewer->IsScrollBarVisible());
    EXPECT_FLOAT_EQ(tall.content->LastArrangeRect().width, 80);
    // The proportional length, 100 × 100 / 300 = 33.3, is under the minimum of 36.
    EXPECT_FLOAT_EQ(tall.viewer->ThumbRect().height, 36);
    EXPECT_FLOAT_EQ(tall.viewer->ThumbRect().x, 90);
    tall.viewer->ScrollTo(100);
    EXPECT_FLOAT_EQ(tall.content->LastArrangeRect().y, -100);
    // Offset 100 is half of the range, so the thumb has covered half of its 64 of free travel.
    EXPECT_FLOAT_EQ(tall.viewer->ThumbRect().y, 32);

    // Scrolling keeps popups anchored to the content in place.
    auto popup = Probe(10, 10);
    tall.root.OpenPopup(popup, nullptr);
    // Opening may already have placed the popup, so the test counts from here.
    const int placements = popup->placements;
    tall.viewer->ScrollTo(10);
    EXPECT_EQ(popup->placements, placements + 1);

    Scrolled nearly(100.4f);
    EXPECT_FALSE(nearly.viewer->IsScrollBarVisible());
    EXPECT_NEAR(nearly.viewer->ScrollableHeight(), 0.4, 1e-4);
    EXPECT_FLOAT_EQ(nearly.content->LastArrangeRect().width, 100);
    // The notch asks for 72 and is cut to the 0.4 that is left; the wheel works even without a
    // visible bar.
    nearly.Wheel(-120);
    EXPECT_NEAR(nearly.viewer->VerticalOffset(), 0.4, 1e-4);
}

TEST(ScrollViewer, WheelStepsFollowTheDesktopSetting) {
    struct Case {
        std::string name;
        std::uint32_t lines;
        SizeF viewport;
        float offset;
    };
    // A page is 0.875 of the height but not less than one WheelStep: 200 gives 175, while 60 would
    // give 52.5 and so moves 72. The content of 1000 is tall enough that no case meets the end of
    // the range.
    const Case cases[] = {
        {"three lines", 3, {100, 100}, 72},
        {"one line", 1, {100, 100}, 24},
        {"none: handled, not moved", 0, {100, 100}, 0},
        {"a page", std::numeric_limits<std::uint32_t>::max(), {100, 200}, 175},
        {"a small page", std::numeric_limits<std::uint32_t>::max(), {100, 60}, 72},
    };
    for (const Case& c : cases) {
        Scrolled s(1000, c.viewport);
        s.window.wheel_lines = c.lines;
        EXPECT_TRUE(s.Wheel(-120)) << c.name;
        EXPECT_FLOAT_EQ(s.viewer->VerticalOffset(), c.offset) << c.name;
        EXPECT_FALSE(s.Wheel(-120, {200, 20})) << c.name << ": outside";
    }
    Scrolled fits(80);
    EXPECT_FALSE(fits.Wheel(-120)) << "nothing to scroll";
    auto detached = std::make_shared<ScrollViewer>(Probe(50, 300));
    EXPECT_FALSE(detached->OnMouseWheel({20, 20}, -120, 0)) << "no window";
}

TEST(ScrollViewer, OffsetsAreClamped) {
    Scrolled s(300);
    s.viewer->ScrollTo(-50);
    EXPECT_FLOAT_EQ(s.viewer->VerticalOffset(), 0);
    s.viewer->ScrollTo(1e9f);
    EXPECT_FLOAT_EQ(s.viewer->VerticalOffset(), 200);
    s.viewer->BringIntoView({0, 10, 50, 20});  // rows on screen: nothing moves
    EXPECT_FLOAT_EQ(s.viewer->VerticalOffset(), 200);
    // Each call starts from the offset the one before left: 200 - 40 = 160 here, then a bottom
    // edge at 160 + 90 + 30 = 280 needs 280 - 100 = 180, and last 180 + 10 = 190.
    s.viewer->BringIntoView({0, -40, 50, 20});  // above the view
    EXPECT_FLOAT_EQ(s.viewer->VerticalOffset(), 160);
    s.viewer->BringIntoView({0, 90, 50, 30});  // partly below
    EXPECT_FLOAT_EQ(s.viewer->VerticalOffset(), 180);
    s.viewer->BringIntoView({0, 10, 50, 300});  // taller than the view: its top
    EXPECT_FLOAT_EQ(s.viewer->VerticalOffset(), 190);
}

TEST(ScrollViewer, SmoothWheelRetargetsWithoutLosingSpeed) {
    ManualClock clock;
    Scrolled s(1000);
    // Set before the first notch, since both the curve's start and its frames read this clock.
    s.window.clock = &clock;
    ScrollBarStyle style;
    style.SmoothScrollDuration = 200;
    s.viewer->SetScrollBarStyle(style);
    s.Layout();
    s.Wheel(-120);
    EXPECT_EQ(s.window.frame_requests, 1);
    EXPECT_TRUE(s.viewer->IsAnimating());
    EXPECT_FLOAT_EQ(s.viewer->AnimationTarget(), 72);
    EXPECT_FLOAT_EQ(s.viewer->VerticalOffset(), 0) << "moves on frames only";

    // A quarter of the way through, the first curve is at 72 × 0.578 = 41.6 and moves 0.61 DIPs
    // per ms. The second notch leaves 102.4 to go in 200 ms, a starting speed of about 1.5, so the
    // duration is not shortened and the speed rises.
    clock.AdvanceMs(50);
    const double now = clock.NowMs();
    const float speed_before = s.viewer->AnimationVelocityAt(now);
    const float value_before = s.viewer->AnimatedOffsetAt(now);
    // A rect fully in view neither moves the content nor stops the animation.
    s.viewer->BringIntoView({0, 10, 50, 20});
    EXPECT_TRUE(s.viewer->IsAnimating());
    s.Wheel(-120);
    EXPECT_FLOAT_EQ(s.viewer->AnimationTarget(), 144);
    EXPECT_NEAR(s.viewer->AnimatedOffsetAt(now), value_before, 1e-3);
    EXPECT_GE(s.viewer->AnimationVelocityAt(now), speed_before - 1e-4f);

    // Frames step the offset; past the duration it rests on the target.
    OffscreenPresenter surface({100, 100}, 96);
    WindowRenderer renderer;
    ASSERT_TRUE(renderer.BindWindow(&surface));
    // Half of the second curve's time has then passed, so the offset is near 41.6 + 102.4 × 0.875
    // = 131.2.
    clock.AdvanceMs(100);
    renderer.BeginFrame();
    renderer.BeginDraw();
    s.viewer->Render(renderer);
    EXPECT_GT(s.viewer->VerticalOffset(), value_before);
    EXPECT_LT(s.viewer->VerticalOffset(), 144);
    clock.AdvanceMs(1000);
    s.viewer->Render(renderer);
    renderer.EndDraw();
    EXPECT_FLOAT_EQ(s.viewer->VerticalOffset(), 144);
    EXPECT_FALSE(s.viewer->IsAnimating());
    EXPECT_EQ(s.window.hover_updates, 1) << "the content moved under a resting pointer";
}

TEST(ScrollViewer, PressOnTheTrackCentresTheThumbAndDrags) {
    Scrolled s(300);
    // The thumb (36 long) travels 64: a press at y 80 puts its top at 62.
    EXPECT_TRUE(s.viewer->OnPointerPressed({95, 80}, 1));
    EXPECT_TRUE(s.viewer->IsDragging());
    EXPECT_FLOAT_EQ(s.viewer->ThumbRect().y, 62);
    EXPECT_FLOAT_EQ(s.viewer->VerticalOffset(), 62.0f / 64 * 200);
    // The press left the grip 80 - 62 = 18 below the thumb's top, so moving to y 30 puts the top
    // at 12.
    EXPECT_TRUE(s.viewer->OnPointerMoved({95, 30}, 1));
    EXPECT_FLOAT_EQ(s.viewer->ThumbRect().y, 12);
    EXPECT_TRUE(s.viewer->OnPointerReleased({95, 30}, 0));
    EXPECT_FALSE(s.viewer->IsDragging());
    EXPECT_FALSE(s.viewer->OnPointerReleased({95, 30}, 0));
    EXPECT_FALSE(s.viewer->OnPointerPressed({50, 50}, 1)) << "outside the bar column";
}

TEST(ScrollViewer, HitTestsTheBarColumnItself) {
    Scrolled s(300);
    // The bar column spans x 90 to 100. It answers with the viewer, yet offers nothing to focus.
    EXPECT_EQ(s.viewer->HitTest({95, 50}), s.viewer.get());
    EXPECT_EQ(s.viewer->HitTest({40, 50}), s.content.get());
    EXPECT_EQ(s.viewer->HitTestFocusable({95, 50}), nullptr);
    EXPECT_EQ(s.viewer->HitTest({140, 50}), nullptr);
}

}  // namespace
}  // namespace orvelui
