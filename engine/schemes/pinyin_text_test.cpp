/*
 * Checks the pinyin text helpers with small tables of inputs and expected results, and
 * min_typo_penalty from the typo table along with them. Rows that should fail sit beside close
 * ones that should pass, so each table marks where a rule stops. Most loops print the input on
 * failure, since the line number alone does not tell which row broke.
 */
#include "engine/schemes/pinyin_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/schemes/typo_table.h"

namespace pinyin {
namespace {

using Lists = std::vector<std::vector<std::string>>;

TEST(AlternativeSplits, RereadsAFewAmbiguousLeadingSyllables) {
    // The whole list is compared, so the order of the alternatives is fixed as well as their
    // content.
    EXPECT_EQ(alternative_splits({"dia", "n"}), (Lists{{"di", "a", "n"}, {"di"}}));
    EXPECT_EQ(alternative_splits({"biang"}), (Lists{{"bi", "ang"}, {"bi"}}));
    EXPECT_EQ(alternative_splits({"gei", "hao"}), (Lists{{"ge"}}));
    EXPECT_EQ(alternative_splits({"yo", "u"}), (Lists{{"y"}}));
    EXPECT_TRUE(alternative_splits({"di", "a"}).empty());
    // The lookup is by exact spelling; a capital makes dia unknown.
    EXPECT_TRUE(alternative_splits({"Dia"}).empty());
    EXPECT_TRUE(alternative_splits({}).empty());
}

TEST(TrailingHelpcode, CountsCapitalsThatFollowValidPinyin) {
    struct Case {
        const char* input;
        const char* raw;
        int expected;
    };
    // niho is not valid pinyin, so the capitals QQ are not a code. In the last row raw is empty
    // and the capitals are read from the input itself.
    for (const Case& c :
         {Case{"nihaoab", "nihaoAB", 2}, Case{"nihaoa", "nihaoA", 1}, Case{"nihoqq", "nihoQQ", 0},
          Case{"nihaoab", "nihaoab", 0}, Case{"nihaoab", "", 0}, Case{"ab", "AB", 1},
          Case{"", "", 0}, Case{"nihaoAB", "", 2}})
        EXPECT_EQ(trailing_helpcode_length(c.input, c.raw), c.expected) << c.input << " " << c.raw;

    EXPECT_EQ(strip_trailing_helpcode("nihaoab", "nihaoAB"), "nihao");
    EXPECT_EQ(strip_trailing_helpcode("nihaoab", "nihaoab"), "nihaoab");
}

TEST(TrailingHelpcode, TheTypedTextLosesItsHelpLettersAndKeepsItsCase) {
    struct Case {
        const char* input;
        const char* raw;
        const char* expected;
    };
    // XianA loses one letter only, because the n before the A is not a capital. nihoQQ comes back
    // whole since nothing was counted as a code.
    for (const Case& c :
         {Case{"nihaoab", "NiHaoAB", "NiHao"}, Case{"xiana", "XianA", "Xian"},
          Case{"nihaoab", "nihaoab", "nihaoab"}, Case{"nihoqq", "nihoQQ", "nihoQQ"},
          Case{"nihao", "", "nihao"}, Case{"nihaoAB", "", "nihao"}, Case{"", "", ""}})
        EXPECT_EQ(strip_trailing_helpcode_raw(c.input, c.raw), c.expected)
            << c.input << " " << c.raw;
}

TEST(NormalizeUeSpelling, RewritesSyllablesAndKeepsApostrophes) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Doubled, leading and trailing apostrophes must survive the split and join. lvx is no
    // syllable and stays, and so do lv and nv, where the v is the proper spelling.
    for (const Case& c : {Case{"lve'jvan", "lue'juan"}, Case{"nve''qv", "nue''qu"},
                          Case{"lvx", "lvx"}, Case{"xve'yvn", "xue'yun"},
                          Case{"lue'nv'lv", "lue'nv'lv"}, Case{"", ""}, Case{"'jv'", "'ju'"}})
        EXPECT_EQ(normalize_ue_spelling(c.in), c.out) << c.in;
}

TEST(MinTypoPenalty, TakesTheCheapestKindInTheMask) {
    EXPECT_EQ(min_typo_penalty(2), 13);
    // Mask 2 alone costs 13, so the 11 for mask 6 has to come from bit 4. In the same way the 10
    // for mask 15 comes from bit 1, as 12 gives 11.
    EXPECT_EQ(min_typo_penalty(6), 11);
    EXPECT_EQ(min_typo_penalty(15), 10);
    EXPECT_EQ(min_typo_penalty(12), 11);
    // With no known kind in the mask, as in 0 and 16, there is nothing to take a minimum of and
    // the largest value is returned.
    EXPECT_EQ(min_typo_penalty(0), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(min_typo_penalty(16), std::numeric_limits<std::int32_t>::max());
}

TEST(LooksLikePinyin, AcceptsNearMisses) {
    struct Case {
        const char* input;
        bool expected;
    };
    // anihao passes as whole pinyin, not through the stray initial rule, because a is a syllable.
    // A lone x fails since an initial needs valid pinyin after it.
    for (const Case& c : {Case{"xnihao", true}, Case{"nihaoq", true}, Case{"nihaoi", false},
                          Case{"anihao", true}, Case{"", false}, Case{"ni'hao", false},
                          Case{"nihao", true}, Case{"x", false}, Case{"zhngg", false}})
        EXPECT_EQ(looks_like_pinyin(c.input), c.expected) << c.input;
}

TEST(MatchesAsInitials, NeedsOneInitialPerSyllable) {
    EXPECT_TRUE(matches_as_initials("zgr", "z'g'r", "zhong'guo'ren"));
    EXPECT_FALSE(matches_as_initials("zgr", "z'g'r", "zhong'guo"));
    // a is a whole syllable and so cannot serve as an initial.
    EXPECT_FALSE(matches_as_initials("ag", "a'g", "ai'ge"));
    EXPECT_FALSE(matches_as_initials("z", "z", "zhong"));
    // The input equals the joined key, yet the reading has one syllable more than the key.
    EXPECT_FALSE(matches_as_initials("zg", "z'g", "zhong'guo'ren"));
    EXPECT_FALSE(matches_as_initials("zx", "z'x", "zhong'guo"));  // x is not the start of guo
    EXPECT_FALSE(matches_as_initials("z'g", "z'g", "zhong'guo"));
    EXPECT_FALSE(matches_as_initials("zg", "z'g", ""));
}

TEST(MatchesIgnoringApostrophes, MixesWholeAndAbbreviatedSyllables) {
    struct Case {
        const char* input;
        const char* key;
        const char* reading;
        int expected;
    };
    // The third and fourth fields after the input tell the cases apart: 1 when the key uses up the
    // input, 2 when one or two letters of a next syllable are left over, 0 when no syllable or
    // every syllable is abbreviated.
    const Case cases[] = {
        {"zhongg", "zhong'g", "zhong'guo", 1},
        {"zhonggr", "zhong'g", "zhong'guo", 2},
        {"zhonggzh", "zhong'g", "zhong'guo", 2},
        {"zhongguo", "zhong'guo", "zhong'guo", 0},
        {"zgr", "z'g'r", "zhong'guo'ren", 0},
        {"zhonggzhr", "zhong'g", "zhong'guo", 0},  // three-letter tail
        {"zhongga", "zhong'g", "zhong'guo", 0},    // tail is a syllable
        {"zhongx", "zhong'g", "zhong'guo", 0},
        {"zhong'g", "zhong'g", "zhong'guo", 0},
        {"zhongg", "zhong'g", "", 0},
        {"zhongg", "zhong'g", "zhong'guo'ren", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches_ignoring_apostrophes(c.input, c.key, c.reading), c.expected) << c.input;
}

}  // namespace
}  // namespace pinyin
