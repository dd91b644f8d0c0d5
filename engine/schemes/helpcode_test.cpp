#include "engine/schemes/helpcode.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/schemes/code_points.h"
#include "tests/support/test_support.h"

using helpcode::HelpcodeMap;

namespace {

HelpcodeMap parse(const std::string& content) { return *helpcode::parse_table(content); }

const HelpcodeMap& sample() {
    static const HelpcodeMap table = {{"中", "ab"}, {"国", "xy"}, {"人", "a"}, {"大", "mn"}, {"子", "aa"}};
    return table;
}

}  // namespace

TEST(HelpcodeTable, ParsesLinesByTheFileRules) {
    const HelpcodeMap table = parse(
        "\xEF\xBB\xBF中=ab\r\n"   // byte-order mark on the first line is dropped, CR too
        "# 注释=xy\n"
        " #x=ab\n"                // a blank before '#' makes it an entry
        "\n"
        "ab=xyz\n"                // at most two letters kept
        "人=a\n"
        "大=Mn\n"                 // upper case: skipped
        "小= m\n"                 // blank: skipped
        "多=\n"                   // nothing: skipped
        "=ab\n"                   // empty key: skipped
        "没有等号\n"
        "a=b=c\n"                 // splits at the first '='
        "中=cd\n"                 // a repeated key takes the later value
        "\xEF\xBB\xBF国=xy\n");   // a mark on a later line belongs to the key
    EXPECT_EQ(table.at("中"), "cd");
    EXPECT_EQ(table.at(" #x"), "ab");
    EXPECT_EQ(table.at("ab"), "xy");
    EXPECT_EQ(table.at("人"), "a");
    EXPECT_EQ(table.at("a"), "b");
    EXPECT_EQ(table.at("\xEF\xBB\xBF国"), "xy");
    EXPECT_FALSE(table.count("# 注释"));
    EXPECT_FALSE(table.count("国"));
    for (const char* skipped : {"大", "小", "多", "", "没有等号"}) EXPECT_FALSE(table.count(skipped)) << skipped;
    EXPECT_EQ(table.size(), 6u);
}

TEST(HelpcodeTable, SchemaNames) {
    for (const char* name : {"lantian", "ziranma", "shouyou2_0", "shouyouplus", "xiaohe", "jiajia"}) {
        EXPECT_TRUE(helpcode::is_builtin_schema(name)) << name;
        EXPECT_TRUE(helpcode::is_valid_schema_name(name)) << name;
        EXPECT_EQ(helpcode::custom_schema_file_name(name), "") << name;
    }
    EXPECT_EQ(helpcode::custom_schema_file_name("custom/我的码"), "我的码");
    for (const char* invalid : {"custom/", "custom/.hidden", "custom/a:b", "custom/a/b", "Custom/x", "Lantian", ""})
        EXPECT_FALSE(helpcode::is_valid_schema_name(invalid)) << invalid;
}

TEST(HelpcodeTable, LoadsBuiltInAndCustomFilesAndRefusesUnknownNames) {
    testsupport::TempDir data;
    testsupport::write_file(data / "helpcodes/helpcode.txt", "中=ab\n");
    testsupport::write_file(data / "helpcodes/custom/mine.txt", "# name: 我的\n国=xy\n");
    std::filesystem::create_directories(data / "helpcodes/custom/folder.txt");

    EXPECT_EQ(helpcode::load_table(data.path(), "lantian")->at("中"), "ab");
    EXPECT_EQ(helpcode::load_table(data.path(), "custom/mine")->at("国"), "xy");
    EXPECT_TRUE(helpcode::load_table(data.path(), "xiaohe")->empty());  // missing file: empty table
    EXPECT_TRUE(helpcode::load_table(data.path(), "custom/absent")->empty());
    try {
        helpcode::load_table(data.path(), "bogus");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown helpcode schema");
    }

    EXPECT_TRUE(helpcode::schema_available(data.path(), "jiajia"));  // built-in: no file needed
    EXPECT_TRUE(helpcode::schema_available(data.path(), "custom/mine"));
    EXPECT_TRUE(helpcode::is_valid_schema_name("custom/absent"));
    EXPECT_FALSE(helpcode::schema_available(data.path(), "custom/absent"));
    EXPECT_FALSE(helpcode::schema_available(data.path(), "custom/folder"));
}

