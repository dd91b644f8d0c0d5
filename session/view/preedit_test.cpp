/*
 * Checks the preedit texts from the bottom up: splitting at apostrophes, mapping carets, then
 * composing the inline and the window text. The first four tests are tables of cases that pass
 * their inputs directly and need no global state. The last one fills the global record and the
 * settings through a fixture and calls the overloads that read them. "nihk", shown as "ni'hk" or
 * "ni'hao", is the running example, so offsets can be compared between tests.
 */
#include "session/view/preedit.h"

#include <gtest/gtest.h>

#include "app/text.h"
#include "config/settings.h"
#include "platform/utf16.h"
#include "session/global/global_state.h"
#include "tests/support/global_state_fixture.h"

namespace {

using preedit::Composition;
using preedit::Options;
using preedit::Segment;

std::u16string w(const std::string& text) { return platform::utf8_to_utf16(text); }

// Leading, trailing and doubled apostrophes each produce an empty piece; build_offset_map pairs
// pieces by index and relies on that count.
TEST(Preedit, ApostropheSegments) {
    struct Case {
        std::string text;
        std::vector<Segment> pieces;
    };
    const Case cases[] = {
        {"ni'hao", {{0, 2}, {3, 3}}},       {"", {{0, 0}}},          {"ni'", {{0, 2}, {3, 0}}},
        {"a''b", {{0, 1}, {2, 0}, {3, 1}}}, {"'", {{0, 0}, {1, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(preedit::apostrophe_segments(c.text), c.pieces) << c.text;
}

TEST(Preedit, OffsetMaps) {
    struct Case {
        const char* name;
        std::string raw, form1, form0;
        bool keep_apostrophes;
        std::string display;
        // One entry for each caret position, so always one more than the bytes of raw.
        std::vector<std::uint64_t> offsets;
    };
    // In the first case the last offset jumps from 4 to 6 because the end of "hk" maps to the end
    // of "hao". In the short form 0 case, carets 3 and 4 reach j = 4 and 5, beyond "ab", and both
    // fall back to its end, 2.
    const Case cases[] = {
        {"double pinyin to full pinyin",
         "nihk",
         "ni'hk",
         "ni'hao",
         true,
         "ni'hao",
         {0, 1, 2, 4, 6}},
        {"without apostrophes", "nihk", "ni'hk", "ni'hao", false, "nihao", {0, 1, 2, 3, 5}},
        {"caret after a typed apostrophe", "ni'", "ni'", "ni'", true, "ni'", {0, 1, 2, 3}},
        {"piece counts differ", "abcd", "ab'cd", "abcdef", true, "abcdef", {0, 1, 2, 4, 6}},
        {"piece counts differ, form 0 short", "abcd", "ab'cd", "ab", true, "ab", {0, 1, 2, 2, 2}},
        {"empty", "", "", "", true, "", {0}},
    };
    for (const Case& c : cases) {
        const preedit::OffsetMap map =
            preedit::build_offset_map(c.raw, c.form1, c.form0, c.keep_apostrophes);
        EXPECT_EQ(map.display, c.display) << c.name;
        EXPECT_EQ(map.offsets, c.offsets) << c.name;
    }
}

TEST(Preedit, InlinePreedit) {
    const std::pair<std::string, std::string> pair{"ni'hk", "ni'hao"};
    // The preedit equals form 0 here, so it is the offset suffix that shows whether the pair was
    // used.
    Composition with_pair{.preedit = "ni'hao", .raw_input = "nihk", .current_pair = &pair};
    Composition without_pair{.preedit = "ni'hao", .raw_input = "nihk"};
    const Options off{.inline_full_pinyin = false, .inline_raw_style = false};
    const Options raw_style{.inline_full_pinyin = true, .inline_raw_style = true};
    const Options pinyin_style{.inline_full_pinyin = true, .inline_raw_style = false};
    struct Case {
        const char* name;
        std::u16string prefix;
        // The table holds references, so the compositions and options above must stay alive until
        // the loop ends.
        const Composition& composition;
        const Options& options;
        std::u16string inline_text;
    };
    // The prefix case adds two UTF-16 units to each offset, turning 0,1,2,4,6 into 2,3,4,6,8.
    // Without a pair no offsets follow the text, and the style alone picks the raw input or the
    // preedit.
    const Case cases[] = {
        {"full pinyin off", u"你", with_pair, off, u"你ni'hao"},
        {"style not raw", u"", with_pair, pinyin_style, u"ni'hao\uE0010,1,2,4,6"},
        {"raw style drops apostrophes", u"", with_pair, raw_style, u"nihao\uE0010,1,2,3,5"},
        {"offsets shift by the prefix", u"你好", with_pair, pinyin_style,
         u"你好ni'hao\uE0012,3,4,6,8"},
        {"raw style without a pair", u"你", without_pair, raw_style, u"你nihk"},
        {"pinyin style without a pair", u"你", without_pair, pinyin_style, u"你ni'hao"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preedit::compose(c.prefix, "nihk", c.composition, c.options), c.inline_text)
            << c.name;
}

TEST(Preedit, WindowPreeditCarriesOneCaretMarker) {
    const std::pair<std::string, std::string> pair{"ni'hk", "ni'hao"};
    const Options full{.window_full_pinyin = true};
    // The defaults leave window_full_pinyin off, so these cases take the branch that counts
    // letters in the preedit itself.
    const Options plain{};
    struct Case {
        const char* name;
        Composition composition;
        const Options& options;
        std::string expected;  // "|" stands for the marker
    };
    // The two cases with caret 3 on "ni'hao" differ by the typed apostrophe: raw "nihao" has three
    // letters before the caret and gives 4, while raw "ni'hao" has two and then steps over the
    // separator to 3.
    const Case cases[] = {
        {"empty composition", {}, plain, "|"},
        {"caret at the end",
         {.preedit = "ni'hao", .raw_input = "nihao", .caret = 5},
         plain,
         "ni'hao|"},
        {"caret inside skips the display apostrophe",
         {.preedit = "ni'hao", .raw_input = "nihao", .caret = 3},
         plain,
         "ni'h|ao"},
        {"caret after a typed apostrophe",
         {.preedit = "ni'hao", .raw_input = "ni'hao", .caret = 3},
         plain,
         "ni'|hao"},
        {"caret beyond the input", {.preedit = "ni", .raw_input = "ni", .caret = 9}, plain, "ni|"},
        {"after the selected prefix",
         {.preedit = "hao", .raw_input = "hao", .caret = 0, .selected_prefix = "你"},
         plain,
         "你|hao"},
        {"full pinyin form",
         {.preedit = "ni'hao", .raw_input = "nihk", .caret = 3, .current_pair = &pair},
         full,
         "ni'h|ao"},
        {"full pinyin at the end",
         {.preedit = "ni'hao", .raw_input = "nihk", .caret = 4, .current_pair = &pair},
         full,
         "ni'hao|"},
        {"full pinyin off uses the preedit",
         {.preedit = "ni'hk", .raw_input = "nihk", .caret = 4, .current_pair = &pair},
         plain,
         "ni'hk|"},
    };
    for (const Case& c : cases) {
        std::u16string expected = w(c.expected);
        // Each expected string needs a "|", because the result of find is used as an index
        // unchecked.
        expected[expected.find(u'|')] = preedit::kCaretMarker;
        EXPECT_EQ(preedit::display_with_caret(c.composition, c.options), expected) << c.name;
    }
}

class PreeditRecordTest : public testsupport::GlobalStateTest {};

// The pair is honoured while pair_preedit equals preedit. Once they differ, the text falls back to
// the stored preedit and carries no offsets.
TEST_F(PreeditRecordTest, TheDoublePinyinPairCountsOnlyForItsPreedit) {
    settings([](config::Settings& s) {
        s.appearance.tsf_preedit_shuangpin_quanpin = true;
        s.appearance.tsf_preedit_style = "pinyin";
    });
    Global::CompositionState& c = Global::composition();
    c.raw_input = "nihk";
    c.preedit = "ni'hao";
    c.display_pair = {"ni'hk", "ni'hao"};
    c.pair_preedit = "ni'hao";
    EXPECT_EQ(preedit::display_text(), u"ni'hao\uE0010,1,2,4,6");
    c.pair_preedit = "ni'h";  // cached for an older preedit
    EXPECT_EQ(preedit::display_text(), u"ni'hao");
    c.caret = 2;
    // The stale pair leaves the letter count to place the marker: two letters end at 2, and since
    // the key before the caret is no apostrophe, the marker stays in front of the displayed one.
    EXPECT_EQ(preedit::display_with_caret(), u"ni\uE000'hao");
}

}  // namespace
