/*
 * Pins down which splits come back and in what order, using short words that can be cut in more
 * than one way. Results are compared as whole lists, so a change of order fails as surely as a
 * missing split. The odd cases are empty text, leftover letters, apostrophes, damaged graphs and
 * very long input.
 */
#include "engine/schemes/syllables.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_support.h"

namespace pinyin {
namespace {

using Split = SyllableSplit;
using Splits = SyllableSplitList;

TEST(IsValidPinyin, AcceptsOnlyWholeSyllablesBetweenSingleApostrophes) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Capitals and spaces are refused rather than cleaned up, and "nih" fails because its last
    // letter is no whole syllable.
    for (const Case& c :
         {Case{"", false}, Case{"xian", true}, Case{"xi'an", true}, Case{"'xian", false},
          Case{"xian'", false}, Case{"xi''an", false}, Case{"Xian", false}, Case{"xi an", false},
          Case{"nih", false}, Case{"tiananmen", true}, Case{"lve", true}, Case{"lue", true}})
        EXPECT_EQ(is_valid_pinyin(c.text), c.valid) << c.text;
}

TEST(SplitSyllables, PrefersFewestPiecesThenShortestFirstPiece) {
    struct Case {
        const char* text;
        bool whole_only;
        Split expected;
    };
    // "tiananmen" needs three pieces either way. Once prefixes are allowed, "tia" may open the
    // split, and being shorter than "tian" it wins the tie.
    const Case cases[] = {
        {"xian", true, {"xian"}},
        {"fangan", true, {"fan", "gan"}},
        {"tiananmen", true, {"tian", "an", "men"}},
        {"nih", true, {}},
        {"", true, {}},
        {"zhngg", true, {}},
        {"tiananmen", false, {"tia", "nan", "men"}},
        {"nih", false, {"ni", "h"}},
        {"zhngg", false, {"zh", "n", "g", "g"}},
        {"xian", false, {"xian"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_syllables(c.text, c.whole_only), c.expected)
            << c.text << " " << c.whole_only;
}

TEST(FewestSyllableSplits, ListsAllMinimalSplitsShorterFirstSyllableFirst) {
    // Both cuts have two syllables, so the order depends on the first one: "fan" before "fang".
    EXPECT_EQ(fewest_syllable_splits("fangan", 8), (Splits{{"fan", "gan"}, {"fang", "an"}}));
    EXPECT_EQ(fewest_syllable_splits("xian", 8), (Splits{{"xian"}}));
    EXPECT_EQ(fewest_syllable_splits("fangan", 1), (Splits{{"fan", "gan"}}));
    EXPECT_TRUE(fewest_syllable_splits("fangan", 0).empty());
    EXPECT_TRUE(fewest_syllable_splits("", 8).empty());
    EXPECT_TRUE(fewest_syllable_splits("nih", 8).empty());
}

TEST(SyllableGraph, EnumeratesCompleteSplitsLongestSyllableFirst) {
    EXPECT_EQ(enumerate_splits(syllable_graph("xian"), 32), (Splits{{"xian"}, {"xi", "an"}}));
    EXPECT_EQ(enumerate_splits(syllable_graph("fangan"), 32),
              (Splits{{"fang", "an"}, {"fan", "gan"}}));
    // The graph also lists splits that are not minimal: the three-syllable one comes first because
    // it starts with the longest piece, then the two that start with "ti".
    EXPECT_EQ(
        enumerate_splits("tiananmen", 32),
        (Splits{{"tian", "an", "men"}, {"ti", "an", "an", "men"}, {"ti", "a", "nan", "men"}}));
    EXPECT_EQ(enumerate_splits("tiananmen", 2).size(), 2u);
    EXPECT_TRUE(enumerate_splits("tiananmen", 0).empty());
}

TEST(SyllableSplits, LongTextsNeedNoDeepStack) {
    // The one split has 20000 syllables. The stack of 262144 bytes leaves about 13 bytes for each,
    // too little for a function call per syllable.
    testsupport::run_with_stack(256 * 1024, [] {
        const std::string text(20000, 'a');
        const Splits one{Split(20000, "a")};
        EXPECT_EQ(fewest_syllable_splits(text, 8), one);
        EXPECT_EQ(enumerate_splits(text, 8), one);
        EXPECT_EQ(split_syllables(text, true), one.front());
    });
}

TEST(SyllableGraph, PrunesEdgesThatCannotFinishAndIgnoresApostrophes) {
    // "nih": ni and n... start at 0, but nothing completes after them.
    const auto dead = syllable_graph("nih");
    EXPECT_EQ(dead.length, 3u);
    // The lists at the later positions must be empty too, not just the one at the start.
    for (const auto& list : dead.edges) EXPECT_TRUE(list.empty());

    const auto quoted = syllable_graph("xi'an");
    // Five characters, apostrophe included, still give six lists.
    EXPECT_EQ(quoted.edges.size(), 6u);
    for (const auto& list : quoted.edges) EXPECT_TRUE(list.empty());

    const auto empty = syllable_graph("");
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty.edges.size(), 1u);
    EXPECT_TRUE(enumerate_splits(empty, 8).empty());

    // A graph whose list count does not match its length is refused.
    SyllableGraph broken = syllable_graph("xian");
    // Four letters need five lists; with four left the graph is refused, although the list removed
    // was empty.
    broken.edges.pop_back();
    EXPECT_TRUE(enumerate_splits(broken, 8).empty());
}

TEST(AllValidSyllables, NeedsANonEmptyListOfSyllables) {
    EXPECT_FALSE(all_valid_syllables({}));
    EXPECT_TRUE(all_valid_syllables({"ni", "hao"}));
    EXPECT_FALSE(all_valid_syllables({"ni", "h"}));
}

}  // namespace
}  // namespace pinyin
