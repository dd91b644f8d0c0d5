/*
 * Checks where the layout panels put their children, and how they measure, hit-test, render and
 * adopt them. In the table-driven tests each case has a lambda that builds a panel, measures it
 * and, where there are bounds to compare, arranges it; Check then compares the desired size and
 * the probes' final bounds with literal numbers. The expected rectangles show that a probe by
 * default fills the width of its slot but keeps its measured height. The remaining tests drive
 * panels by hand, some with a RecordingWindow that counts layout requests.
 */
#include "ui/toolkit/visuals/panels.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/visual_fixture.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {
namespace {

using testsupport::Probe;
using testsupport::ProbeVisual;
using testsupport::RecordingWindow;

// A panel of probes, laid out, with the probes' bounds to check.
struct LaidOut {
    // Owns the panel, so that it lives as long as the items whose bounds are read.
    std::shared_ptr<Visual> panel;
    std::vector<std::shared_ptr<ProbeVisual>> items;
    SizeF desired;
};

struct PanelCase {
    std::string name;
    // A function rather than a finished layout, so the panel is built inside Check, under the
    // trace that names the case.
    std::function<LaidOut()> build;  // builds and lays out
    SizeF desired;
    // In the order of LaidOut::items, each as x, y, width, height.
    std::vector<RectF> item_bounds;
};

// Compares with a tolerance because the positions are sums and divisions of floats.
void ExpectRect(const RectF& actual, const RectF& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-3);
    EXPECT_NEAR(actual.y, expected.y, 1e-3);
    EXPECT_NEAR(actual.width, expected.width, 1e-3);
    EXPECT_NEAR(actual.height, expected.height, 1e-3);
}

void Check(const PanelCase& c) {
    SCOPED_TRACE(c.name);
    const LaidOut out = c.build();
    EXPECT_NEAR(out.desired.width, c.desired.width, 1e-3);
    EXPECT_NEAR(out.desired.height, c.desired.height, 1e-3);
    // The loop indexes both lists, so a mismatch has to stop here. ASSERT leaves only this
    // function; the caller's loop goes on to the next case.
    ASSERT_EQ(out.items.size(), c.item_bounds.size());
    for (std::size_t i = 0; i < out.items.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectRect(out.items[i]->Bounds(), c.item_bounds[i]);
    }
}

// PanelT is deduced from the panel pointer when no configure is passed. A lambda cannot be deduced
// against std::function<void(PanelT&)>, so the cases that pass one name the type, as in
// Lay<StackPanel>.
template <typename PanelT>
LaidOut Lay(std::shared_ptr<PanelT> panel, std::vector<SizeF> sizes, SizeF available,
            std::function<void(PanelT&)> configure = {}) {
    LaidOut out;
    // Runs before children are added and before Measure, so the settings are in force for the
    // first layout.
    if (configure) configure(*panel);
    for (SizeF s : sizes) {
        out.items.push_back(Probe(s.width, s.height));
        panel->AddChild(out.items.back());
    }
    out.desired = panel->Measure(available);
    // Arranges to the offered size, not the desired one. Alignment cases therefore have free space
    // to distribute: a 10 high child in 100 leaves 90.
    panel->Arrange({0, 0, available.width, available.height});
    out.panel = panel;
    return out;
}

