/*
 * Drives a CandidateList from outside and checks its geometry, selection, input handling, caching
 * and drawn pixels. The layout table needs only a styled, filled and measured list, while tests
 * that use window coordinates or rendering go through Placed, which also attaches a window and
 * arranges. Pointer tests take row rectangles from ItemRect and feed points back to the list,
 * relying on pixels equalling DIPs at 96 DPI. Drawing tests pass a Placed list to DrawOnBlack,
 * which renders one frame into an offscreen presenter whose pixels are then read.
 */
#include "ui/toolkit/controls/candidate_list.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/schemes/virtual_keys.h"
#include "tests/support/visual_fixture.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {
namespace {

// The largest finite float stands for unbounded height, so it is a huge number rather than an IEEE
// infinity.
constexpr float kInf = std::numeric_limits<float>::max();

CandidateListItem Blank() { return {}; }

// A list in a 96-DPI window (pixels are DIPs), measured and arranged at `width`.
struct Placed {
    // Style, mode and rows are set before Measure because they determine its result, and Arrange
    // then uses the measured height. The width is the one passed in, not the measured one, so two
    // blank rows that measure 80 wide are still arranged 200 wide when `width` is 200.
    Placed(CandidateListStyle style, std::int32_t mode, std::vector<CandidateListItem> items, float width) {
        list->SetStyle(std::move(style));
        list->SetLayoutMode(mode);
        list->SetItems(std::move(items));
        list->AttachWindow(&window);
        const SizeF size = list->Measure({width, kInf});
        list->Arrange({0, 0, width, size.height});
    }
    // Declared before the list so that it is destroyed after it: the list has been given this
    // window's address.
    testsupport::RecordingWindow window;
    std::shared_ptr<CandidateList> list = std::make_shared<CandidateList>(28);
};

TEST(CandidateList, MeasuresRowsAndCells) {
    // Blank rows are 26.5 wide by nature: insets 5 + 5, the 9-wide label box, gap 1.5, and 6
    // between text and comment.
    CandidateListStyle columns;
    columns.MaxColumns = 3;
    CandidateListStyle wide = columns;
    wide.LeadingInset = 73.5f;  // natural width 100
    CandidateListStyle compact;
    compact.Compact = true;
    CandidateListStyle min_cells;
    min_cells.MinCellWidth = 30;
    struct Case {
        std::string name;
        CandidateListStyle style;
        std::int32_t mode;
        std::size_t rows;
        float available;
        SizeF size;
        std::vector<RectF> cells;
    };
    // Three columns in 200 leave two gaps of 2 between them, so each is 196 / 3 ≈ 65.33 wide.
    const float third = (200.0f - 4) / 3;
    // Blank rows are narrower than 80, so 80 is the list's floor, cut to 50 when only 50 is
    // available; the empty compact list and the empty grid go down to 0 but keep one row's height.
    // Two lines take 28 + 2 + 28 = 58. The 100-wide row exceeds one 65.33 column and gets two plus
    // their gap, 132.67. With a minimum of 30, three cells and two gaps take 94, and a fourth
    // would need 126 of the 100 available, so it wraps.
    const Case cases[] = {
        {"empty list", {}, CandidateList::kListLayout, 0, 200, {80, 28}, {}},
        {"empty list, clamped", {}, CandidateList::kListLayout, 0, 50, {50, 28}, {}},
        {"empty compact list", compact, CandidateList::kListLayout, 0, 200, {0, 28}, {}},
        {"empty grid", {}, CandidateList::kGridLayout, 0, 200, {0, 28}, {}},
        {"list rows share the widest width", {}, CandidateList::kListLayout, 2, 200, {80, 58},
         {{0, 0, 80, 28}, {0, 30, 80, 28}}},
        {"uniform columns", columns, CandidateList::kGridLayout, 4, 200, {200, 58},
         {{0, 0, third, 28}, {third + 2, 0, third, 28}, {2 * third + 4, 0, third, 28}, {0, 30, third, 28}}},
        {"a 100-wide row spans two columns", wide, CandidateList::kGridLayout, 1, 200, {2 * third + 2, 28},
         {{0, 0, 2 * third + 2, 28}}},
        {"cells no narrower than the minimum", min_cells, CandidateList::kGridLayout, 4, 100, {94, 58},
         {{0, 0, 30, 28}, {32, 0, 30, 28}, {64, 0, 30, 28}, {0, 30, 30, 28}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = std::make_shared<CandidateList>(28);
        list->SetStyle(c.style);
        list->SetLayoutMode(c.mode);
        list->SetItems(std::vector<CandidateListItem>(c.rows));
        // Measure alone fills Cells(); no window or Arrange is needed for these sizes.
        const SizeF size = list->Measure({c.available, kInf});
        EXPECT_NEAR(size.width, c.size.width, 0.01f);
        EXPECT_NEAR(size.height, c.size.height, 0.01f);
        // Fatal, since the loop below indexes both vectors by the expected count.
        ASSERT_EQ(list->Cells().size(), c.cells.size());
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            const RectF& got = list->Cells()[i].cell;
            EXPECT_NEAR(got.x, c.cells[i].x, 0.01f) << i;
            EXPECT_NEAR(got.y, c.cells[i].y, 0.01f) << i;
            EXPECT_NEAR(got.width, c.cells[i].width, 0.01f) << i;
            EXPECT_NEAR(got.height, c.cells[i].height, 0.01f) << i;
        }
    }
}

TEST(CandidateList, TheLiftPullsAnOwnLineAnnotationUpAndKeepsTheRowHeight) {
    struct Case {
        float lift;
        float annotation_y;
    };
    // The lift is subtracted from the 28 row height: 28 - 5 = 23. A lift of 40 would give -12, but
    // it stops at 14, half the row height, so the annotation cannot climb over the whole text
    // line.
    const Case cases[] = {{0, 28}, {5, 23}, {40, 14}};
    for (const Case& c : cases) {
        CandidateListStyle style;
        style.AnnotationLift = c.lift;
        CandidateListItem item;
        item.Text = u"a";
        item.Annotation = u"a";
        item.AnnotationOnOwnLine = true;
        Placed p(style, CandidateList::kListLayout, {item}, 200);
        const CandidateList::Cell& cell = p.list->Cells()[0];
        EXPECT_FLOAT_EQ(cell.annotation.y, c.annotation_y) << c.lift;
        // The lift moves only the annotation box. The cell stays as tall as without it, so the
        // rows below do not shift.
        EXPECT_FLOAT_EQ(cell.cell.height, 28 + cell.annotation.height) << c.lift;
        // The exact height comes from text measurement, so only a floor of 25.6 is checked.
        EXPECT_GE(cell.annotation.height, 1.6f * 16);
    }
}

TEST(CandidateList, RowRectsSpanTheListOrAreJustifiedAcrossTheLine) {
    Placed list({}, CandidateList::kListLayout, {Blank(), Blank()}, 80);
    // Arranged a second time, away from the origin and wider than measured. Row 1 then starts at 5
    // + 28 + 2 = 35 and stretches to the full 150, and index 2, past the last row, yields an empty
    // rectangle.
    list.list->Arrange({10, 5, 150, 60});
    const RectF row = list.list->ItemRect(1);
    EXPECT_FLOAT_EQ(row.x, 10);
    EXPECT_FLOAT_EQ(row.y, 35);
    EXPECT_FLOAT_EQ(row.width, 150);
    EXPECT_FLOAT_EQ(list.list->ItemRect(2).width, 0);

    CandidateListStyle style;
    style.MinCellWidth = 30;
    style.JustifyCells = true;
    Placed grid(style, CandidateList::kGridLayout, std::vector<CandidateListItem>(3), 104);  // 10 to spare
    // Three cells of 30 and two gaps of 2 take 94 of 104. Each cell grows by a third of the
    // remaining 10 and is pushed right by the growth of those before it, so cell 2 starts at 64 +
    // 6.67 = 70.67.
    const float share = 10.0f / 3;
    for (std::size_t i = 0; i < 3; ++i) {
        const RectF r = grid.list->ItemRect(i);
        EXPECT_NEAR(r.width, 30 + share, 0.001f) << i;
        EXPECT_NEAR(r.x, 32.0f * static_cast<float>(i) + share * static_cast<float>(i), 0.001f) << i;
    }
}

TEST(CandidateList, SelectionIsClampedAndReportedOnlyOnAChange) {
    Placed p({}, CandidateList::kListLayout, std::vector<CandidateListItem>(5), 200);
    std::vector<std::size_t> changes;
    p.list->SetOnSelectionChanged([&](std::size_t i) { changes.push_back(i); });
    // Clamped to 4, which differs from the initial 0 and is reported. The next call asks for 4
    // again and reports nothing.
    p.list->SetSelectedIndex(100);
    p.list->SetSelectedIndex(4);
    EXPECT_EQ(p.list->SelectedIndex(), 4u);
    EXPECT_EQ(changes, (std::vector<std::size_t>{4}));
    // Shrinking to two rows pulls the selection from 4 to 1 without a callback, which is why the
    // count at the end is still 1.
    p.list->SetItems(std::vector<CandidateListItem>(2));
    EXPECT_EQ(p.list->SelectedIndex(), 1u);
    p.list->ClearItems();
    // With no rows there is nothing to clamp to, so the selection stays 0 and no change is
    // reported.
    p.list->SetSelectedIndex(3);
    EXPECT_EQ(p.list->SelectedIndex(), 0u);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(p.list->ItemAt(0), nullptr);
}

TEST(CandidateList, KeysMoveTheSelectionAndWrapAround) {
    struct Case {
        std::size_t from;
        std::uint32_t key;
        std::size_t to;
    };
    // Among five rows the arrows wrap at both ends, and left and right act as up and down. The
    // page keys move by three and stop at the ends instead of wrapping: 4 goes to 1 and 0 to 3,
    // while 2 goes to 0 or 4.
    const Case cases[] = {
        {0, schemes::vk::left, 4}, {0, schemes::vk::up, 4},   {4, schemes::vk::down, 0},  {4, schemes::vk::right, 0}, {2, schemes::vk::right, 3},
        {2, schemes::vk::page_up, 0}, {4, schemes::vk::page_up, 1}, {2, schemes::vk::page_down, 4}, {0, schemes::vk::page_down, 3}, {2, schemes::vk::home, 0},
        {2, schemes::vk::end, 4},
    };
    for (const Case& c : cases) {
        Placed p({}, CandidateList::kListLayout, std::vector<CandidateListItem>(5), 200);
        p.list->SetSelectedIndex(c.from);
        EXPECT_TRUE(p.list->OnKeyDown(c.key, 0));
        EXPECT_EQ(p.list->SelectedIndex(), c.to) << c.from << " key " << c.key;
    }
    Placed p({}, CandidateList::kListLayout, std::vector<CandidateListItem>(5), 200);
    // False tells the caller that the key was not used. An empty list gives the same answer even
    // to a key it otherwise handles.
    EXPECT_FALSE(p.list->OnKeyDown(schemes::vk::letter_a, 0));
    p.list->ClearItems();
    EXPECT_FALSE(p.list->OnKeyDown(schemes::vk::down, 0));
}

// Two rows, each a one-line text with an own-line annotation under it.
std::vector<CandidateListItem> AnnotatedRows() {
    CandidateListItem item;
    item.Label = u"1";
    item.Text = u"ni";
    item.Annotation = u"ni";
    // Puts the annotation below the text as a click zone of its own; an inline gloss would have
    // none.
    item.AnnotationOnOwnLine = true;
    return {item, item};
}

// A click counts only if press and release fall in the same row and the same zone. A mismatched
// release invokes nothing, yet it is still handled and still clears the pressed row.
TEST(CandidateList, InvokesTheZoneThatWasPressedAndReleased) {
    struct Case {
        std::string name;
        float press_dy;    // below the row's top
        float release_dy;
        std::size_t release_row;
        int items;
        int annotations;
    };
    // The annotation line starts 28 below the row's top.
    const Case cases[] = {
        {"main zone", 5, 6, 0, 1, 0},
        {"annotation zone", 30, 31, 0, 0, 1},
        {"press on the annotation, release on the text", 30, 5, 0, 0, 0},
        {"release on another row", 5, 5, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placed p({}, CandidateList::kListLayout, AnnotatedRows(), 200);
        int items = 0, annotations = 0;
        p.list->SetOnItemInvoked([&](std::size_t) { ++items; });
        p.list->SetOnAnnotationInvoked([&](std::size_t) { ++annotations; });
        const RectF row0 = p.list->ItemRect(0);
        const RectF target = p.list->ItemRect(c.release_row);
        // The cast drops any fraction of a pixel, so the offsets keep well away from the zone
        // edges.
        ASSERT_TRUE(p.list->OnPointerPressed({10, static_cast<std::int32_t>(row0.y + c.press_dy)}, 1));
        EXPECT_EQ(p.list->PressedIndex(), 0u);
        EXPECT_TRUE(p.list->OnPointerReleased({10, static_cast<std::int32_t>(target.y + c.release_dy)}, 0));
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(annotations, c.annotations);
        EXPECT_EQ(p.list->PressedIndex(), CandidateList::kNone);
    }
}

TEST(CandidateList, ACallbackMayReplaceTheRowsDuringARelease) {
    Placed p({}, CandidateList::kListLayout, AnnotatedRows(), 200);
    int invoked = 0;
    // Row 1 is not the initially selected row, so clicking it changes the selection and empties
    // the list in the middle of the click. The invocation must still arrive once, so the list
    // cannot depend on the row still existing after this callback.
    p.list->SetOnSelectionChanged([&](std::size_t) { p.list->SetItems({}); });
    p.list->SetOnItemInvoked([&](std::size_t) { ++invoked; });
    // Taken before any input, because ItemRect(1) would be empty once the rows are gone.
    const RectF row1 = p.list->ItemRect(1);
    p.list->OnPointerPressed({10, static_cast<std::int32_t>(row1.y + 5)}, 1);
    EXPECT_TRUE(p.list->OnPointerReleased({10, static_cast<std::int32_t>(row1.y + 5)}, 0));
    EXPECT_EQ(invoked, 1);
    EXPECT_EQ(p.list->ItemCount(), 0u);
}

TEST(CandidateList, ARightClickSelectsBeforeItsCallback) {
    Placed p({}, CandidateList::kListLayout, std::vector<CandidateListItem>(3), 200);
    std::size_t seen = CandidateList::kNone;
    PixelPoint at;
    p.list->SetOnItemRightClick([&](std::size_t row, const PixelPoint& point) {
        // Read inside the callback to prove that the selection has already moved from 0 to 2 by
        // then.
        seen = p.list->SelectedIndex();
        at = point;
        EXPECT_EQ(row, 2u);
    });
    // Rows start every 30 DIPs, so row 2 covers 60 to 88 and contains y = 65. The callback gets
    // this client point unchanged.
    EXPECT_TRUE(p.list->OnRightClick({5, 65}, 0));
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(at, (PixelPoint{5, 65}));
    EXPECT_FALSE(p.list->OnRightClick({5, 500}, 0));
}

TEST(CandidateList, HoverTracksTheRowUnderThePointer) {
    Placed p({}, CandidateList::kListLayout, std::vector<CandidateListItem>(2), 200);
    EXPECT_TRUE(p.list->OnPointerMoved({5, 35}, 0));
    EXPECT_EQ(p.list->HoveredIndex(), 1u);
    EXPECT_TRUE(p.list->OnPointerMoved({5, 28}, 0));  // edges included
    EXPECT_EQ(p.list->HoveredIndex(), 0u);
    p.list->OnPointerExited();
    EXPECT_EQ(p.list->HoveredIndex(), CandidateList::kNone);
    // With hover off, a move over a row is reported as not handled.
    p.list->SetHoverEnabled(false);
    EXPECT_FALSE(p.list->OnPointerMoved({5, 35}, 0));
}

TEST(CandidateList, EstimatesWidthsWithoutALayout) {
    // Three units at 0.72 × 10 make 21.6; the two characters above 127 count 10 each and make 20.
    EXPECT_FLOAT_EQ(CandidateList::EstimateWidth(u"abc", 10), 21.6f);
    EXPECT_FLOAT_EQ(CandidateList::EstimateWidth(u"你好", 10), 20);
    EXPECT_FLOAT_EQ(CandidateList::EstimateWidth(u"", 10), 0);
}

TEST(CandidateList, MetricsAreCachedAcrossPagesAndDroppedByAStyle) {
    Placed p({}, CandidateList::kListLayout, AnnotatedRows(), 200);
    const std::size_t cached = p.list->CachedMetricCount();
    EXPECT_GT(cached, 0u);
    p.list->SetItems(AnnotatedRows());
    // Measuring again looks up the same texts at the same sizes, so a growing count would mean the
    // cache was missed.
    p.list->Measure({200, kInf});
    EXPECT_EQ(p.list->CachedMetricCount(), cached);
    // Equal to the style already set, yet the metrics are still dropped. The count is read before
    // another Measure can refill them.
    p.list->SetStyle({});
    EXPECT_EQ(p.list->CachedMetricCount(), 0u);
}

// 0xAARRGGBB within 8 per channel.
void ExpectPixel(const OffscreenPresenter& presenter, std::uint32_t x, std::uint32_t y, std::uint32_t want) {
    const std::uint32_t got = presenter.Presented()->PixelAt(x, y);
    // Channels are compared one at a time, since a small difference in a high channel would be
    // huge in the packed value.
    for (int shift = 0; shift < 32; shift += 8) {
        EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 8)
            << x << "," << y << " got " << std::hex << got;
    }
}

// A candidate, comment or gloss with line ends or separators in it is one line of its row,
// measured and drawn exactly as with spaces in their place.
// One frame of the list on black, presented to `presenter`.
void DrawOnBlack(const Placed& placed, OffscreenPresenter& presenter) {
    WindowRenderer renderer;
    // A failed ASSERT leaves only this helper and the calling test runs on, so a caller may find
    // that nothing was presented.
    ASSERT_TRUE(renderer.BindHwndTarget(&presenter));
    renderer.BeginFrame();
    renderer.BeginDraw();
    // Opaque black gives pixels the list does not cover a known value, 0xFF000000.
    renderer.Context()->Clear({0, 0, 0, 1});
    placed.list->Render(renderer);
    renderer.EndDraw();
}

TEST(CandidateList, LineEndsAndSeparatorsNeverStartASecondLine) {
    // Builds one row with the same gap in its text, comment and inline gloss, so a break in any of
    // the three would show.
    const auto rows = [](const std::u16string& gap) {
        CandidateListItem item;
        item.Label = u"1";
        item.Text = u"妮" + gap + u"好" + gap + u"x";
        item.Comment = u"c" + gap + u"d";
        item.Annotation = u"gloss" + gap + u"two";
        return std::vector<CandidateListItem>{item};
    };
    // Renders into a bitmap of the measured size, cut to whole pixels, and returns its pixels, or
    // an empty vector when no frame was presented.
    const auto drawn = [](const Placed& placed, const SizeF& size) {
        const PixelSize pixels{static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
        OffscreenPresenter presenter(pixels, 96);
        DrawOnBlack(placed, presenter);
        return presenter.Presented() ? presenter.Presented()->CopyPixels(presenter.ClientSize())
                                     : std::vector<std::uint32_t>();
    };
    const Placed spaced({}, CandidateList::kListLayout, rows(u" "), 400);
    // Placed does not keep its measured size, so it is measured again at the same width. The const
    // stops at the shared pointer and does not prevent this.
    const SizeF size = spaced.list->Measure({400, kInf});
    EXPECT_FLOAT_EQ(size.height, 28);
    const std::vector<std::uint32_t> want = drawn(spaced, size);
    // The line separator, paragraph separator, line feed and carriage return, each compared with
    // the row that has plain spaces.
    for (const std::u16string gap : {u"\u2028", u"\u2029", u"\n", u"\r"}) {
        const Placed broken({}, CandidateList::kListLayout, rows(gap), 400);
        const SizeF got = broken.list->Measure({400, kInf});
        EXPECT_FLOAT_EQ(got.width, size.width);
        EXPECT_FLOAT_EQ(got.height, size.height);
        EXPECT_EQ(drawn(broken, size), want) << "drawn as with spaces";
    }
}

TEST(CandidateList, DrawsTheSelectedRowWithItsBarAndOuterCorners) {
    CandidateListStyle style;
    // Opaque, unlike the default at 0.725 alpha, so the row reads as pure blue instead of a blend
    // with the black behind it.
    style.SelectedBackground = {0, 0, 1, 1};
    style.BarColor = {1, 0, 0, 1};
    style.BarInside = true;
    style.OuterCornerRadius = 8;
    style.CornerRadius = 4;
    // Row 0 is selected from the start and covers y 0 to 28; row 1 covers 30 to 58.
    Placed p(style, CandidateList::kListLayout, std::vector<CandidateListItem>(2), 100);
    OffscreenPresenter presenter({100, 60}, 96);
    DrawOnBlack(p, presenter);
    ExpectPixel(presenter, 50, 14, 0xFF0000FF);  // the selected row
    ExpectPixel(presenter, 1, 14, 0xFFFF0000);   // its bar along the left edge
    // The centre of this pixel is about 9.2 from the centre of the radius-8 corner at (92, 8),
    // hence outside it. A radius of 4 would have covered it, so black here proves that the outer
    // radius is used.
    ExpectPixel(presenter, 98, 1, 0xFF000000);   // the outer radius cuts the top-right corner
    ExpectPixel(presenter, 97, 25, 0xFF0000FF);  // the inner one barely touches the bottom-right
    ExpectPixel(presenter, 50, 45, 0xFF000000);  // the other row is not selected
}

}  // namespace
}  // namespace orvelui
