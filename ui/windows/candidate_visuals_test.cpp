/*
 * Checks the layout arithmetic and the pointer handling of the candidate visuals. Probe children
 * of a known size stand in for the lists, so an expected number can be worked out by hand from the
 * sizes, the gaps and the toggle's default 14 by 14. The toggle's tests share a fixture that
 * attaches a recording window, since its pointer handlers return false without one.
 */
#include "ui/windows/candidate_visuals.h"

#include <gtest/gtest.h>

#include "tests/support/visual_fixture.h"

namespace {

using orvelui::RectF;
using orvelui::SizeF;
using testsupport::Probe;
using windows::CandidateExpandBody;
using windows::CandidateExpandContent;
using windows::CandidateExpandToggle;
using windows::CandidateRowWithPager;
using windows::CandidateViewport;

// The pager's 30 comes off the offered 200, which leaves 170 for the list; the row then asks for
// 100 + 30. Arranged at x 10, the list ends and the pager begins at 110.
TEST(CandidateRowWithPager, ThePagerKeepsItsWidthAtTheRightEnd) {
    auto list = Probe(100, 28);
    auto pager = Probe(30, 20);
    auto row = std::make_shared<CandidateRowWithPager>(list, pager);
    EXPECT_FLOAT_EQ(row->Measure({200, 50}).width, 130);
    EXPECT_FLOAT_EQ(list->last_offered.width, 170);
    row->Arrange({10, 5, 130, 28});
    EXPECT_FLOAT_EQ(list->Bounds().width, 100);
    EXPECT_FLOAT_EQ(pager->Bounds().x, 110);

    // Narrower than the pager: the list is still offered 1 and arranged with nothing.
    auto narrow = std::make_shared<CandidateRowWithPager>(list, pager);
    narrow->Measure({20, 50});
    // 20 - 30 is negative, so the floor of 1 applies in the measure and the floor of 0 in the
    // arrange.
    EXPECT_FLOAT_EQ(list->last_offered.width, 1);
    narrow->Arrange({0, 0, 20, 28});
    EXPECT_FLOAT_EQ(list->Bounds().width, 0);
}

// One row of the table for the expand body: the inputs that vary, then the height and width that
// must come out.
struct ExpandedBodyCase {
    const char* name;
    bool expanded;
    float second_height;
    float available_height;
    float expected_visible;
    float expected_width;  // content 100 wide, toggle 14
};

// Four rows of 30 with three gaps of 2 make 126, and the first row of 30 with its gap of 2 brings
// the limit to 158. The content of 30 + 2 + 300 overflows that, so the width is 100 + 10 + 14.
// With a second list of 60 the content is only 92 high, and no scroll bar room is added.
TEST(CandidateExpandBody, VisibleHeightAndScrollBarRoom) {
    const ExpandedBodyCase cases[] = {
        {"collapsed: one row whatever follows", false, 300, 1000, 30, 114},
        {"four rows of 30 with gaps 2", true, 300, 1000, 158, 124},
        {"content lower than four rows", true, 60, 1000, 92, 114},
        {"the window offers less", true, 300, 100, 100, 124},
    };
    for (const ExpandedBodyCase& c : cases) {
        auto first = Probe(100, 30);
        auto second = Probe(100, c.second_height);
        auto content = std::make_shared<CandidateExpandContent>(first, second);
        content->SetGap(2);
        content->SetExpanded(c.expanded);
        auto scroller = std::make_shared<orvelui::ScrollViewer>(content);
        auto toggle = std::make_shared<CandidateExpandToggle>();
        auto body = std::make_shared<CandidateExpandBody>(scroller, content, toggle);
        body->SetRows(4, 30, 2, 10);
        const SizeF size = body->Measure({400, c.available_height});
        EXPECT_FLOAT_EQ(body->VisibleHeight(), c.expected_visible) << c.name;
        EXPECT_FLOAT_EQ(size.height, c.expected_visible) << c.name;
        EXPECT_FLOAT_EQ(size.width, c.expected_width) << c.name;
    }
}

// The toggle leaves 104 of the 118. Content of 100 with 10 for the scroll bar would need 110, so
// it is held to 104 and the total is 118 again.
TEST(CandidateExpandBody, ScrollBarRoomStaysWithinTheAvailableWidth) {
    auto content = std::make_shared<CandidateExpandContent>(Probe(100, 30), Probe(100, 300));
    content->SetExpanded(true);
    auto body =
        std::make_shared<CandidateExpandBody>(std::make_shared<orvelui::ScrollViewer>(content),
                                              content, std::make_shared<CandidateExpandToggle>());
    body->SetRows(0, 30, 2, 10);  // counts as one row
    EXPECT_EQ(body->Rows(), 1);
    EXPECT_FLOAT_EQ(body->Measure({118, 1000}).width, 118);
    // The first row of 30, the default gap of 2 and one further row of 30; a single row adds no
    // row gap.
    EXPECT_FLOAT_EQ(body->VisibleHeight(), 62);
}

// The same two lists are measured in both states: 30 alone, then 30 + 2 + 60 when expanded, with
// the second list starting below the gap at 32.
TEST(CandidateExpandContent, CollapsedHidesTheSecondList) {
    auto first = Probe(80, 30);
    auto second = Probe(120, 60);
    auto content = std::make_shared<CandidateExpandContent>(first, second);
    EXPECT_FLOAT_EQ(content->Measure({200, 100}).height, 30);
    content->Arrange({0, 0, 200, 30});
    EXPECT_FLOAT_EQ(second->Bounds().height, 0);
    content->SetExpanded(true);
    EXPECT_FLOAT_EQ(content->Measure({200, 1000}).height, 92);
    content->Arrange({0, 0, 200, 92});
    EXPECT_FLOAT_EQ(second->Bounds().y, 32);
}

// Around an offered height of 200, an excess of 0.4 stays within the tolerance and one of 0.6 adds
// 20 to the width. In the last check 100 + 20 is cut to the offered 110.
TEST(CandidateViewport, ScrollBarWidthOnlyBeyondHalfADip) {
    struct Case {
        float excess;
        float expected_width;
    };
    for (const Case c : {Case{0.4f, 100}, Case{0.6f, 120}, Case{-10, 100}}) {
        auto viewport = std::make_shared<CandidateViewport>(Probe(100, 200 + c.excess));
        const SizeF size = viewport->Measure({300, 200});
        EXPECT_FLOAT_EQ(size.width, c.expected_width) << c.excess;
        EXPECT_FLOAT_EQ(size.height, std::min(200.0f, 200 + c.excess)) << c.excess;
    }
    // Never wider than offered.
    EXPECT_FLOAT_EQ(std::make_shared<CandidateViewport>(Probe(100, 300))->Measure({110, 200}).width,
                    110);
}

// The window is declared before the toggle, so it is destroyed after the fixture lets go of the
// toggle attached to it.
class ExpandToggle : public ::testing::Test {
protected:
    void SetUp() override {
        toggle->AttachWindow(&window);
        toggle->SetOnClick([this] { ++clicks; });
        toggle->Measure({100, 100});
        toggle->Arrange({0, 0, 40, 20});  // box 14 × 14 at (26, 0)
    }