TEST(StackPanel, StacksChildrenTopToBottom) {
    // In the first case the heights give 10 + 4 + 20 = 34, with the gap counted once, and the
    // second child starts at 10 + 4 = 14.
    const PanelCase cases[] = {
        {"spacing between children only",
         [] { return Lay(std::make_shared<StackPanel>(4), {{10, 10}, {20, 20}}, {100, 100}); },
         {20, 34},
         {{0, 0, 100, 10}, {0, 14, 100, 20}}},
        {"empty panel measures its padding, capped",
         [] {
             // Padding is left, top, right, bottom. The width would be 3 + 5 = 8 but only 6 is
             // offered, so 6 is reported; the height is 2 + 1 = 3.
             return Lay<StackPanel>(std::make_shared<StackPanel>(4), {}, {6, 100},
                                    [](StackPanel& p) { p.SetPadding({3, 2, 5, 1}); });
         },
         {6, 3},
         {}},
        {"padding insets the children",
         [] {
             // Both sides count: 10 + 5 + 5 = 20 desired, and the child gets 100 - 10 = 90 of
             // width.
             return Lay<StackPanel>(std::make_shared<StackPanel>(0), {{10, 10}}, {100, 100},
                                    [](StackPanel& p) { p.SetUniformPadding(5); });
         },
         {20, 20},
         {{5, 5, 90, 10}}},
        {"overflow never moves above the top when centred",
         [] {
             // Two children of 30 need 60 in a height of 40. Plain centring would start them at
             // (40 - 60) / 2 = -10; the expected start is 0, so the overflow runs out at the
             // bottom.
             return Lay<StackPanel>(std::make_shared<StackPanel>(0), {{10, 30}, {10, 30}}, {100, 40},
                                    [](StackPanel& p) { p.SetVerticalContentAlignment(Alignment::Center); });
         },
         {10, 40},
         {{0, 0, 100, 30}, {0, 30, 100, 30}}},
        {"content alignment across places each child",
         [] {
             // Across, each child is centred by its own width: (100 - 10) / 2 = 45 and (100 - 40)
             // / 2 = 30. Down, the column moves as one block and starts at 100 - 20 = 80.
             return Lay<StackPanel>(std::make_shared<StackPanel>(0), {{10, 10}, {40, 10}}, {100, 100},
                                    [](StackPanel& p) {
                                        p.SetVerticalAlignment(Alignment::Stretch);
                                        p.SetHorizontalContentAlignment(Alignment::Center);
                                        p.SetVerticalContentAlignment(Alignment::End);
                                    });
         },
         {40, 20},
         {{45, 80, 10, 10}, {30, 90, 40, 10}}},
        {"main alignment centres the column",
         [] {
             // The column of 10 starts at (100 - 10) / 2 = 45. Main alignment leaves the cross
             // axis alone, so the child still fills the width of 100.
             return Lay<StackPanel>(std::make_shared<StackPanel>(0), {{10, 10}}, {100, 100}, [](StackPanel& p) {
                 p.SetVerticalAlignment(Alignment::Stretch);
                 p.SetMainAlignment(Alignment::Center);
             });
         },
         {10, 10},
         {{0, 45, 100, 10}}},
    };
    for (const auto& c : cases) Check(c);
}

TEST(HorizontalStackPanel, StacksChildrenLeftToRight) {
    // The first row is 10 + 2 + 20 = 32 wide and as high as its tallest item, 8. The 68 left over
    // of the offered width goes to no item.
    const PanelCase cases[] = {
        {"a stretched item still gets only its measured width",
         [] { return Lay(std::make_shared<HorizontalStackPanel>(2), {{10, 5}, {20, 8}}, {100, 30}); },
         {32, 8},
         {{0, 0, 10, 5}, {12, 0, 20, 8}}},
        {"row moved to the end, items centred across",
         [] {
             // The row of 30 starts at 100 - 30 = 70. Each item is centred in the height of 30 by
             // itself: (30 - 10) / 2 = 10 and (30 - 20) / 2 = 5.
             return Lay<HorizontalStackPanel>(std::make_shared<HorizontalStackPanel>(0), {{10, 10}, {20, 20}},
                                              {100, 30}, [](HorizontalStackPanel& p) {
                                                  p.SetVerticalAlignment(Alignment::Stretch);
                                                  p.SetHorizontalContentAlignment(Alignment::End);
                                                  p.SetVerticalContentAlignment(Alignment::Center);
                                              });
         },
         {30, 20},
         {{70, 10, 10, 10}, {80, 5, 20, 20}}},
        {"main alignment centres the row, each item stretched across",
         [] {
             // The row of 30 starts at (100 - 30) / 2 = 35 and the second item follows at 45.
             return Lay<HorizontalStackPanel>(std::make_shared<HorizontalStackPanel>(0), {{10, 10}, {20, 20}},
                                              {100, 30}, [](HorizontalStackPanel& p) {
                                                  p.SetVerticalAlignment(Alignment::Stretch);
                                                  p.SetMainAlignment(Alignment::Center);
                                              });
         },
         {30, 20},
         {{35, 0, 10, 10}, {45, 0, 20, 20}}},
    };
    for (const auto& c : cases) Check(c);
}

