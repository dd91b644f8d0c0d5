#include "app/text.h"

#include <gtest/gtest.h>

namespace app {

TEST(TextConversion, SkipsIllFormedUtf8) {
    EXPECT_EQ(utf8_to_wide("A\xFF" "B"), u"AB");
    EXPECT_EQ(utf8_to_wide("\xE4\xB8\xAD"), u"\u4E2D");
    EXPECT_EQ(utf8_to_wide("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(utf8_to_wide("\xC0\xAF"), u"");          // overlong
    EXPECT_EQ(utf8_to_wide("\xED\xA0\x80" "x"), u"x");  // encoded surrogate
}

TEST(TextConversion, SkipsIllFormedUtf16) {
    const std::u16string lone_low{u'a', char16_t(0xDC00), u'b'};
    EXPECT_EQ(wide_to_utf8(lone_low), "ab");
    const std::u16string high_at_end{u'a', char16_t(0xD800)};
    EXPECT_EQ(wide_to_utf8(high_at_end), "a");
    EXPECT_EQ(wide_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Strings, JoinAndSplit) {
    EXPECT_EQ(join_strings({"a", "", "b"}, "'"), "a''b");
    EXPECT_EQ(join_strings({"only"}, "'"), "only");
    EXPECT_EQ(join_strings({}, "'"), "");

    using V = std::vector<std::string>;
    EXPECT_EQ(split_on_char("a'", '\''), (V{"a", ""}));
    EXPECT_EQ(split_on_char("a''b", '\''), (V{"a", "", "b"}));
    EXPECT_EQ(split_on_char("'a", '\''), (V{"", "a"}));
    EXPECT_EQ(split_on_char("", '\''), (V{""}));
    EXPECT_TRUE(split_at_apostrophes("").empty());
    EXPECT_EQ(split_at_apostrophes("ni'hao"), (V{"ni", "hao"}));
    EXPECT_EQ(split_on_comma(u",x"), (std::vector<std::u16string>{u"", u"x"}));
}

}  // namespace app

TEST(Strings, LowerCaseAsciiWord) {
    for (const char* yes : {"a", "hello", "z"}) EXPECT_TRUE(app::is_lowercase_ascii_word(yes)) << yes;
    for (const char* no : {"", "Hello", "he1", "don't", "a b", "é", "`", "{"})
        EXPECT_FALSE(app::is_lowercase_ascii_word(no)) << no;
}
