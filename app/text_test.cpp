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

}  // namespace app