TEST(WrapPanel, FlowsItemsIntoRows) {
    // The gap case fills its first row exactly: 45 + 10 + 45 = 100 still fits, so the limit is
    // inclusive. The third item opens a row at 10 + 4 = 14. In the last case 150 is cut to the
    // offered 100 and needs a row of its own.
    const PanelCase cases[] = {
        {"items of 60 in 100 take a row each",
         [] { return Lay(std::make_shared<WrapPanel>(0, 0), {{60, 10}, {60, 12}, {60, 10}}, {100, 100}); },
         {60, 32},
         {{0, 0, 60, 10}, {0, 10, 60, 12}, {0, 22, 60, 10}}},
        {"the gap in front of an item counts",
         [] { return Lay(std::make_shared<WrapPanel>(10, 4), {{45, 10}, {45, 10}, {40, 10}}, {100, 100}); },
         {100, 24},
         {{0, 0, 45, 10}, {55, 0, 45, 10}, {0, 14, 40, 10}}},
        {"with nothing offered items measure 0 wide and share a row",
         [] { return Lay(std::make_shared<WrapPanel>(0, 0), {{0, 5}, {0, 5}}, {0, 100}); },
         {0, 5},
         {{0, 0, 0, 5}, {0, 0, 0, 5}}},
        {"a too wide item sits alone and is never stretched",
         [] { return Lay(std::make_shared<WrapPanel>(0, 0), {{30, 10}, {150, 10}}, {100, 100}); },
         {100, 20},
         {{0, 0, 30, 10}, {0, 10, 100, 10}}},
    };
    for (const auto& c : cases) Check(c);
}

TEST(Grid, SizesTracksAndPlacesChildren) {
    // The fixed column and the gaps are taken off first and the stars share the rest 1 to 3. Width
    // 250 leaves 200, giving 50 and 150; width 270 with two gaps of 10 leaves the same 200. No row
    // is added, so the grid's single star row takes the height of 20.
    auto three_columns = [](float spacing, float width) {
        auto grid = std::make_shared<Grid>();
        grid->AddColumn({GridUnit::Pixel, 50});
        grid->AddColumn({GridUnit::Star, 1});
        grid->AddColumn({GridUnit::Star, 3});
        grid->SetColumnSpacing(spacing);
        LaidOut out;
        for (std::size_t c = 0; c < 3; ++c) {
            out.items.push_back(Probe(1, 1));
            grid->AddChild(out.items.back(), 0, c);
        }
        out.desired = grid->Measure({width, 20});
        grid->Arrange({0, 0, width, 20});
        out.panel = grid;
        return out;
    };
    // Cases that capture three_columns by reference rely on running before this test returns, as
    // the loop below does.
    const PanelCase cases[] = {
        {"pixel and star columns", [&] { return three_columns(0, 250); }, {250, 20},
         {{0, 0, 50, 1}, {50, 0, 50, 1}, {100, 0, 150, 1}}},
        {"spacing comes off before the stars share", [&] { return three_columns(10, 270); }, {270, 20},
         {{0, 0, 50, 1}, {60, 0, 50, 1}, {120, 0, 150, 1}}},
        {"indices and spans past the end land in the last track",
         [] {
             auto grid = std::make_shared<Grid>();
             grid->AddColumn({GridUnit::Pixel, 30});
             grid->AddColumn({GridUnit::Pixel, 40});
             grid->AddRow({GridUnit::Pixel, 10});
             grid->AddRow({GridUnit::Pixel, 20});
             LaidOut out;
             out.items = {Probe(1, 1), Probe(1, 1)};
             // Column 7 does not exist, so the child lands in the second column, at x 30 and 40
             // wide.
             grid->AddChild(out.items[0], 0, 7);
             // Arguments after the child are row, column, row span, column span. A row span of 5
             // from row 1 ends at the last row, and a column span of 0 still covers one column, 30
             // wide.
             grid->AddChild(out.items[1], 1, 0, 5, 0);
             out.desired = grid->Measure({200, 200});
             grid->Arrange({0, 0, 200, 200});
             out.panel = grid;
             return out;
         },
         {70, 30},
         {{30, 0, 40, 1}, {0, 10, 30, 1}}},
        {"auto columns take their widest single-span child",
         [] {
             auto grid = std::make_shared<Grid>();
             grid->AddColumn({GridUnit::Auto, 0});
             grid->AddColumn({GridUnit::Auto, 0});
             grid->AddColumn({GridUnit::Star, 1});
             LaidOut out;
             // The single-span children set the auto columns to 15 and 25, and the star column
             // takes the remaining 60. The 90 wide child is arranged in 15 + 25 = 40.
             out.items = {Probe(15, 5), Probe(25, 5), Probe(90, 5)};
             grid->AddChild(out.items[0], 0, 0);
             grid->AddChild(out.items[1], 0, 1);
             grid->AddChild(out.items[2], 0, 0, 1, 2);  // spans both auto columns: sizes neither
             out.desired = grid->Measure({100, 60});
             grid->Arrange({0, 0, 100, 60});
             out.panel = grid;
             return out;
         },
         {100, 60},
         {{0, 0, 15, 5}, {15, 0, 25, 5}, {0, 0, 40, 5}}},
    };
    for (const auto& c : cases) Check(c);
}

TEST(Grid, GainsOneStarRowAndColumnAtItsFirstMeasure) {
    auto grid = std::make_shared<Grid>();
    auto child = Probe(5, 5);
    grid->AddChild(child, 0, 0);
    grid->Arrange({0, 0, 40, 30});  // arranged before any measure: one star track per axis
    // The child was never measured, so its height is 0, while the width comes from the single
    // column.
    ExpectRect(child->Bounds(), {0, 0, 40, 0});
    grid->Measure({40, 30});
    // ASSERT, because Columns()[0] is read below.
    ASSERT_EQ(grid->Rows().size(), 1u);
    ASSERT_EQ(grid->Columns().size(), 1u);
    EXPECT_EQ(grid->Columns()[0].unit, GridUnit::Star);
    // Forces a real second measure, which must find the track added by the first and not add
    // another.
    grid->InvalidateMeasure();
    grid->Measure({40, 30});
    EXPECT_EQ(grid->Rows().size(), 1u);
}

TEST(Container, HoldsOneChildInsideItsPadding) {
    const PanelCase cases[] = {
        {"child inside the padding",
         [] {
             LaidOut out;
             out.items = {Probe(10, 10)};
             auto box = std::make_shared<Container>(out.items[0]);
             // Left, top, right, bottom: the box wants 10 + 1 + 3 = 14 by 10 + 2 + 4 = 16, and the
             // child is left 100 - 4 = 96 of width.
             box->SetPadding({1, 2, 3, 4});
             out.desired = box->Measure({100, 100});
             box->Arrange({0, 0, 100, 100});
             out.panel = box;
             return out;
         },
         {14, 16},
         {{1, 2, 96, 10}}},
        {"no child measures the padding alone",
         [] {
             LaidOut out;
             auto box = std::make_shared<Container>();
             box->SetUniformPadding(3);
             out.desired = box->Measure({100, 100});
             out.panel = box;
             return out;
         },
         {6, 6},
         {}},
        {"a spacer takes the offered width",
         [] {
             LaidOut out;
             // The argument is the height; the width is whatever Measure offers.
             auto spacer = std::make_shared<Spacer>(7);
             out.desired = spacer->Measure({80, 100});
             out.panel = spacer;
             return out;
         },
         {80, 7},
         {}},
    };
    for (const auto& c : cases) Check(c);
}

