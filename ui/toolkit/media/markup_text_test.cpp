/*
 * Checks ToPlainText and MeasureItems against tables of exact results, and MeasureWidth by
 * comparing its results with one another, since real widths depend on the installed fonts. The
 * headers and entries in the size table leave no visible text, which keeps its sums free of any
 * font.
 */
#include "ui/toolkit/media/markup_text.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvelui {
namespace {

TEST(MarkupText, PlainTextDropsTagsAndDecodesEntities) {
    struct Case {
        std::u16string markup, plain;
    };
    // In the 9-unit case the '&' is at index 1 and the ';' at index 10, still near enough to form
    // an entity; as it names nothing known, a space takes its place.
    const Case cases[] = {
        {u"a&amp;b<i>c</i>&nbsp;d", u"a&bc d"},
        {u"<b>word</b>", u"word"},
        {u"&lt;&gt;&quot;&#39;&apos;", u"<>\"''"},
        {u"&#x4E2D;x", u" x"},
        {u"a & b", u"a & b"},                    // no ';' after the '&'
        {u"a&123456789;b", u"a&123456789;b"},    // the ';' 10 units away
        {u"a&12345678;b", u"a b"},               // 9 units away: an entity
        {u"x\uE000y<\uE000>z", u"xyz"},
        {u"ab<unclosed tag", u"ab"},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkupText::ToPlainText(c.markup), c.plain) << std::string(c.markup.begin(), c.markup.end());
}

TEST(MarkupText, SizeArithmetic) {
    struct Case {
        const char* name;
        MarkupMeasureInput input;
        double width, height;
    };
    // At 16 the height is 1.45 × 16 + 6 + 18 = 47.2. The width without limits is 7 times the entry
    // size: 112 at 16, 140 at 20. The first case also relies on a size of 0 counting as 16.
    const Case cases[] = {
        {"no entries, vertical, 16", {}, 112, 47.2},
        {"empty entries are skipped", {u"", {u"<b></b>", u""}, false, false, u"", 16, 0, 0, 0}, 112, 47.2},
        {"horizontal", {u"", {}, true, false, u"", 20, 0, 0, 0}, 140, 1.45 * 20 + 6 + 18},
        {"limits", {u"", {}, false, false, u"", 16, 0, 100, 40}, 100, 40},
        {"limits of 1 do nothing", {u"", {}, false, false, u"", 16, 0, 1, 1}, 112, 47.2},
        {"empty header adds its line", {u"", {}, false, true, u"", 16, 10, 0, 0}, 112, 29.2 + 14 + 6 + 18},
    };
    for (const Case& c : cases) {
        const auto [width, height] = MarkupText::MeasureItems(c.input);
        EXPECT_NEAR(width, c.width, 1e-4) << c.name;
        EXPECT_NEAR(height, c.height, 1e-4) << c.name;
    }
}

TEST(MarkupText, WidthsComeFromTheFontOnAnyThread) {
    EXPECT_EQ(MarkupText::MeasureWidth(u"abc", u"", 0), 0);
    EXPECT_EQ(MarkupText::MeasureWidth(u"", u"", 16), 0);
    const double here = MarkupText::MeasureWidth(u"candidate 候选", u"", 16);
    EXPECT_GT(here, 0);
    EXPECT_GT(MarkupText::MeasureWidth(u"candidate 候选 ", u"", 16), here) << "trailing space counts";
    // Starts at a value that cannot equal the positive width above, so a result the thread failed
    // to store shows up in the comparison.
    double there = -1;
    std::thread([&] { there = MarkupText::MeasureWidth(u"candidate 候选", u"", 16); }).join();
    EXPECT_DOUBLE_EQ(there, here);

    // One entry of width w at 16: 16 + 8 + w + 12 + 14 wide once that passes 112.
    const std::u16string wide(40, u'W');
    const double w = MarkupText::MeasureWidth(wide, u"", 16);
    MarkupMeasureInput input;
    // The tags must add nothing to the width, as w was measured without them.
    input.Entries = {u"<i>" + wide + u"</i>"};
    input.EntryFontSize = 16;
    const auto [width, height] = MarkupText::MeasureItems(input);
    EXPECT_NEAR(width, std::max(112.0, 16 + 8 + w + 26), 1e-3);
    EXPECT_NEAR(height, 47.2, 1e-4);
}

}  // namespace
}  // namespace orvelui
