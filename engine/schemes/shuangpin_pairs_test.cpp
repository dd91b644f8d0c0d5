/*
 * Checks pair cutting, validity, full-pinyin reading, trailing help codes and piece offsets under
 * the xiaohe layout. The inputs are mostly near misses: odd key counts, stray apostrophes, and
 * pairs that do not decode. Several expectations hold only because cutting is greedy from the
 * left, so changing the retry rule shows up in more than one test.
 */
#include "engine/schemes/shuangpin_pairs.h"

#include <gtest/gtest.h>

#include "catalogues/shuangpin_layout.h"
#include "catalogues/shuangpin_text.h"

namespace {

const shuangpin::ShuangpinLayout& xiaohe() { return shuangpin::xiaohe_layout(); }

TEST(ShuangpinPairs, SplitsRetryAFailedPairOneKeyLater) {
    struct Case {
        const char* text;
        const char* split;
    };
    // "bvh" and "xvh" differ only in whether the first two keys decode: bv fails and frees v for
    // vh, while xv succeeds and strands h. Case survives the split, and surplus apostrophes do
    // not.
    const Case cases[] = {
        {"vhg", "vh'g"}, {"bvh", "b'vh"}, {"xvh", "xv'h"},      {"VHgo", "VH'go"},
        {"v", "v"},      {"", ""},        {"vh''go'", "vh'go"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shuangpin_text::split_into_pairs(c.text, xiaohe()), c.split) << c.text;
}

TEST(ShuangpinPairs, ReadsPairsAsFullPinyinAndLoneKeysAsInitials) {
    EXPECT_EQ(shuangpin_text::pairs_to_quanpin("vh'g", xiaohe()), "zhang'g");
    EXPECT_EQ(shuangpin_text::pairs_to_quanpin("vh'v", xiaohe()), "zhang'zh");
    EXPECT_EQ(shuangpin_text::to_quanpin_display("vhgo", xiaohe()), "zhang'guo");
    // One key, two vowels: v reads as v after l but as u after j.
    EXPECT_EQ(shuangpin_text::to_quanpin_letters("lvjv", xiaohe()), "lvju");
    EXPECT_EQ(shuangpin_text::to_quanpin_letters("lt", xiaohe()), "lve");
}

TEST(ShuangpinPairs, ValidityNeedsWholePairsInEverySegment) {
    EXPECT_FALSE(shuangpin_text::is_valid_shuangpin("", xiaohe()));
    EXPECT_FALSE(shuangpin_text::is_valid_shuangpin("'vh", xiaohe()));
    EXPECT_FALSE(shuangpin_text::is_valid_shuangpin("vh'", xiaohe()));
    EXPECT_FALSE(shuangpin_text::is_valid_shuangpin("vh''go", xiaohe()));
    EXPECT_FALSE(shuangpin_text::is_valid_shuangpin("vhg", xiaohe()));
    EXPECT_FALSE(shuangpin_text::is_valid_shuangpin("bvhg", xiaohe()));  // even, but b'vh'g
    EXPECT_TRUE(shuangpin_text::is_valid_shuangpin("vh'go", xiaohe()));
    EXPECT_TRUE(shuangpin_text::is_valid_shuangpin("vhgo", xiaohe()));
    EXPECT_TRUE(shuangpin_text::is_valid_pair("dk", xiaohe()));
    EXPECT_FALSE(shuangpin_text::is_valid_pair("bv", xiaohe()));
    EXPECT_FALSE(shuangpin_text::is_valid_pair("", xiaohe()));
}

TEST(ShuangpinPairs, AllPiecesArePairs) {
    // "v'hg" fails on its one-key piece, and "vh''go" on the empty piece between the two
    // apostrophes.
    const std::pair<const char*, bool> cases[] = {
        {"vh'go", true}, {"vh", true}, {"", false}, {"vh'g", false}, {"v'hg", false}, {"vhg", false}, {"vh''go", false},
    };
    for (const auto& [split, expected] : cases)
        EXPECT_EQ(shuangpin_text::all_pieces_are_pairs(split), expected) << split;
}

TEST(ShuangpinPairs, TrailingHelpCode) {
    // A capital first letter swaps the two, so Ab and bA would both give "ba".
    EXPECT_EQ(shuangpin_text::trailing_helpcode_pair("vhgoAb"), "ba");
    EXPECT_EQ(shuangpin_text::trailing_helpcode_pair("vhgoaB"), "ab");
    EXPECT_EQ(shuangpin_text::trailing_helpcode_pair("a"), "");
    // Too short: no pair is left in front of the code. The next case has an odd length, and the
    // one after has no capital.
    EXPECT_FALSE(shuangpin_text::has_trailing_helpcode("Ab", xiaohe()));
    EXPECT_FALSE(shuangpin_text::has_trailing_helpcode("vhgAb", xiaohe()));
    EXPECT_FALSE(shuangpin_text::has_trailing_helpcode("vhgoab", xiaohe()));
    EXPECT_TRUE(shuangpin_text::has_trailing_helpcode("vhgoaB", xiaohe()));
    EXPECT_EQ(shuangpin_text::trailing_helpcode_length("vh'goAb", "", xiaohe()), 2);
    // The input has lost its capital, so the code is recognized from raw while its position comes
    // from the input.
    EXPECT_EQ(shuangpin_text::trailing_helpcode_length("vh'goab", "vh'goAb", xiaohe()), 2);
    EXPECT_EQ(shuangpin_text::trailing_helpcode_length("vh'go'Ab", "", xiaohe()), 0);
    EXPECT_EQ(shuangpin_text::trailing_helpcode_length("bvAb", "", xiaohe()), 0);  // bv is no pair
}

TEST(ShuangpinPairs, SegmentOffsets) {
    using Offsets = std::vector<std::size_t>;
    EXPECT_EQ(pinyin::segment_offsets("vhgo", xiaohe()), (Offsets{0, 2, 4}));
    // The apostrophe at index 2 contributes a boundary on each side.
    EXPECT_EQ(pinyin::segment_offsets("vh'g", xiaohe()), (Offsets{0, 2, 3, 4}));
    EXPECT_EQ(pinyin::segment_offsets("bvh", xiaohe()), (Offsets{0, 1, 3}));
    // The trailing apostrophe still has to be covered, so the length 3 closes the list.
    EXPECT_EQ(pinyin::segment_offsets("vh'", xiaohe()), (Offsets{0, 2, 3}));
    EXPECT_EQ(pinyin::segment_offsets("", xiaohe()), Offsets{});
}

}  // namespace
