/*
 * Checks the pager's layout, hit testing, clicks and hover by calling its handlers directly on a
 * pager placed in a recording window. PlacedPager does the styling, attaching, measuring and
 * arranging, and collects clicks in a vector. The tests then compare cell rectangles, return
 * values and the stored hovered and pressed parts. Most points assume the default cells in bounds
 * of 40 by 20: page up from x 16 to 28, page down from 28 to 40, both from y 6 to 20.
 */
#include "ui/toolkit/controls/pager_arrows.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/visual_fixture.h"

namespace orvelui {
namespace {

using Part = PagerArrows::Part;

void ExpectRect(const RectF& got, const RectF& want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.width, want.width);
    EXPECT_FLOAT_EQ(got.height, want.height);
}

// A pager at `bounds` in a window at 96 DPI, so pixels are DIPs.
struct PlacedPager {
    explicit PlacedPager(RectF bounds, PagerArrowsStyle style = {}) {
        pager->SetStyle(style);
        pager->SetVerticalAlignment(Alignment::Stretch);
        // The window has to be attached before pointer events are sent, since the handlers return
        // false without one.
        pager->AttachWindow(&window);
        pager->Measure({bounds.width, bounds.height});
        pager->Arrange(bounds);
        // The callback holds this, so a PlacedPager must stay where it was built; a copy would go
        // on recording into the first one's vector.
        pager->SetOnClick([this](Part part) { clicks.push_back(part); });
    }
    // Declared ahead of the pager so that it is destroyed after the pager member, which is
    // attached to it.
    testsupport::RecordingWindow window;
    std::shared_ptr<PagerArrows> pager = std::make_shared<PagerArrows>();
    std::vector<Part> clicks;
};

TEST(PagerArrows, LaysItsCellsOutAtTheBottomRight) {
    struct Case {
        std::string name;
        PagerArrowsStyle style;
        RectF bounds;
        SizeF desired;
        RectF up;
        RectF down;
    };
    PagerArrowsStyle gap;
    gap.PartGap = 4;
    PagerArrowsStyle divider;
    divider.DividerWidth = 1;
    divider.DividerGap = 4;
    // By default page down starts at 40 - 12 = 28, page up at 16, and both at y 20 - 14 = 6. The
    // divider adds 1 + 4 to the desired width but moves no cell. In the narrow case the desired
    // size is held to the 20 by 10 on offer.
    const Case cases[] = {
        {"default", {}, {0, 0, 40, 20}, {24, 14}, {16, 6, 12, 14}, {28, 6, 12, 14}},
        {"with a gap", gap, {0, 0, 40, 20}, {28, 14}, {12, 6, 12, 14}, {28, 6, 12, 14}},
        {"a divider widens the pager", divider, {0, 0, 40, 20}, {29, 14}, {16, 6, 12, 14}, {28, 6, 12, 14}},
        {"too narrow: page up against the left edge", {}, {10, 0, 20, 10}, {20, 10}, {10, 0, 12, 10}, {18, 0, 12, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacedPager p(c.bounds, c.style);
        EXPECT_FLOAT_EQ(p.pager->DesiredSize().width, c.desired.width);
        EXPECT_FLOAT_EQ(p.pager->DesiredSize().height, c.desired.height);
        ExpectRect(p.pager->PartRect(Part::PageUp), c.up);
        ExpectRect(p.pager->PartRect(Part::PageDown), c.down);
        ExpectRect(p.pager->PartRect(Part::None), {});
    }
}

TEST(PagerArrows, OnlyTheCellsAreInside) {
    PagerArrowsStyle style;
    style.PartGap = 4;
    PlacedPager p({0, 0, 40, 20}, style);
    struct Case {
        PointF point;
        Part part;
    };
    // With the gap of 4, page up covers 12 to 24 and page down 28 to 40. The points at 24, 28 and
    // (40, 20) pin the edges as inside; 26 falls in the gap and y 5 lies above the cells.
    const Case cases[] = {{{13, 10}, Part::PageUp}, {{24, 10}, Part::PageUp}, {{26, 10}, Part::None},
                          {{28, 10}, Part::PageDown}, {{40, 20}, Part::PageDown}, {{30, 5}, Part::None}};
    for (const Case& c : cases) {
        EXPECT_EQ(p.pager->PartAt(c.point), c.part) << c.point.x << "," << c.point.y;
        EXPECT_EQ(p.pager->ContainsPoint(c.point), c.part != Part::None);
    }
}

TEST(PagerArrows, AClickNeedsPressAndReleaseOnTheSameEnabledPart) {
    struct Case {
        std::string name;
        PixelPoint press;
        PixelPoint release;
        bool disable_down_between;
        std::vector<Part> clicks;
    };
    const Case cases[] = {
        {"page down", {30, 10}, {31, 12}, false, {Part::PageDown}},
        {"press on up, release on down", {20, 10}, {30, 10}, false, {}},
        {"page down disabled while pressed", {30, 10}, {30, 10}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacedPager p({0, 0, 40, 20});
        EXPECT_TRUE(p.pager->OnPointerPressed(c.press, 1));
        // Disabling drops the press at once, so the release that follows finds nothing to click
        // even though it hits the same cell.
        if (c.disable_down_between) {
            p.pager->SetEnabledParts(true, false);
            EXPECT_EQ(p.pager->PressedPart(), Part::None);
        }
        p.pager->OnPointerReleased(c.release, 0);
        EXPECT_EQ(p.clicks, c.clicks);
        EXPECT_EQ(p.pager->PressedPart(), Part::None);
    }
}

TEST(PagerArrows, ADisabledPartAnswersHitsButNeverPresses) {
    PlacedPager p({0, 0, 40, 20});
    p.pager->SetEnabledParts(false, true);
    EXPECT_TRUE(p.pager->OnPointerPressed({20, 10}, 1));
    EXPECT_EQ(p.pager->PressedPart(), Part::None);
    // No press was stored, so the release is not consumed, unlike the press before it.
    EXPECT_FALSE(p.pager->OnPointerReleased({20, 10}, 0));
    EXPECT_TRUE(p.clicks.empty());
    // This point is outside both cells, so even the press is refused.
    EXPECT_FALSE(p.pager->OnPointerPressed({2, 2}, 1));

    // Setting the same state again must not ask for a repaint. The sum covers whole repaints and
    // recorded rectangles, so a request of either kind would show.
    const int repaints = p.window.repaints + static_cast<int>(p.window.rects.size());
    p.pager->SetEnabledParts(false, true);
    EXPECT_EQ(p.window.repaints + static_cast<int>(p.window.rects.size()), repaints);
}

TEST(PagerArrows, HoverFollowsThePointerUntilSwitchedOff) {
    PlacedPager p({0, 0, 40, 20});
    EXPECT_TRUE(p.pager->OnPointerMoved({20, 10}, 0));
    EXPECT_EQ(p.pager->HoveredPart(), Part::PageUp);
    EXPECT_FALSE(p.pager->OnPointerMoved({2, 2}, 0));
    EXPECT_EQ(p.pager->HoveredPart(), Part::None);
    p.pager->OnPointerMoved({30, 10}, 0);
    // Switching hover off has to clear the stored part itself, because later moves return before
    // they touch it.
    p.pager->SetHoverEnabled(false);
    EXPECT_EQ(p.pager->HoveredPart(), Part::None);
    EXPECT_FALSE(p.pager->OnPointerMoved({30, 10}, 0));
}

TEST(PagerArrows, TheCallbackMayClearItself) {
    PlacedPager p({0, 0, 40, 20});
    int clicks = 0;
    // Clearing the stored function while it runs would destroy the captures in use if the pager
    // did not call a copy. The second press and release still go through, but with no callback
    // left the count stays at 1.
    p.pager->SetOnClick([&](Part) {
        ++clicks;
        p.pager->SetOnClick(nullptr);
    });
    p.pager->OnPointerPressed({30, 10}, 1);
    p.pager->OnPointerReleased({30, 10}, 0);
    p.pager->OnPointerPressed({30, 10}, 1);
    p.pager->OnPointerReleased({30, 10}, 0);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace orvelui
