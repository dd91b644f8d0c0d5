/*
 * Pins down which fuzzy variants come out, in what order and how many. The first test feeds single
 * syllables with an option mask through a table of cases; the second feeds whole sequences with a
 * cap. Expected lists are compared element by element, so a change in enumeration order fails them
 * just as a missing variant does.
 */
#include "engine/schemes/fuzzy_pinyin.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using V = std::vector<std::string>;
using O = FuzzyPinyinOptions;

TEST(FuzzySyllableAlternatives, VariesInitialsSlowestAndKeepsOnlySyllables) {
    struct Case {
        const char* syllable;
        std::uint32_t mask;
        V expected;
    };
    // For zhuan the two enabled bits give two initials and two finals, four combinations in all;
    // zuang is no syllable and drops out, which leaves three. Cases with all bits set check that a
    // bare initial or a lone n comes back unchanged.
    const Case cases[] = {
        {"zhuan", O::z_zh | O::uan_uang, {"zhuan", "zhuang", "zuan"}},
        {"lin", O::n_l | O::r_l | O::in_ing, {"lin", "ling", "nin", "ning"}},
        {"zhuan", 0, {"zhuan"}},
        {"n", 0xFFFFFFFF, {"n"}},
        {"zh", 0xFFFFFFFF, {"zh"}},
        {"en", O::en_eng, {"en"}},
        {"juan", O::uan_uang, {"juan"}},
        {"an", O::an_ang | O::z_zh, {"an", "ang"}},
        {"nan", O::n_l | O::r_l, {"nan", "lan"}},  // rows do not chain: n reaches l, not r
        {"lian", O::an_ang | O::ian_iang, {"lian", "liang"}},
        {"lian", O::an_ang, {"lian"}},
        {"yan", O::an_ang, {"yan", "yang"}},
        {"shi", 2048, {"shi"}},  // bits above the table mean nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(fuzzy_syllable_alternatives(c.syllable, FuzzyPinyinOptions{c.mask}), c.expected)
            << c.syllable;
}

TEST(FuzzySequenceVariants, EnumeratesCombinationsUpToTheCap) {
    // The r_l bit adds nothing for lin, since rin is not a syllable, so n_l and in_ing alone
    // produce its four alternatives.
    const FuzzyPinyinOptions options{O::n_l | O::r_l | O::in_ing | O::an_ang};
    // lin has 4 alternatives, an has 2.
    EXPECT_EQ(fuzzy_sequence_variants({"lin", "an"}, options, 16),
              (std::vector<V>{{"lin", "ang"},
                              {"ling", "an"},
                              {"ling", "ang"},
                              {"nin", "an"},
                              {"nin", "ang"},
                              {"ning", "an"},
                              {"ning", "ang"}}));
    // zhuan has 3 alternatives, an 2: five variants in order.
    const FuzzyPinyinOptions zh{O::z_zh | O::uan_uang | O::an_ang};
    EXPECT_EQ(fuzzy_sequence_variants({"zhuan", "an"}, zh, 16), (std::vector<V>{{"zhuan", "ang"},
                                                                                {"zhuang", "an"},
                                                                                {"zhuang", "ang"},
                                                                                {"zuan", "an"},
                                                                                {"zuan", "ang"}}));
    // 4 * 4 * 2 combinations, cut to 16 and the sequence itself removed.
    const auto capped = fuzzy_sequence_variants({"lin", "lin", "an"}, options, 16);
    // The cap counts the unchanged sequence, which is the first combination, so 16 leaves 15.
    ASSERT_EQ(capped.size(), 15u);
    EXPECT_EQ(capped.front(), (V{"lin", "lin", "ang"}));
    // The last one kept has index 15, and 15 = 1*8 + 3*2 + 1, which picks ling, ning and ang.
    EXPECT_EQ(capped.back(), (V{"ling", "ning", "ang"}));
    // A cap of 1 admits just the unchanged sequence, which is then removed.
    EXPECT_TRUE(fuzzy_sequence_variants({"lin", "an"}, options, 1).empty());
    EXPECT_TRUE(fuzzy_sequence_variants({"lin", "an"}, options, 0).empty());
    EXPECT_TRUE(fuzzy_sequence_variants({}, options, 16).empty());
    EXPECT_TRUE(fuzzy_sequence_variants({"lin", "an"}, FuzzyPinyinOptions{}, 16).empty());
    // A syllable without alternatives keeps its place.
    EXPECT_EQ(fuzzy_sequence_variants({"ma", "an"}, options, 16), (std::vector<V>{{"ma", "ang"}}));
}

}  // namespace
}  // namespace tarnwick
