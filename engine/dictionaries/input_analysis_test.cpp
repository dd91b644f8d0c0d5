/*
 * Pins down which reading analyze_input picks and the cache key that goes with it. A table of
 * cases varies mask, apostrophe and given syllables; the tests after it cover the ranking of
 * corrected readings and the inputs where correction holds back. Penalties and their order are
 * expected exactly, so a change to the costs of the typo search shows up here as well.
 */
#include "engine/dictionaries/input_analysis.h"

#include <gtest/gtest.h>

namespace quanpin {
namespace {

// Sets the four lowest bits of the mask, 1 + 2 + 4 + 8.
constexpr std::uint32_t kAll = 15;
using V = std::vector<std::string>;
using VV = std::vector<V>;

TEST(InputAnalysis, ReadsAndKeysEachKindOfInput) {
    struct Case {
        const char* name;
        std::string input;
        V syllables;
        std::uint32_t mask;
        bool corrected;
        std::string pinyin;
        std::string cache_key;
        std::size_t typo_columns;
    };
    // The escape \x1F ends where it should because n and z are not hexadecimal digits. A new case
    // whose input starts with a letter from a to f needs its literal split after the escape.
    const Case cases[] = {
        {"a typo is corrected", "nihoa", {}, kAll, true, "ni'hao", "C:A:ni'hao\x1Fnihoa", 0},
        {"no correction without a mask", "nihoa", {}, 0, false, "nihoa", "A:nihoa", 0},
        {"no mask keeps the syllables", "xian", {"xi", "an"}, 0, false, "xi'an", "A:xi'an", 0},
        {"an apostrophe is never corrected", "ni'hoa", {}, kAll, false, "ni'hoa", "M:ni'hoa", 0},
        {"apostrophe input with syllables", "xi'an", {"xi", "an"}, kAll, false, "xi'an", "M:xi'an", 0},
        {"pinyin gets typo columns", "jioa", {"ji", "o", "a"}, kAll, false, "ji'o'a", "L:A:ji'o'a", 3},
        {"pinyin without typo columns", "xian", {"xian"}, kAll, false, "xian", "A:xian", 0},
        {"a cut-off tail is kept", "zhognzh", {}, kAll, true, "zhong'zh", "C:A:zhong'zh\x1Fzhognzh", 0},
    };
    for (const Case& c : cases) {
        const InputAnalysis a = analyze_input(c.input, c.syllables, c.mask);
        EXPECT_EQ(a.corrected, c.corrected) << c.name;
        EXPECT_EQ(a.pinyin, c.pinyin) << c.name;
        EXPECT_EQ(a.cache_key, c.cache_key) << c.name;
        EXPECT_EQ(a.typo_columns.size(), c.typo_columns) << c.name;
        if (!a.corrected) {
            EXPECT_TRUE(a.corrected_syllables.empty() && a.alternatives.empty() && a.further.empty()) << c.name;
        }
    }
}

TEST(InputAnalysis, SortsCorrectedReadingsByTheirCorrections) {
    const InputAnalysis hoa = analyze_input("nihoa", {}, kAll);
    EXPECT_EQ(hoa.corrected_syllables, (V{"ni", "hao"}));
    EXPECT_EQ(hoa.correction_cost, 10);
    EXPECT_TRUE(hoa.alternatives.empty());
    // These two tie with each other at 13, but readings are compared only with the best one, at
    // 10, so neither is an alternative.
    EXPECT_EQ(hoa.further, (VV{{"nin", "o", "a"}, {"niu", "o", "a"}}));
    EXPECT_EQ(hoa.further_costs, (std::vector<std::int32_t>{13, 13}));
    EXPECT_EQ(hoa.further_clean.size(), 2u);

    // Readings with as many corrections and the same penalty are alternatives.
    const InputAnalysis shuagn = analyze_input("shuagn", {}, kAll);
    EXPECT_EQ(shuagn.corrected_syllables, (V{"shuang"}));
    EXPECT_EQ(shuagn.alternatives, (VV{{"shu", "ang"}, {"shu", "gan"}}));
    EXPECT_TRUE(shuagn.further.empty());
}

TEST(InputAnalysis, TwoInputsCorrectedAlikeKeepSeparateKeys) {
    const InputAnalysis a = analyze_input("nihoa", {}, kAll);
    const InputAnalysis b = analyze_input("nihso", {}, kAll);
    ASSERT_TRUE(a.corrected && b.corrected);
    EXPECT_EQ(a.pinyin, b.pinyin);
    EXPECT_NE(a.cache_key, b.cache_key);
}

TEST(InputAnalysis, LongInputIsNeverCorrected) {
    std::string input = "zhogn";
    while (input.size() <= 64) input += "zhongguo";  // 69 letters, one typo
    // The lengths are 69, 65 and 65. Cutting zh off the last would leave 63 letters, but the
    // length of the whole input is checked before a tail is tried.
    for (const std::string& text : {input, input.substr(0, 65), input.substr(0, 63) + "zh"}) {
        const InputAnalysis a = analyze_input(text, {}, kAll);
        EXPECT_FALSE(a.corrected) << text.size();
        EXPECT_EQ(a.cache_key, "A:" + text);
    }
    // 61 letters are zhogn and seven whole zhongguo, 5 + 7 × 8, so the typo is all there is to
    // repair.
    EXPECT_TRUE(analyze_input(input.substr(0, 61), {}, kAll).corrected) << "61 letters are";
}

// A last letter that only begins a syllable, after input that reads as pinyin, is typed on;
// the input is left as it is rather than corrected without a longer tail.
TEST(InputAnalysis, APartialLastSyllableAfterPinyinStaysUncorrected) {
    const InputAnalysis a = analyze_input("xianzh", {}, kAll);
    EXPECT_FALSE(a.corrected);
    // With no syllables given, the key falls back on the letters as typed, hence no apostrophe.
    EXPECT_EQ(a.cache_key, "A:xianzh");
}

}  // namespace
}  // namespace quanpin