TEST(HelpcodeTable, ListsCustomTablesWithTheirHeaders) {
    testsupport::TempDir data;
    testsupport::write_file(data / "helpcodes/custom/a.txt",
                            "\xEF\xBB\xBF  # Name ： 甲码 \r\n#name_en: First\n#no separator\n\n#name: 乙码\n中=ab\n# name: late\n");
    testsupport::write_file(data / "helpcodes/custom/B.TXT", "中=ab\n");
    testsupport::write_file(data / "helpcodes/custom/c.md", "中=ab\n");
    testsupport::write_file(data / "helpcodes/custom/.hidden.txt", "中=ab\n");
    const auto list = helpcode::list_custom_schemas(data.path());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "custom/B");
    EXPECT_EQ(list[0].stem, "B");
    EXPECT_EQ(list[0].name, "");
    EXPECT_EQ(list[1].id, "custom/a");
    EXPECT_EQ(list[1].name, "乙码");
    EXPECT_EQ(list[1].name_en, "First");
    EXPECT_TRUE(helpcode::list_custom_schemas(data / "missing").empty());
}

TEST(HelpcodeHint, FormatsOneCharacterAndWords) {
    const HelpcodeMap& t = sample();
    EXPECT_EQ(helpcode::format_hint("中", false, t), "(aB)");
    EXPECT_EQ(helpcode::format_hint("中", true, t), "(AB)");
    EXPECT_EQ(helpcode::format_hint("人", false, t), "(a)");
    EXPECT_EQ(helpcode::format_hint("人", true, t), "(A)");
    EXPECT_EQ(helpcode::format_hint("中国", false, t), "(aX)");
    EXPECT_EQ(helpcode::format_hint("A中", false, t), "(aA)");  // one Han character serves as both
    EXPECT_EQ(helpcode::format_hint("中华", false, t), "");      // 华 is missing
    EXPECT_EQ(helpcode::format_hint("ab", false, t), "");        // no Han character
    EXPECT_EQ(helpcode::format_hint("华", false, t), "");
    EXPECT_EQ(helpcode::format_hint("", false, t), "");
}

TEST(HelpcodeHint, MatchesTypedLetters) {
    const HelpcodeMap& t = sample();
    EXPECT_EQ(helpcode::match_single_letter("子", "a", t), 3);
    EXPECT_EQ(helpcode::match_single_letter("中", "a", t), 1);
    EXPECT_EQ(helpcode::match_single_letter("中", "b", t), 2);
    EXPECT_EQ(helpcode::match_single_letter("中国", "x", t), 2);
    EXPECT_EQ(helpcode::match_single_letter("中国", "a", t), 1);
    EXPECT_EQ(helpcode::match_single_letter("中国", "ab", t), 0);
    EXPECT_EQ(helpcode::match_single_letter("", "a", t), 0);
    EXPECT_EQ(helpcode::match_single_letter("华", "a", t), 0);

    EXPECT_TRUE(helpcode::match_two_letters("中", "ab", t));
    EXPECT_FALSE(helpcode::match_two_letters("人", "aa", t));  // one-letter code
    EXPECT_TRUE(helpcode::match_two_letters("中国", "ax", t));
    EXPECT_FALSE(helpcode::match_two_letters("中国", "xa", t));
    EXPECT_FALSE(helpcode::match_two_letters("中华", "ax", t));
    EXPECT_FALSE(helpcode::match_two_letters("", "ab", t));
}