    testsupport::RecordingWindow window;
    std::shared_ptr<CandidateExpandToggle> toggle = std::make_shared<CandidateExpandToggle>();
    int clicks = 0;
};

// A press outside the box is refused. A press inside followed by a release outside is handled but
// does not click.
TEST_F(ExpandToggle, ClicksOnlyWhenReleasedInsideItsBox) {
    EXPECT_FALSE(toggle->OnPointerPressed({10, 5}, 1)) << "outside the top-right box";
    EXPECT_TRUE(toggle->OnPointerPressed({30, 5}, 1));
    EXPECT_TRUE(toggle->Pressed());
    toggle->OnPointerMoved({10, 30}, 1);
    EXPECT_TRUE(toggle->OnPointerReleased({10, 30}, 0));
    EXPECT_FALSE(toggle->Pressed());
    EXPECT_EQ(clicks, 0);

    toggle->OnPointerPressed({30, 5}, 1);
    // The box spans 26 to 40 and 0 to 14 with its far edges left out, so (39, 13) is the last
    // whole point that still clicks.
    toggle->OnPointerReleased({39, 13}, 0);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(toggle->OnPointerReleased({30, 5}, 0)) << "no press, no release";
}

// Bounds smaller than the style's 14 by 14 become the box themselves; y 8 lies on its excluded
// bottom edge.
TEST_F(ExpandToggle, ASmallerSlotShrinksTheBoxInItsCorner) {
    toggle->Arrange({0, 0, 10, 8});
    const RectF box = toggle->Box();
    EXPECT_FLOAT_EQ(box.x, 0);
    EXPECT_FLOAT_EQ(box.width, 10);
    EXPECT_FLOAT_EQ(box.height, 8);
    EXPECT_TRUE(toggle->ContainsPoint({9.9f, 7.9f}));
    EXPECT_FALSE(toggle->ContainsPoint({5, 8}));
}

// Switching hover off clears it and makes moves unhandled. Switching it on again sets nothing
// until the pointer moves.
TEST_F(ExpandToggle, HoverFollowsThePointerUntilSwitchedOff) {
    EXPECT_TRUE(toggle->OnPointerMoved({30, 5}, 0));
    EXPECT_TRUE(toggle->Hovered());
    toggle->SetHoverEnabled(false);
    EXPECT_FALSE(toggle->Hovered());
    EXPECT_FALSE(toggle->OnPointerMoved({30, 5}, 0));
    toggle->SetHoverEnabled(true);
    toggle->OnPointerMoved({30, 5}, 0);
    toggle->OnPointerExited();
    EXPECT_FALSE(toggle->Hovered());
}

}  // namespace
