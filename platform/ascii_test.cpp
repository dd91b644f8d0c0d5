/*
 * Checks that the ASCII helpers touch only the 26 Latin letters and leave other text alone.
 * Strings are compared at run time, single units of each width at compile time, and the cases
 * favour the characters next to each accepted range, where an off-by-one bound would show.
 */
#include "platform/ascii.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Ascii, CaseChangesOnlyTheLatinLetters) {
    struct Case {
        std::string text;
        std::string lower;
        std::string upper;
    };
    const Case cases[] = {
        {"AbC-Ä漢Z", "abc-Ä漢z", "ABC-Ä漢Z"},
        {"ZH;Ü", "zh;Ü", "ZH;Ü"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of A-Z and a-z
        {"", "", ""},
    };
    // The strings are handled byte by byte; every byte of a multi-byte UTF-8 character is 0x80 or
    // above, so none can be taken for a letter.
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_lowercase_copy(c.text), c.lower) << c.text;
        EXPECT_EQ(ascii_uppercase_copy(c.text), c.upper) << c.text;
    }
}

TEST(Ascii, UnitsOfEveryWidth) {
    // These hold at compile time, so a wrong result stops the build, and so does a helper that is
    // no longer constexpr.
    static_assert(to_lower_ascii('Q') == 'q' && to_lower_ascii('q') == 'q' && to_lower_ascii('@') == '@');
    static_assert(to_lower_ascii(u'Q') == u'q' && to_lower_ascii(u'\u0151') == u'\u0151');
    static_assert(to_upper_ascii(U'q') == U'Q' && to_upper_ascii(U'\U0001F600') == U'\U0001F600');
    // A unit whose low byte is a letter is not a letter.
    static_assert(to_lower_ascii(char16_t{0x0141}) == char16_t{0x0141});
    // 0xC1 is 'A' with the top bit set. Where char is signed it is -63, below 'A'; where unsigned
    // it is 193, above 'Z'. Both ways it stays unchanged.
    static_assert(to_lower_ascii(static_cast<char>(0xC1)) == static_cast<char>(0xC1));
}

TEST(Ascii, ComparisonIgnoringCase) {
    EXPECT_TRUE(equal_ignoring_ascii_case(std::string_view("Noto Sans"), "noto SANS"));
    EXPECT_TRUE(equal_ignoring_ascii_case(u"ImmersiveColorSet", u"immersivecolorset"));
    // One unit shorter: the sizes differ, so a match of the common part is not enough.
    EXPECT_FALSE(equal_ignoring_ascii_case(u"ImmersiveColorSet", u"ImmersiveColorSe"));
    EXPECT_FALSE(equal_ignoring_ascii_case(std::string_view("ä"), "Ä"));
}

TEST(Ascii, HexDigits) {
    // '/' and ':' enclose the digits, '@' and 'G' enclose 'A' to 'F', and '`' and 'g' enclose 'a'
    // to 'f'. 0xB5 is '5' with the top bit set.
    const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},
                                          {':', -1}, {'@', -1}, {'`', -1}, {static_cast<char>(0xB5), -1}};
    for (const auto& [c, value] : cases) {
        EXPECT_EQ(hex_digit_value(c), value) << c;
        EXPECT_EQ(is_hex_digit(c), value >= 0) << c;
    }
}

TEST(Ascii, LowerCaseWord) {
    for (const char* yes : {"a", "hello", "z"}) EXPECT_TRUE(is_lowercase_ascii_word(yes)) << yes;
    // The empty string is refused explicitly, since a loop over no characters would find nothing
    // wrong.
    for (const char* no : {"", "Hello", "he1", "don't", "a b", "é", "`", "{"})
        EXPECT_FALSE(is_lowercase_ascii_word(no)) << no;
}

}  // namespace
}  // namespace platform
