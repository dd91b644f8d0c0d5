/*
 * Checks the layout, invalidation and ownership rules of `Visual` through probe visuals that count
 * their measure and arrange passes. Layout tests run Measure before Arrange and read the result
 * from Bounds. Invalidation tests attach a `RecordingWindow` and look at which requests reach it,
 * and with which origin. The release test keeps the child alive after its holder and its window
 * are gone, so a stale pointer left in the child would be used by the calls that follow.
 */
#include "ui/toolkit/visuals/visual.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/visual_fixture.h"
#include "ui/toolkit/visuals/panels.h"

namespace orvelui {
namespace {

using testsupport::Probe;
using testsupport::ProbeVisual;
using testsupport::RecordingWindow;

// One row of the layout table. `available` goes to Measure and `slot` to Arrange; they are
// separate because a parent may place a visual at an offset, as the margin row does with a slot
// starting at (10, 10).
struct LayoutCase {
    std::string name;
    SizeF content;
    std::function<void(Visual&)> configure;
    SizeF available;
    RectF slot;
    // Includes the margin: content 30 by 10 with a uniform margin of 5 asks for 40 by 20.
    SizeF desired;
    // Excludes the margin: in the same row the slot's 100 units of width leave 90, starting at x =
    // 10 + 5 = 15.
    RectF bounds;
};

TEST(Visual, MeasuresAndArrangesWithinItsSlot) {
    // Two rows worth tracing. Centred and bottom aligned, 30 by 10 in a slot of 100 by 50, gives x
    // = (100 - 30) / 2 = 35 and y = 50 - 10 = 40. With side margins of -10, the 100 offered
    // becomes 120 for the visual, its content of 300 is cut to 120, and adding the margins back
    // gives a desired width of 100.
    const LayoutCase cases[] = {
        {"explicit width larger than offered", {10, 10}, [](Visual& v) { v.SetWidth(300); }, {200, 50},
         {0, 0, 200, 50}, {200, 10}, {0, 0, 200, 10}},
        {"minimum above maximum wins", {10, 10}, [](Visual& v) { v.SetMinWidth(50); v.SetMaxWidth(20); },
         {100, 50}, {0, 0, 100, 50}, {50, 10}, {0, 0, 50, 10}},
        {"default alignment stretches across and sits at the top", {30, 10}, [](Visual&) {}, {100, 50},
         {0, 0, 100, 50}, {30, 10}, {0, 0, 100, 10}},
        {"centred and bottom aligned", {30, 10},
         [](Visual& v) { v.SetHorizontalAlignment(Alignment::Center); v.SetVerticalAlignment(Alignment::End); },
         {100, 50}, {0, 0, 100, 50}, {30, 10}, {35, 40, 30, 10}},
        {"margin is outside the bounds", {30, 10}, [](Visual& v) { v.SetUniformMargin(5); }, {100, 100},
         {10, 10, 100, 100}, {40, 20}, {15, 15, 90, 10}},
        {"negative margin enlarges the room", {300, 10}, [](Visual& v) { v.SetMargin({-10, 0, -10, 0}); },
         {100, 50}, {0, 0, 100, 50}, {100, 10}, {-10, 0, 120, 10}},
        {"a stretched visual capped by MaxWidth sits at the left", {30, 10}, [](Visual& v) { v.SetMaxWidth(20); },
         {100, 50}, {0, 0, 100, 50}, {20, 10}, {0, 0, 20, 10}},
        {"explicit height replaces the content height", {30, 10}, [](Visual& v) { v.SetHeight(25); }, {100, 50},
         {0, 0, 100, 50}, {30, 25}, {0, 0, 100, 25}},
        {"negative sizes mean auto and none", {30, 10},
         [](Visual& v) { v.SetWidth(-4); v.SetMaxHeight(-2); v.SetMinHeight(-7); }, {100, 50}, {0, 0, 100, 50},
         {0, 10}, {0, 0, 0, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new visual for each row, so that no property or cached layout carries over from the
        // row before.
        auto v = std::make_shared<ProbeVisual>(c.content);
        c.configure(*v);
        const SizeF desired = v->Measure(c.available);
        EXPECT_FLOAT_EQ(desired.width, c.desired.width);
        EXPECT_FLOAT_EQ(desired.height, c.desired.height);
        v->Arrange(c.slot);
        EXPECT_FLOAT_EQ(v->Bounds().x, c.bounds.x);
        EXPECT_FLOAT_EQ(v->Bounds().y, c.bounds.y);
        EXPECT_FLOAT_EQ(v->Bounds().width, c.bounds.width);
        EXPECT_FLOAT_EQ(v->Bounds().height, c.bounds.height);
    }
}

TEST(Visual, ClampLetsTheMinimumWinAndTreatsNegativeMaximumAsNone) {
    struct Case {
        float value, min, max, expected;
    };
    // The first row has a minimum of 50 above a maximum of 20, and 50 wins. In the fourth the
    // maximum of -1 sets no limit, so only the minimum lifts 5 to 10. In the last a negative
    // minimum acts as 0, so -4 becomes 0 rather than -3.
    const Case cases[] = {{100, 50, 20, 50}, {10, 0, 20, 10}, {30, 0, 20, 20}, {5, 10, -1, 10},
                          {500, -3, -1, 500}, {-4, -3, 8, 0}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(Visual::Clamp(c.value, c.min, c.max), c.expected) << c.value;
}

TEST(Visual, MeasureAndArrangeAreCachedUntilInvalidated) {
    auto v = Probe(30, 10);
    v->Measure({100, 50});
    v->Measure({100, 50});
    EXPECT_EQ(v->measures, 1);
    // A different offered size misses the cache even though nothing was invalidated.
    v->Measure({90, 50});
    EXPECT_EQ(v->measures, 2);
    // The size stays at 90 by 50 here, so only the invalidation can account for the third measure.
    v->InvalidateMeasure();
    v->Measure({90, 50});
    EXPECT_EQ(v->measures, 3);

    v->Arrange({0, 0, 90, 50});
    v->Arrange({0, 0, 90, 50});
    EXPECT_EQ(v->arranges, 1);
    // Moving the slot without resizing it is enough to arrange again, since the bounds depend on
    // its origin.
    v->Arrange({1, 0, 90, 50});
    EXPECT_EQ(v->arranges, 2);
}

TEST(Visual, AlignmentForcesAnArrangeUpTheChainButNoMeasure) {
    auto child = Probe(30, 10);
    auto parent = std::make_shared<Container>(child);
    parent->Measure({100, 50});
    parent->Arrange({0, 0, 100, 50});
    // Alignment only decides where the child sits in its slot, so its desired size still holds.
    // The parent's arrange must become invalid too, or its cached Arrange would return before
    // reaching the child.
    child->SetHorizontalAlignment(Alignment::End);
    EXPECT_FALSE(parent->IsArrangeValid());
    EXPECT_TRUE(parent->IsMeasureValid());
    parent->Measure({100, 50});
    parent->Arrange({0, 0, 100, 50});
    EXPECT_EQ(child->measures, 1);
    EXPECT_EQ(child->arranges, 2);
    // End alignment puts the child's 30 units against the right edge of 100.
    EXPECT_FLOAT_EQ(child->Bounds().x, 70);
}

TEST(Visual, InvalidationWalksToTheTopAndTellsItsWindowWithTheOrigin) {
    RecordingWindow window;
    auto leaf = Probe(1, 1);
    auto middle = std::make_shared<Container>(leaf);
    auto top = std::make_shared<Container>(middle);
    top->AttachWindow(&window);
    // A full layout first, so that the flags checked below are valid beforehand and can only have
    // been cleared by the invalidation.
    top->Measure({10, 10});
    top->Arrange({0, 0, 10, 10});

    leaf->InvalidateMeasure();
    EXPECT_FALSE(top->IsMeasureValid());
    EXPECT_FALSE(middle->IsMeasureValid());
    // One request for the whole walk, not one per ancestor, and it names the visual where the
    // change began.
    ASSERT_EQ(window.measure_requests.size(), 1u);
    EXPECT_EQ(window.measure_requests[0], leaf.get());

    leaf->InvalidateArrange();
    ASSERT_EQ(window.arrange_requests.size(), 1u);
    EXPECT_EQ(window.arrange_requests[0], leaf.get());
}

TEST(Visual, RepaintsItsBoundsOrTheWholeWindowBeforeItHasAny) {
    RecordingWindow window;
    auto v = Probe(30, 10);
    v->AttachWindow(&window);
    // Not arranged yet, so there are no bounds to repaint and the request covers the whole window.
    v->Invalidate();
    EXPECT_EQ(window.repaints, 1);
    EXPECT_TRUE(window.rects.empty());
    v->Measure({100, 50});
    v->Arrange({0, 0, 100, 50});
    v->Invalidate();
    ASSERT_EQ(window.rects.size(), 1u);
    // The arranged width, stretched to the slot, not the content width of 30.
    EXPECT_FLOAT_EQ(window.rects[0].width, 100);
}

// The left and top edges belong to the visual, the right and bottom edges do not, so a point on
// the border of two adjacent visuals hits just one of them.
TEST(Visual, ContainsPointIsHalfOpen) {
    auto v = Probe(10, 10);
    v->Measure({10, 10});
    v->Arrange({0, 0, 10, 10});
    EXPECT_TRUE(v->ContainsPoint({0, 0}));
    EXPECT_TRUE(v->ContainsPoint({9.9f, 9.9f}));
    EXPECT_FALSE(v->ContainsPoint({10, 5}));
    EXPECT_FALSE(v->ContainsPoint({5, 10}));
}

TEST(Visual, AReleasedChildLosesParentAndWindow) {
    struct Case {
        std::string name;
        // Builds a container holding `child` under `window` and then releases the child.
        std::function<void(const std::shared_ptr<Visual>& child, RecordingWindow& window)> release;
    };
    // In the destroyed cases `holder` is the last owner and dies when the lambda returns. The
    // panel case puts a container in between, so the release has to pass down two levels to reach
    // the child.
    const Case cases[] = {
        {"replaced in a container",
         [](const std::shared_ptr<Visual>& child, RecordingWindow& window) {
             auto holder = std::make_shared<Container>(child);
             holder->AttachWindow(&window);
             holder->SetChild(Probe(1, 1));
         }},
        {"its container destroyed",
         [](const std::shared_ptr<Visual>& child, RecordingWindow& window) {
             auto holder = std::make_shared<Container>(child);
             holder->AttachWindow(&window);
         }},
        {"its panel destroyed",
         [](const std::shared_ptr<Visual>& child, RecordingWindow& window) {
             auto holder = std::make_shared<StackPanel>(0);
             holder->AddChild(std::make_shared<Container>(child));
             holder->AttachWindow(&window);
         }},
        {"its grid destroyed",
         [](const std::shared_ptr<Visual>& child, RecordingWindow& window) {
             auto holder = std::make_shared<Grid>();
             holder->AddChild(child, 0, 0);
             holder->AttachWindow(&window);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = Probe(5, 5);
        {
            // Declared in the inner block so that it is destroyed before the requests made after
            // the block.
            RecordingWindow window;
            c.release(child, window);
            EXPECT_EQ(child->Parent(), nullptr);
            EXPECT_EQ(child->Window(), nullptr);
        }
        // The window is gone: a later request must not reach it.
        child->InvalidateMeasure();
        child->Invalidate();
    }
}

}  // namespace
}  // namespace orvelui
