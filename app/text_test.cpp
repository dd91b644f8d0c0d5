#include "app/text.h"

#include <gtest/gtest.h>

namespace app {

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

TEST(Strings, UrlEncoding) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    for (const Case& c : {Case{"nihao", "nihao"}, Case{"ni hao", "ni%20hao"}, Case{"xi'an", "xi%27an"},
                          Case{"中", "%E4%B8%AD"}, Case{"A-z_0.9~", "A-z_0.9~"}, Case{"a+b&c=d/e", "a%2Bb%26c%3Dd%2Fe"},
                          Case{std::string("\x00\xFF", 2), "%00%FF"}, Case{"", ""}}) {
        EXPECT_EQ(url_encode(c.text), c.encoded) << c.text;
    }
}

}  // namespace app
