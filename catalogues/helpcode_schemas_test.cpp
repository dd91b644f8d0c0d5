/*
 * Checks the help-code line rules, the schema names and the loading and listing of table files.
 * The parsing tests work on text in memory through the parse helper; the loading tests build a
 * data folder in a temporary directory and use the same relative paths as the built-in list. File
 * names with tabs or Chinese characters are treated as ordinary, while pipes, devices and
 * directories must not be read as tables. The POSIX mkfifo call ties these tests to a Unix-like
 * platform.
 */
#include "catalogues/helpcode_schemas.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using helpcode::HelpcodeMap;

namespace {

// Copies the map out, since the shared table is released at the end of the expression.
HelpcodeMap parse(const std::string& content) { return *helpcode::parse_table(content); }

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
        "b=cd=e\n"                // splits at the first '='
        "中=cd\n"                 // a repeated key takes the later value
        "\xEF\xBB\xBF国=xy\n");   // a mark on a later line belongs to the key
    // The later 中=cd replaced the "ab" from the first line. Finding the entry under plain 中 does
    // not alone prove the mark was dropped; the total of six below does, as a key with the mark
    // would make seven.
    EXPECT_EQ(table.at("中"), "cd");
    EXPECT_EQ(table.at(" #x"), "ab");
    EXPECT_EQ(table.at("ab"), "xy");
    EXPECT_EQ(table.at("人"), "a");
    EXPECT_EQ(table.at("b"), "cd");
    EXPECT_EQ(table.at("\xEF\xBB\xBF国"), "xy");
    EXPECT_FALSE(table.count("# 注释"));
    // The mark on the last line was kept as part of the key, so the plain character is absent.
    EXPECT_FALSE(table.count("国"));
    for (const char* skipped : {"大", "小", "多", "", "没有等号"}) EXPECT_FALSE(table.count(skipped)) << skipped;
    // Six keys remain: 中, " #x", ab, 人, b and the marked 国.
    EXPECT_EQ(table.size(), 6u);
}

// The code is the two bytes after '=' (one at the end of the line), and both must be a-z.
TEST(HelpcodeTable, ACodeIsTheTwoBytesAfterTheEqualsSign) {
    struct Case {
        const char* line;
        const char* code;  // nullptr: the line is skipped
    };
    // "ab " and "abZ" pass because the third byte is not looked at, while "a " and "aZ" fail on
    // their second. "中==a" splits at the first '=', which makes the code "=a", and that is
    // refused.
    for (const Case& c : {Case{"中=a", "a"}, Case{"中=ab ", "ab"}, Case{"中=abZ", "ab"}, Case{"中=a ", nullptr},
                          Case{"中=aZ", nullptr}, Case{"中=a1", nullptr}, Case{"中=a=b", nullptr},
                          Case{"中=a\t", nullptr}, Case{"中==a", nullptr}}) {
        const HelpcodeMap table = parse(std::string(c.line) + "\n");
        // A skipped line must leave no entry at all, not one with an empty code.
        if (c.code == nullptr)
            EXPECT_TRUE(table.empty()) << c.line;
        else
            EXPECT_EQ(table.count("中") ? table.at("中") : "(none)", c.code) << c.line;
    }
}

TEST(HelpcodeTable, SchemaNames) {
    for (const char* name : {"lantian", "ziranma", "shouyou2_0", "shouyouplus", "xiaohe", "jiajia"}) {
        EXPECT_TRUE(helpcode::is_builtin_schema(name)) << name;
        EXPECT_TRUE(helpcode::is_valid_schema_name(name)) << name;
        // A built-in name is valid but has no custom file part, so "" here does not by itself mean
        // an invalid name.
        EXPECT_EQ(helpcode::custom_schema_file_name(name), "") << name;
    }
    // A custom name is refused only when empty, hidden, or holding / \ : * ? " < > | (or NUL).
    for (const char* file : {"我的码", "a\tb", "a..b", "a b", "del\x7f"})
        EXPECT_EQ(helpcode::custom_schema_file_name(std::string("custom/") + file), file) << file;
    // The length of 10 keeps the NUL inside the string; otherwise it would shrink to the valid
    // "custom/a". "Custom/x" and "Lantian" fail on letter case alone.
    for (const std::string& invalid :
         std::vector<std::string>{"custom/", "custom/.hidden", "custom/..", "custom/a:b", "custom/a/b", "custom/a\\b",
                                  "custom/a*", "custom/a?", "custom/a\"b", "custom/<a>", "custom/a|b",
                                  std::string("custom/a\0b", 10), "Custom/x", "Lantian", ""})
        EXPECT_FALSE(helpcode::is_valid_schema_name(invalid)) << invalid;
}