// Cloud and AI text can carry broken bytes; the hint functions must not throw for them.
TEST(HelpcodeHint, IllFormedTextIsReadLeniently) {
    const HelpcodeMap& t = sample();
    const std::string broken = "\xE4\xB8\xAD\xFF\xE5\x9B";  // 中, a stray byte, a cut-off 国
    EXPECT_NO_THROW(helpcode::format_hint(broken, false, t));
    EXPECT_EQ(helpcode::format_hint(broken, false, t), "(aA)");
    EXPECT_EQ(helpcode::first_han_character(broken), "中");
    EXPECT_EQ(helpcode::last_han_character(broken), "中");
    EXPECT_EQ(helpcode::match_single_letter(broken, "a", t), 3);
    EXPECT_TRUE(helpcode::match_two_letters(broken, "aa", t));
    EXPECT_EQ(helpcode::format_hint("\xC0\x80\xED\xA0\x80", false, t), "");  // overlong, surrogate
}

TEST(HelpcodeHint, HanCharacters) {
    EXPECT_EQ(helpcode::first_han_character("ab中国c"), "中");
    EXPECT_EQ(helpcode::last_han_character("ab中国c"), "国");
    EXPECT_EQ(helpcode::first_han_character("〇"), "〇");
    EXPECT_EQ(helpcode::first_han_character("𠀀"), "𠀀");  // U+20000
    EXPECT_EQ(helpcode::first_han_character("ア한"), "");
    EXPECT_FALSE(helpcode::is_han_code_point(0x3006));
    EXPECT_TRUE(helpcode::is_han_code_point(0x323AF));
    EXPECT_FALSE(helpcode::is_han_code_point(0x323B0));
}

TEST(HelpcodeHint, TrailingHelpLetters) {
    struct Case {
        const char* input;
        bool two;
        bool one;
    };
    for (const Case& c : {Case{"zhongAB", true, false}, Case{"zhongA", false, true}, Case{"AB", false, true},
                          Case{"A", false, false}, Case{"zhong", false, false}, Case{"zhongaB", false, true},
                          Case{"", false, false}}) {
        EXPECT_EQ(helpcode::ends_with_two_help_letters(c.input), c.two) << c.input;
        EXPECT_EQ(helpcode::ends_with_one_help_letter(c.input), c.one) << c.input;
    }
}

TEST(HelpcodeHint, CountsCodePointsWithoutValidating) {
    EXPECT_EQ(utf8_code_point_count(""), 0u);
    EXPECT_EQ(utf8_code_point_count("a中"), 2u);
    EXPECT_EQ(utf8_code_point_count("\xE4"), 1u);
    EXPECT_EQ(utf8_code_point_count("\xE4\xB8"), 2u);
    EXPECT_EQ(utf8_code_point_count("\x80\x80"), 2u);
    EXPECT_EQ(utf8_code_point_count("😀"), 1u);
}

TEST(HelpcodeCurrent, FollowsTheSchemaAndTheDataFolder) {
    testsupport::TempDir first;
    testsupport::TempDir second;
    testsupport::write_file(first / "helpcodes/helpcode.txt", "中=ab\n");
    testsupport::write_file(first / "helpcodes/xiaohe_helpcode.txt", "中=cd\n");
    testsupport::write_file(second / "helpcodes/helpcode.txt", "中=ef\n");

    EXPECT_EQ(helpcode::current_schema(), "lantian");
    EXPECT_FALSE(helpcode::set_current_schema("custom/"));
    EXPECT_EQ(helpcode::current_schema(), "lantian");
    EXPECT_EQ(helpcode::current_table(first.path())->at("中"), "ab");
    EXPECT_EQ(helpcode::format_hint("中", false, *helpcode::current_table(first.path())), "(aB)");
    ASSERT_TRUE(helpcode::set_current_schema("xiaohe"));
    EXPECT_EQ(helpcode::current_table(first.path())->at("中"), "cd");
    ASSERT_TRUE(helpcode::set_current_schema("lantian"));
    EXPECT_EQ(helpcode::current_table(second.path())->at("中"), "ef");
}
