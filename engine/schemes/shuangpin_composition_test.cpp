/*
 * Pins down how help codes are cut out of double-pinyin keys under the xiaohe layout. Most cases
 * feed a short composition through analyze and compare the remaining text, the offsets back into
 * the input, the per-syllable filters and the marks. The others call the scanners directly, since
 * these answer questions about a composition still being typed. The three trigger constants select
 * which grammar applies, and the same keys can give different tokens under each.
 */
#include "engine/schemes/shuangpin_composition.h"

#include <gtest/gtest.h>

#include "catalogues/shuangpin_layout.h"

namespace {

using shuangpin_text::HelpToken;
using shuangpin_text::HelpTokenKind;
using shuangpin_text::UppercaseTriggers;
using Offsets = std::vector<std::uint64_t>;

constexpr UppercaseTriggers kNone{};
constexpr UppercaseTriggers kMid{true, false};
constexpr UppercaseTriggers kEnd{false, true};

shuangpin_text::ParsedComposition analyze(const std::string& composition,
                                          UppercaseTriggers triggers = kNone) {
    return shuangpin_text::analyze_composition(composition, shuangpin::xiaohe_layout(), triggers);
}

TEST(ShuangpinComposition, BackQuoteCodeFollowsItsSyllable) {
    // The token's fields run start, end, letters_start, kind: the mark is at 4, its letter at 5,
    // and 6 is just past it.
    EXPECT_EQ(shuangpin_text::help_tokens("vhgo`h", kNone),
              (std::vector<HelpToken>{{4, 6, 5, HelpTokenKind::position_code}}));
    const auto parsed = analyze("vhgo`h");
    EXPECT_EQ(parsed.text, "vhgo'");
    // The apostrophe in text maps to 4, where the back quote stood; the final 6 is the input
    // length.
    EXPECT_EQ(parsed.source_offsets, (Offsets{0, 1, 2, 3, 4, 6}));
    EXPECT_EQ(parsed.position_filters, (std::vector<schemes::HelpLetterFilter>{{1, 'h', 0}}));
    EXPECT_EQ(parsed.segment_marks, (std::vector<schemes::SegmentMark>{{1, "`h"}}));
    EXPECT_EQ(parsed.helpcode, "");
}

TEST(ShuangpinComposition, BackQuoteTakesASecondLetterOnlyInUpperCase) {
    auto parsed = analyze("vh`hTgo");
    EXPECT_EQ(parsed.text, "vh'go");
    // The filter holds the letters in lower case, while the mark below keeps the bytes as typed.
    EXPECT_EQ(parsed.position_filters, (std::vector<schemes::HelpLetterFilter>{{0, 'h', 't'}}));
    EXPECT_EQ(parsed.segment_marks, (std::vector<schemes::SegmentMark>{{0, "`hT"}}));

    parsed = analyze("vh`htgo");
    EXPECT_EQ(parsed.text, "vh'tgo");
    EXPECT_EQ(parsed.position_filters, (std::vector<schemes::HelpLetterFilter>{{0, 'h', 0}}));
}

TEST(ShuangpinComposition, CodeBeforeAnySyllableRecordsNothing) {
    const auto parsed = analyze("`hvh");
    EXPECT_EQ(parsed.text, "vh");
    EXPECT_TRUE(parsed.position_filters.empty());
    EXPECT_TRUE(parsed.segment_marks.empty());
    // No apostrophe is inserted while text is still empty, so the offsets start straight at the
    // first key, 2.
    EXPECT_EQ(parsed.source_offsets, (Offsets{2, 3, 4}));
}

TEST(ShuangpinComposition, LaterCodeAtTheSamePositionReplacesTheFilter) {
    const auto parsed = analyze("vh`a`b");
    EXPECT_EQ(parsed.position_filters, (std::vector<schemes::HelpLetterFilter>{{0, 'b', 0}}));
    EXPECT_EQ(parsed.segment_marks, (std::vector<schemes::SegmentMark>{{0, "`a"}, {0, "`b"}}));
    // The second code finds text already ending in an apostrophe and adds no other.
    EXPECT_EQ(parsed.text, "vh'");
}

TEST(ShuangpinComposition, BarCodeAtTheEndIsTheHelpCode) {
    auto parsed = analyze("vhgo|ab");
    EXPECT_EQ(parsed.helpcode, "ab");
    EXPECT_EQ(parsed.text, "vhgo");
    EXPECT_EQ(parsed.segment_marks, (std::vector<schemes::SegmentMark>{{1, "|ab"}}));
    EXPECT_TRUE(parsed.position_filters.empty());
    // The offsets jump from 3 to 7 because an end code that closes the input leaves no separator.
    EXPECT_EQ(parsed.source_offsets, (Offsets{0, 1, 2, 3, 7}));

    // With keys after it, the same code yields a separator and a mark but no helpcode.
    parsed = analyze("vh|abgo");
    EXPECT_EQ(parsed.helpcode, "");
    EXPECT_EQ(parsed.text, "vh'go");
    EXPECT_EQ(parsed.segment_marks, (std::vector<schemes::SegmentMark>{{0, "|ab"}}));
}

TEST(ShuangpinComposition, UpperCaseTriggers) {
    auto parsed = analyze("vhGO", kMid);
    EXPECT_EQ(shuangpin_text::help_tokens("vhGO", kMid),
              (std::vector<HelpToken>{{2, 4, 2, HelpTokenKind::position_code}}));
    EXPECT_EQ(parsed.position_filters, (std::vector<schemes::HelpLetterFilter>{{0, 'g', 'o'}}));
    EXPECT_EQ(parsed.text, "vh'");

    // Under the end trigger the second letter may be lower case, so "Go" is taken whole; the
    // mid-sentence trigger would take only the G.
    parsed = analyze("vhGo", kEnd);
    EXPECT_EQ(parsed.helpcode, "go");

    EXPECT_TRUE(shuangpin_text::help_tokens("vhGo", kNone).empty());
    EXPECT_FALSE(shuangpin_text::has_help_code("vhGo", kNone));
    EXPECT_TRUE(shuangpin_text::has_help_code("vhGo", kEnd));
    // A bare mark without letters already counts as a code.
    EXPECT_TRUE(shuangpin_text::has_help_code("vh|", kNone));
    EXPECT_TRUE(shuangpin_text::help_tokens("vGh", kMid).empty());  // after one key only
    EXPECT_TRUE(shuangpin_text::help_tokens("vGh", kEnd).empty());
}

TEST(ShuangpinComposition, ScannersOnTheKeysSoFar) {
    EXPECT_EQ(shuangpin_text::trailing_keys_start("vh'go", kNone), 3u);
    EXPECT_EQ(shuangpin_text::trailing_keys_start("vh`hgo", kNone), 4u);

    for (std::size_t position : {2u, 4u})
        EXPECT_TRUE(shuangpin_text::is_pair_boundary("vhgo", position, kNone));
    // 1 and 3 cut a pair in half; 5 lies beyond the four keys.
    for (std::size_t position : {1u, 3u, 5u})
        EXPECT_FALSE(shuangpin_text::is_pair_boundary("vhgo", position, kNone));
    // The same position flips with the trigger: G opens a code under kEnd and is a plain key under
    // kNone.
    EXPECT_FALSE(shuangpin_text::is_pair_boundary("vhGo", 2, kEnd));
    EXPECT_TRUE(shuangpin_text::is_pair_boundary("vhGo", 2, kNone));
    EXPECT_FALSE(shuangpin_text::is_pair_boundary("vh`h", 2, kNone));

    EXPECT_TRUE(shuangpin_text::is_upper_help_letter("vh`h", u'T', kNone));
    // The code already holds two letters, so it is closed to a third.
    EXPECT_FALSE(shuangpin_text::is_upper_help_letter("vh`hT", u'T', kNone));
    EXPECT_FALSE(shuangpin_text::is_upper_help_letter("vh`h", u't', kNone));
    // The capital itself is the first letter, leaving room for one more.
    EXPECT_TRUE(shuangpin_text::ends_with_open_help_code("vhG", kMid));
    EXPECT_FALSE(shuangpin_text::ends_with_open_help_code("vh|a", kNone));
}

TEST(ShuangpinComposition, PreeditShowsTheCodesAfterTheirSyllables) {
    // Two pieces exist, so the mark at position 5 is dropped.
    EXPECT_EQ(pinyin::append_to_segments("zhang'guo", {{0, "|ab"}, {5, "x"}}), "zhang|ab'guo");
    EXPECT_EQ(pinyin::append_to_segments("", {{0, "x"}}), "");
    EXPECT_EQ(shuangpin_text::analyze_with_preedit("zhang'guo", "vhgo`h",
                                                   shuangpin::xiaohe_layout(), kNone),
              "zhang'guo`h");
    EXPECT_EQ(shuangpin_text::analyze_with_preedit("zhang'guo", "vhgo", shuangpin::xiaohe_layout(),
                                                   kNone),
              "zhang'guo");
}

}  // namespace