TEST(HelpcodeTable, LoadsBuiltInAndCustomFilesAndRefusesUnknownNames) {
    testsupport::TempDir data;
    // This is the file that the built-in name "lantian" refers to; no other built-in table exists
    // in this folder.
    testsupport::write_file(data / "helpcodes/helpcode.txt", "中=ab\n");
    testsupport::write_file(data / "helpcodes/custom/mine.txt", "# name: 我的\n国=xy\n");
    testsupport::write_file(data / "helpcodes/custom/a\tb.txt", "国=ab\n");
    // A directory with a fitting name, to show below that existence alone does not make a schema
    // available.
    std::filesystem::create_directories(data / "helpcodes/custom/folder.txt");

    EXPECT_EQ(helpcode::load_table(data.path(), "lantian")->at("中"), "ab");
    EXPECT_EQ(helpcode::load_table(data.path(), "custom/mine")->at("国"), "xy");
    EXPECT_TRUE(helpcode::load_table(data.path(), "xiaohe")->empty());  // missing file: empty table
    EXPECT_TRUE(helpcode::load_table(data.path(), "custom/absent")->empty());
    try {
        helpcode::load_table(data.path(), "bogus");
        // Reached only if load_table returns, so a missing exception fails the test instead of
        // passing unnoticed.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown helpcode schema");
    }

    EXPECT_TRUE(helpcode::schema_available(data.path(), "jiajia"));  // built-in: no file needed
    EXPECT_TRUE(helpcode::schema_available(data.path(), "custom/mine"));
    EXPECT_TRUE(helpcode::schema_available(data.path(), "custom/a\tb"));
    EXPECT_EQ(helpcode::load_table(data.path(), "custom/a\tb")->at("国"), "ab");
    // Validity concerns the spelling alone, whereas availability of a custom name also needs its
    // regular file.
    EXPECT_TRUE(helpcode::is_valid_schema_name("custom/absent"));
    EXPECT_FALSE(helpcode::schema_available(data.path(), "custom/absent"));
    EXPECT_FALSE(helpcode::schema_available(data.path(), "custom/folder"));
}

TEST(HelpcodeTable, TablesThatAreNoRegularFileLoadEmpty) {
    testsupport::TempDir data;
    std::filesystem::create_directories(data / "helpcodes/custom");
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so a loader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((data / "helpcodes/custom/fifo.txt").c_str(), 0600), 0);
    // The link leads from the "lantian" file to a device that never reaches its end, so reading
    // until end of file would not finish.
    std::filesystem::create_symlink("/dev/zero", data / "helpcodes/helpcode.txt");
    EXPECT_TRUE(helpcode::load_table(data.path(), "custom/fifo")->empty()) << "not waited on";
    EXPECT_TRUE(helpcode::load_table(data.path(), "lantian")->empty()) << "a device";
    // The pipe is left out of the listing as well, although its name ends in .txt.
    EXPECT_TRUE(helpcode::list_custom_schemas(data.path()).empty());
}

TEST(HelpcodeTable, ListsCustomTablesWithTheirHeaders) {
    testsupport::TempDir data;
    // The first line loses its mark, carriage return and blanks, and gives the name 甲码 through a
    // full-width colon and a lowered key. The later #name replaces it with 乙码. "# name: late"
    // stands after the entry 中=ab, where the header has already ended.
    testsupport::write_file(data / "helpcodes/custom/a.txt",
                            "\xEF\xBB\xBF  # Name ： 甲码 \r\n#name_en: First\n#no separator\n\n#name: 乙码\n中=ab\n# name: late\n");
    // An upper-case extension is accepted and the stem keeps its own case; the .md file and the
    // hidden one are left out.
    testsupport::write_file(data / "helpcodes/custom/B.TXT", "中=ab\n");
    testsupport::write_file(data / "helpcodes/custom/c.md", "中=ab\n");
    testsupport::write_file(data / "helpcodes/custom/.hidden.txt", "中=ab\n");
    const auto list = helpcode::list_custom_schemas(data.path());
    ASSERT_EQ(list.size(), 2u);
    // Stems are sorted by byte value, so 'B' (66) comes before 'a' (97).
    EXPECT_EQ(list[0].id, "custom/B");
    EXPECT_EQ(list[0].stem, "B");
    // A table without a header is still listed, with an empty name.
    EXPECT_EQ(list[0].name, "");
    EXPECT_EQ(list[1].id, "custom/a");
    EXPECT_EQ(list[1].name, "乙码");
    EXPECT_EQ(list[1].name_en, "First");
    // A data folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(helpcode::list_custom_schemas(data / "missing").empty());
}

