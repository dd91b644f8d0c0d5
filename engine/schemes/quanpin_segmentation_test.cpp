/*
 * Pins how typed full pinyin is cut into syllables. segment_input takes the mode by name, so its
 * tests cover both modes, the empty input and the fallback from whole syllables to greedy
 * prefixes. The later tests call segment_greedy and segment_correction directly, where a piece
 * that cannot be split empties the result instead. The typo table is checked last, because the
 * order of its alternatives is also the order in which equally long splits come out.
 */
#include "engine/schemes/quanpin_segmentation.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/test_support.h"

namespace quanpin {
namespace {

using Splits = std::vector<std::vector<std::string>>;

// Only splits with the fewest syllables come back: "xian" gives one syllable and never xi, an
// unless an apostrophe forces the cut. Among equals the lengths are compared from the front, so
// "fangan" lists fan, gan (3, 3) before fang, an (4, 2).
TEST(SegmentInput, CorrectionModePrefersFewestSyllablesShorterFirst) {
    struct Case {
        const char* input;
        bool typo;
        Splits expected;
    };
    // For "ahng" both answers are one syllable that consumes four letters, so neither count nor
    // length decides and the table order puts hang before ang. The two rows without letters expect
    // one split holding no syllables, not an empty list.
    const Case cases[] = {
        {"xian", false, {{"xian"}}},
        {"xi'an", false, {{"xi", "an"}}},
        {"fangan", false, {{"fan", "gan"}, {"fang", "an"}}},
        {"tiananmen", false, {{"tian", "an", "men"}}},
        {"jv", false, {{"ju"}}},
        {"jv", true, {{"ju"}}},
        {"jaing", true, {{"jiang"}}},
        {"egn", true, {{"eng"}}},
        {"ahng", true, {{"hang"}, {"ang"}}},
        {"zhuahng", true, {{"zhuang"}}},  // a seven-letter run
        {"", false, {{}}},
        {"''", false, {{}}},
        // No whole-syllable split: falls back to the greedy prefix split.
        {"nihaog", false, {{"ni", "hao", "g"}}},
        {"jaing", false, {{"j", "ai", "n", "g"}}},
    };
    // The input is streamed so that a failing row can be told from the others.
    for (const auto& c : cases)
        EXPECT_EQ(segment_input(c.input, "correction", c.typo), c.expected) << c.input;
}

TEST(SegmentInput, GreedyModeGivesOneSplitOrNone) {
    // Greedy pieces may be syllable prefixes.
    EXPECT_EQ(segment_input("tiananmen", "greedy", false), (Splits{{"tia", "nan", "men"}}));
    // The typo switch is on here, yet greedy mode still returns a single split where correction
    // mode lists two.
    EXPECT_EQ(segment_input("fangan", "greedy", true), (Splits{{"fan", "gan"}}));
    // No letters means no split at all in this mode, while correction mode answers the same inputs
    // with one empty split.
    EXPECT_TRUE(segment_input("", "greedy", false).empty());
    EXPECT_TRUE(segment_input("''", "greedy", false).empty());
    // A piece that does not split at all stays whole.
    EXPECT_EQ(segment_input("ni'iii'hao", "greedy", false), (Splits{{"ni", "iii", "hao"}}));
}

// Inputs come from typed keys, so a paste can be long; the search runs on worker threads whose
// stack may be small.
TEST(SegmentInput, LongInputsNeedNoDeepStack) {
    // 256 KiB shared among 20000 letters is about 13 bytes each, so a search that recursed once
    // per letter would overflow this stack.
    testsupport::run_with_stack(256 * 1024, [] {
        const std::vector<std::string> letters(20000, "a");
        EXPECT_EQ(segment_input(std::string(20000, 'a'), "correction", true), Splits{letters});
        EXPECT_EQ(segment_input(std::string(20000, 'a'), "greedy", false), Splits{letters});

        // A thousand words with two cuts each have 2^1000 combinations, so the search has to cap
        // its splits while it works rather than list them all first.
        std::string text;
        for (int i = 0; i < 1000; ++i) text += "fangan";
        const auto splits = segment_input(text, "correction", false);
        // An ASSERT, because the code below indexes the first two splits.
        ASSERT_EQ(splits.size(), max_correction_splits);
        std::vector<std::string> first;
        for (int i = 0; i < 1000; ++i) first.insert(first.end(), {"fan", "gan"});
        EXPECT_EQ(splits[0], first);
        // Shorter lengths first, compared from the front: the last word varies first.
        std::vector<std::string> second(first.begin(), first.end() - 2);
        // The last word goes from lengths 3, 3 to 4, 2 while all earlier lengths stay at 3, which
        // makes this the next split in order.
        second.insert(second.end(), {"fang", "an"});
        EXPECT_EQ(splits[1], second);
    });
}

TEST(SegmentInput, RejectsUnknownModes) {
    // A different letter case, an empty name and a mere beginning of "correction" must all be
    // refused, so the mode has to match exactly.
    for (const char* mode : {"Greedy", "", "correct"}) {
        try {
            segment_input("nihao", mode, false);
            // Reached only when nothing was thrown; without it an accepted mode would pass
            // unnoticed.
            ADD_FAILURE() << mode;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "mode must be one of: greedy, correction");
        }
    }
}

// With whole_only one bad piece discards the good "xi" as well. Without it "ng" falls apart into
// the prefixes n and g, while "ing" cannot be cut even that way and is kept whole.
TEST(SegmentGreedy, WholeOnlyFailsOnAnyUnsplittablePiece) {
    EXPECT_EQ(segment_greedy("xi'an", true), (std::vector<std::string>{"xi", "an"}));
    EXPECT_TRUE(segment_greedy("xi'ng", true).empty());
    EXPECT_TRUE(segment_greedy("xi'ing", true).empty());
    EXPECT_EQ(segment_greedy("xi'ng", false), (std::vector<std::string>{"xi", "n", "g"}));
    EXPECT_EQ(segment_greedy("xi'ing", false), (std::vector<std::string>{"xi", "ing"}));
}

TEST(SegmentCorrection, CapsTheCrossProductAt32) {
    // Each "fangan" piece has two splits: six pieces give 64 combinations before the cap.
    const auto splits = segment_correction("fangan'fangan'fangan'fangan'fangan'fangan", false);
    // 2^6 = 64 combinations are cut to 32, and each split still covers all six pieces: 6 x 2 = 12
    // syllables.
    ASSERT_EQ(splits.size(), max_correction_splits);
    EXPECT_EQ(splits.front().size(), 12u);
    EXPECT_EQ(splits[1].back(), "an");  // last piece varies fastest
    // A piece with no split leaves nothing to combine with, so the result is empty although "xi"
    // splits.
    EXPECT_TRUE(segment_correction("xi'zzz", false).empty());
}

// Each lookup uses at(), which throws for a missing run and so fails the test instead of adding an
// entry.
TEST(TypoPairTable, FollowsItsStepsInOrder) {
    const auto& table = typo_pair_table();
    using L = std::vector<std::string>;
    EXPECT_EQ(table.at("jaing"), L{"jiang"});
    EXPECT_EQ(table.at("gaung"), L{"guang"});
    EXPECT_EQ(table.at("bain"), L{"bian"});
    EXPECT_EQ(table.at("daun"), L{"duan"});
    EXPECT_EQ(table.at("baio"), L{"biao"});
    EXPECT_EQ(table.at("bihng"), L{"bing"});
    EXPECT_EQ(table.at("bagn"), L{"bang"});
    EXPECT_EQ(table.at("begn"), L{"beng"});
    EXPECT_EQ(table.at("egn"), L{"eng"});
    EXPECT_EQ(table.at("jv"), L{"ju"});
    EXPECT_EQ(table.at("don"), L{"dong"});
    // Two readings fit here: the h belongs in front (hang) or is one letter too many (ang). The
    // reading that moves the h comes first, as it does for cahng and sehng.
    EXPECT_EQ(table.at("ahng"), (L{"hang", "ang"}));
    EXPECT_EQ(table.at("cahng"), (L{"chang", "cang"}));
    EXPECT_EQ(table.at("ehng"), L{"heng"});
    EXPECT_EQ(table.at("sehng"), (L{"sheng", "seng"}));
    // Only one reading is left, since moving the h forward would give "bheng", which is no
    // syllable.
    EXPECT_EQ(table.at("behng"), L{"beng"});
    EXPECT_EQ(typo_variant_table().size(), 1u);
    EXPECT_EQ(typo_variant_table().at("jv"), L{"ju"});
}

}  // namespace
}  // namespace quanpin