TEST(Container, SettingTheSameChildReadoptsItAndRemeasures) {
    // Declared before the visuals, so it is destroyed after them: the box keeps a pointer to it.
    RecordingWindow window;
    auto child = Probe(10, 10);
    auto box = std::make_shared<Container>(child);
    box->AttachWindow(&window);
    box->Measure({50, 50});
    // Releasing the old child and adopting the new one act on the same object here. Were the
    // release to come last, the child would end up without its parent and window.
    box->SetChild(child);
    EXPECT_EQ(child->Parent(), box.get());
    EXPECT_EQ(child->Window(), &window);
    EXPECT_FALSE(box->IsMeasureValid());
    // Counts everything since the attach, so neither attaching nor the first measure may ask for a
    // layout.
    EXPECT_EQ(window.measure_requests.size(), 1u);
}

TEST(Panel, AddingAttachesTheWindowAndIgnoresNull) {
    RecordingWindow window;
    auto panel = std::make_shared<StackPanel>(0);
    panel->AttachWindow(&window);
    panel->AddChild(nullptr);
    EXPECT_TRUE(panel->Children().empty());
    auto child = Probe(1, 1);
    panel->AddChild(child);
    EXPECT_EQ(child->Parent(), panel.get());
    EXPECT_EQ(child->Window(), &window);
    // One request for two AddChild calls: the null one must not ask for a layout either.
    EXPECT_EQ(window.measure_requests.size(), 1u);
}

TEST(Panel, HitTestsTheTopmostChildAndFocusesTheFirst) {
    auto panel = std::make_shared<WrapPanel>(0, 0);
    auto under = Probe(20, 20);
    auto over = Probe(20, 20);
    over->focusable = true;
    under->focusable = true;
    panel->AddChild(under);
    panel->AddChild(over);
    // At a width of 20 each probe takes a row of its own, at y 0 and 20.
    panel->Measure({20, 40});
    panel->Arrange({0, 0, 20, 40});
    over->Arrange({0, 0, 20, 20});  // now covering the first
    EXPECT_EQ(panel->HitTest({5, 5}), over.get());
    EXPECT_EQ(panel->HitTestFocusable({5, 5}), over.get());
    // The second row is empty after the move, so the panel itself is hit.
    EXPECT_EQ(panel->HitTest({5, 25}), panel.get());
    // Focus goes by child order, hit testing by reverse order, so the two pick different probes
    // here.
    EXPECT_EQ(panel->FindFirstFocusable(), under.get());
    EXPECT_EQ(panel->HitTest({50, 5}), nullptr);

    auto empty_box = std::make_shared<Container>();
    // Without a child the box would have no height to hit.
    empty_box->SetMinHeight(10);
    empty_box->Measure({10, 10});
    empty_box->Arrange({0, 0, 10, 10});
    EXPECT_EQ(empty_box->HitTest({5, 5}), empty_box.get());
    EXPECT_EQ(empty_box->HitTestFocusable({5, 5}), nullptr);

    auto grid = std::make_shared<Grid>();
    grid->AddChild(Probe(5, 5), 0, 0);
    grid->Measure({10, 10});
    grid->Arrange({0, 0, 10, 10});
    // The probe fills the cell's width but only 5 of its height, so (8, 8) lies below it.
    EXPECT_EQ(grid->HitTest({8, 8}), grid.get());
    EXPECT_EQ(grid->HitTestFocusable({8, 8}), nullptr);
}

TEST(Panel, RendersOnlyChildrenNearTheClip) {
    auto panel = std::make_shared<StackPanel>(0);
    auto inside = Probe(10, 10);
    auto near = Probe(10, 10);
    auto far = Probe(10, 10);
    panel->AddChild(inside);
    panel->AddChild(near);
    panel->AddChild(far);
    panel->Measure({10, 1000});
    panel->Arrange({0, 0, 10, 1000});
    // Moved by hand after the panel's layout, so the stack does not put them back. The two
    // distances bracket the margin around the clip: a child 23 away is still drawn, one 25 away is
    // not.
    near->Arrange({0, 33, 10, 10});  // 23 below a clip that ends at 10
    far->Arrange({0, 35, 10, 10});   // 25 below
    WindowRenderer renderer;
    renderer.PushClip({0, 0, 10, 10});
    panel->Render(renderer);
    EXPECT_EQ(inside->renders, 1);
    EXPECT_EQ(near->renders, 1);
    EXPECT_EQ(far->renders, 0);
}

}  // namespace
}  // namespace orvelui
