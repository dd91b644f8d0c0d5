/*
 * Checks the hand-written parts of the candidate record: its five-argument constructor, its moves
 * and the pinned test. Both moves name the members one by one, so a new member has to be added to
 * each of them and to the checks here, or its loss in a move goes unnoticed.
 */
#include "engine/schemes/word_item.h"

#include <gtest/gtest.h>

namespace schemes {

TEST(WordItem, MemberConstructorTakesKeyTextWeightKindPinyin) {
    // Key, text and pinyin are all strings, so the compiler accepts them in a wrong order;
    // different values make a swap visible.
    const WordItem item("date:ymd_cn", "2024年2月10日", 17, CandidateKind::Literal, "");
    EXPECT_EQ(item.key, "date:ymd_cn");
    EXPECT_EQ(item.text, "2024年2月10日");
    EXPECT_EQ(item.pinyin, "");
    EXPECT_EQ(item.weight, 17);
    EXPECT_EQ(item.kind, CandidateKind::Literal);
    // The rest matches a default-constructed item.
    const WordItem blank;
    EXPECT_EQ(item.source_scheme, blank.source_scheme);
    EXPECT_EQ(item.fixed_position, blank.fixed_position);
    EXPECT_EQ(item.fuzzy, blank.fuzzy);
    EXPECT_EQ(item.comment, blank.comment);
    EXPECT_EQ(item.from_decoder, blank.from_decoder);
    EXPECT_EQ(blank.kind, CandidateKind::Word);
}

TEST(WordItem, MovingEmptiesTheSourceStringsAndKeepsItsScalars) {
    WordItem source("zhong'guo", "中国", 99, CandidateKind::Word, "zhong'guo");
    source.comment = "zhongguo";
    source.source_scheme = SchemeType::Shuangpin;
    source.fixed_position = 2;
    source.fuzzy = true;

    WordItem moved(std::move(source));
    EXPECT_EQ(moved.text, "中国");
    EXPECT_EQ(moved.comment, "zhongguo");
    // The standard leaves a moved-from string valid but unspecified; the emptiness comes from
    // std::exchange in WordItem's own move.
    EXPECT_TRUE(source.key.empty() && source.pinyin.empty() && source.text.empty() && source.comment.empty());
    EXPECT_EQ(source.weight, 99);
    EXPECT_EQ(source.fixed_position, 2);
    EXPECT_TRUE(source.fuzzy);

    WordItem assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.pinyin, "zhong'guo");
    EXPECT_EQ(assigned.source_scheme, SchemeType::Shuangpin);
    EXPECT_TRUE(moved.text.empty());
}

TEST(WordItem, SelfAssignmentKeepsTheItem) {
    WordItem item("k", "字", 3, CandidateKind::Word, "zi");
    WordItem& same = item;
    item = same;
    EXPECT_EQ(item.text, "字");
    // Source and target are one object here, so the address check skips the member moves.
    item = std::move(same);
    EXPECT_EQ(item.text, "字");
    EXPECT_EQ(item.pinyin, "zi");
}

// The cut between 0 and 1 is also the one is_dictionary_candidate() uses, so the two must change
// together.
TEST(WordItem, OnlyPositiveFixedPositionsArePinned) {
    WordItem item;
    EXPECT_FALSE(item.is_pinned());
    item.fixed_position = -1;
    EXPECT_FALSE(item.is_pinned());
    item.fixed_position = 1;
    EXPECT_TRUE(item.is_pinned());
}

}  // namespace schemes
