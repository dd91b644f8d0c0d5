/*
 * Table-driven checks of the pinyin text helpers and of two UTF-8 operations, one measuring the
 * first character and one removing the last. The cases concentrate on the edges: empty texts,
 * counts beyond the end, and malformed or truncated bytes.
 */
#include "engine/schemes/typed_pinyin.h"

#include <gtest/gtest.h>

#include "engine/schemes/input_scheme.h"

namespace {

TEST(ApplyTypedCase, CarriesTheTypedCaseOrGivesUp) {
    struct Case {
        const char* segmented;
        const char* typed;
        const char* expected;
    };
    // The typed text may have its own apostrophe, as in "ni'Hao", or none, as in "xian"; the
    // separators in the result come from the segmented text either way.
    const Case cases[] = {
        {"zh'ang", "ZHang", "ZH'ang"},
        {"zh'ang", "zhong", "zh'ang"},  // other letters: unchanged
        {"ni'hao", "ni'Hao", "ni'Hao"},
        {"ni'hao", "", ""},
        {"", "nihao", ""},
        {"xi'an", "xian", "xi'an"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pinyin::apply_typed_case(c.segmented, c.typed), c.expected) << c.segmented;
}

TEST(TypedPinyin, LetterCountsAndOffsetsSkipApostrophes) {
    EXPECT_EQ(pinyin::letter_count("''"), 0u);
    EXPECT_EQ(pinyin::letter_count("vh'go"), 4u);
    EXPECT_EQ(pinyin::letters_offset("vh'go", 2), 2u);  // the apostrophe after is not included
    // The third letter lies beyond the apostrophe, so the offset is one more than the letter
    // count.
    EXPECT_EQ(pinyin::letters_offset("vh'go", 3), 4u);
    EXPECT_EQ(pinyin::letters_offset("vh'go", 9), 5u);
    EXPECT_EQ(pinyin::letters_offset("vh'go", 0), 0u);
    EXPECT_EQ(pinyin::drop_trailing_letters("ab'c", 1), "ab'");
    EXPECT_EQ(pinyin::drop_trailing_letters("ab'c", 4), "");
    EXPECT_EQ(pinyin::drop_trailing_letters("ab'c", 0), "ab'c");
    EXPECT_EQ(pinyin::segment_count(""), 0u);
    // A trailing apostrophe opens a further, empty segment.
    EXPECT_EQ(pinyin::segment_count("a'b'"), 3u);
}

// The lead byte alone decides; the bytes after it are not looked at, only counted.
TEST(TypedPinyin, FirstCharacterLengthFromTheLeadByte) {
    struct Case {
        const char* text;
        std::size_t length;
    };
    // "\xE4" and "AA" are separate literals because A is a hex digit and would be drawn into the
    // escape.
    const Case cases[] = {
        {"", 1},
        {"a", 1},
        {"中文", 3},
        {"😀", 4},
        {"\xE4\xB8", 1},          // cut short
        {"\xE4" "AA", 3},          // followed by bytes that are no continuation
        {"\xC3" "a", 2},
        {"\xF0" "abc", 4},
        {"\x80\x80", 1},          // a continuation byte first
        {"\xF8\x80\x80\x80", 1},  // 11111xxx announces nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_first_char_length(c.text), c.length) << testing::PrintToString(c.text);
}

TEST(PopLastCharacter, RemovesWholeCharactersOnly) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {{"", ""},   {"ab", "a"},    {"a中", "a"},
                          {"中", ""}, {"a\x80", "a"}, {"😀x😀", "😀x"}};
    // Each case is copied because pop_last_character changes its argument in place and the table
    // is const.
    for (Case c : cases) {
        schemes::scheme_text::pop_last_character(c.text);
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace
