#include "app/text.h"

#include <gtest/gtest.h>

#include "tests/support/invisible_answers.h"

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

TEST(Strings, UnsafeControlsGo) {
    struct Case {
        std::string text;
        std::string kept;    // Lines::kept
        std::string folded;  // Lines::folded
    };
    const Case cases[] = {
        {std::string("a\x1b[31mred\x07\r\nb\u202e\0z", 18), "a[31mred\r\nbz", "a[31mred bz"},
        // DEL and the C1 controls go with the C0 ones; U+009B is the 8-bit ESC [.
        {"\t\x01\x1f\x7f\u0080\u009b2J\u009f\u00a0", "\t2J\u00a0", " 2J\u00a0"},
        {"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069|\u200e\u2029\u206a", "|\u200e\u2029\u206a",
         "|\u200e \u206a"},
        // The line and paragraph separators end a line as LF does, in a run with the others.
        {"妮\u2028好\u2029x", "妮\u2028好\u2029x", "妮 好 x"},
        {"a\u2028\r\n\u2029\tb\u2028", "a\u2028\r\n\u2029\tb\u2028", "a b "},
        {"事实 \xff\xe2\x80", "事实 \xff\xe2\x80", "事实 \xff\xe2\x80"},
        // A run of tabs and line ends is one space, a control inside it too; spaces stay as they are.
        {"  妮\t\t好\r\x07\n", "  妮\t\t好\r\n", "  妮 好 "},
        {"a \n b", "a \n b", "a   b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(without_unsafe_controls(c.text, Lines::kept), c.kept) << c.text;
        EXPECT_EQ(without_unsafe_controls(c.text, Lines::folded), c.folded) << c.text;
    }
}

// What a service sends reaches the terminal only as text: no control of either set acts, a line
// feed keeps one line, and a stray byte or a backslash cannot pass for an escape.
TEST(Strings, EscapedForTheTerminal) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"gpt-4o 连接成功，API Key 有效。", "gpt-4o 连接成功，API Key 有效。"},
        {"", ""},
        {"model-a\nmodel-b", "model-a\\nmodel-b"},
        {"a\tb\r", "a\\tb\\r"},
        // A title, a clear screen and an OSC 52 clipboard write.
        {"\x1b]0;title\x07\x1b[2J\x1b]52;c;cm0gLXJm\x1b\\", "\\x1B]0;title\\x07\\x1B[2J\\x1B]52;c;cm0gLXJm\\x1B\\\\"},
        {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1F\\x7F"},
        // The C1 controls, U+009B being the 8-bit CSI; U+00A0 is no control.
        {"\u0080\u009b2J\u009f\u00a0", "\\u0080\\u009B2J\\u009F\u00a0"},
        {"\u009b31m", "\\u009B31m"},
        // Bytes that are not UTF-8, each alone: a truncated sequence, a stray continuation byte, an
        // encoded surrogate, and an encoded C1 control written the overlong way.
        {"事\xe5\xae 实\x80\xff", "事\\xE5\\xAE 实\\x80\\xFF"},
        {"\xed\xa0\x80|\xc1\x9b", "\\xED\\xA0\\x80|\\xC1\\x9B"},
        {"C:\\n", "C:\\\\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(escaped_for_terminal(c.text), c.shown) << c.shown;
}

TEST(Strings, AnAnswerOfBlanksAndControlsIsNoCandidate) {
    struct Case {
        std::string text;
        std::string line;  // one_line_answer
    };
    const Case cases[] = {
        {"\t\r\n\u0085\u007f", ""},
        {"", ""},
        {std::string(" \0\x1b ", 4), ""},
        {"\u2028\u2029\u3000\u00a0\u200b\ufeff\u202e", ""},
        // Outer spaces of a real candidate stay.
        {" 你好\u2028", " 你好 "},
        {"\t妮\u2029好", " 妮 好"},
        {"\u3000x", "\u3000x"},
        // A byte that is not UTF-8 is something to see (as U+FFFD).
        {" \xff ", " \xff "},
    };
    for (const Case& c : cases) EXPECT_EQ(one_line_answer(c.text), c.line) << c.text;
    EXPECT_TRUE(is_blank_text(" \t\u3000\u2028\u200d"));
    EXPECT_FALSE(is_blank_text(" \x1b"));
    EXPECT_FALSE(is_blank_text("\u00b7"));
}

TEST(Strings, AnAnswerOfWhiteSpaceAndIgnorablesIsBlank) {
    for (const auto& [name, text] : testsupport::invisible_answers()) {
        EXPECT_TRUE(is_blank_text(text)) << name;
        EXPECT_EQ(one_line_answer(text), "") << name;
    }
    for (const auto& [name, text] : testsupport::visible_among_invisible()) {
        EXPECT_FALSE(is_blank_text(text)) << name;
        EXPECT_EQ(one_line_answer(text), text) << name;
    }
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

TEST(Strings, EditDistance) {
    EXPECT_EQ(app::edit_distance("", ""), 0u);
    EXPECT_EQ(app::edit_distance("font_size", "fontsize"), 1u);
    EXPECT_EQ(app::edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(app::edit_distance(U"中国人", U"中人"), 1u) << "code points, not bytes";
}

TEST(Strings, NearestNamesOfAMistypedKey) {
    const std::vector<std::string> names{
        "appearance.font_size", "appearance.font",           "input.schema",
        "input.mode",           "frequency_adjustment.mode", "general.floating_toolbar_font_size"};
    using V = std::vector<std::string>;
    struct Case {
        const char* typed;
        V nearest;
    };
    const Case cases[] = {
        {"appearance.fontsize", {"appearance.font_size"}},
        {"font_size", {"appearance.font_size"}},  // the table left out
        {"input.shema", {"input.schema"}},
        {"general.mode", {"frequency_adjustment.mode", "input.mode"}},  // the key in other tables
        {"nosuch.key", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::nearest_names(c.typed, names), c.nearest) << c.typed;
    EXPECT_EQ(app::nearest_names("general.mode", names, 1), V{"frequency_adjustment.mode"});
}
