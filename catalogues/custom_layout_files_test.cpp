/*
 * Checks custom layouts from raw TOML text up to the registry. The text tests call parse_layout
 * and custom_layout_name directly, while the fixture tests write files into a temporary data
 * folder and go through load_layout, ensure_layout, layout_refusal and list_custom_layouts. Exact
 * Chinese messages are compared, so a change of wording or of message order shows up here. Valid
 * files are generated from the built-in xiaohe layout, which ties these tests to its keys.
 * ensure_layout adds to a registry that outlives the temporary folder.
 */
#include "catalogues/custom_layout_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

// A complete layout with xiaohe's keys.
std::string xiaohe_file(const std::string& name) {
    // Of the initials only zh, ch and sh are written out. Final names are quoted because a bare
    // TOML key may hold only ASCII letters, digits, "-" and "_"; the syllables are written bare.
    const auto& x = shuangpin::xiaohe_layout();
    std::string text = "name = \"" + name + "\"\nzero_initial_rule = \"o\"\n[initials]\n";
    for (const char* initial : {"zh", "ch", "sh"})
        text += std::string(initial) + " = \"" + x.initials.at(initial) + "\"\n";
    text += "[finals]\n";
    for (const auto& [final_name, key] : x.finals)
        text += "\"" + final_name + "\" = \"" + key + "\"\n";
    text += "[zero_initials]\n";
    for (const auto& [syllable, code] : x.zero_initials) text += syllable + " = \"" + code + "\"\n";
    return text;
}

// Creates the custom folder up front, so tests can write straight into it. root_ must stay
// declared before data_, whose initializer takes its path from it.
class CustomLayoutFilesTest : public testing::Test {
protected:
    CustomLayoutFilesTest() { fs::create_directories(folder()); }
    fs::path folder() const { return root_ / "shuangpin" / "custom"; }

    TempDir root_;
    const fs::path data_ = root_.path();
};

const std::string kMissingRule =
    "缺少 zero_initial_rule，可选 \"o\"、\"a\"、\"first_letter\"、\"full_pinyin\"";

TEST(CustomLayoutText, ReadingProblemsBecomeMessages) {
    using testing::ElementsAre;
    // The size counts UTF-8 bytes: eight Chinese characters and full-width marks at three bytes
    // each make 24, and the remaining 52 are ASCII. A half-width comma slipping in would change
    // it.
    EXPECT_EQ(kMissingRule.size(), 76u);
    EXPECT_THAT(custom_scheme::parse_layout("name = \"我的\"\n", "custom/x").errors,
                ElementsAre(kMissingRule));
    EXPECT_THAT(custom_scheme::parse_layout("", "custom/x").errors, ElementsAre(kMissingRule));
    EXPECT_THAT(custom_scheme::parse_layout("zero_initial_rule = \"O\"", "custom/x").errors,
                ElementsAre("zero_initial_rule 只能是 "
                            "\"o\"、\"a\"、\"first_letter\"、\"full_pinyin\"，现在是 \"O\""));
    // The wrong type is reported first; the value then reads as empty, which adds the missing-rule
    // message.
    EXPECT_THAT(custom_scheme::parse_layout("zero_initial_rule = 1", "custom/x").errors,
                ElementsAre("zero_initial_rule 必须是用引号括起来的字符串", kMissingRule));
    // Both tables are still examined after the first problem, in the order initials, finals. No
    // message of the layout check follows, because it does not run once reading has failed.
    EXPECT_THAT(
        custom_scheme::parse_layout(
            "zero_initial_rule = \"o\"\ninitials = \"v\"\n[finals]\nzh = 1\n", "custom/x")
            .errors,
        ElementsAre("[initials] 必须是一个表", "[finals] 里 zh 的值必须是用引号括起来的字符串"));

    const auto broken =
        custom_scheme::parse_layout("name = \"a\"\n\n\n\nzero_initial_rule = \n", "custom/x");
    ASSERT_EQ(broken.errors.size(), 1u);
    EXPECT_THAT(broken.errors[0], testing::StartsWith("第 5 行不是合法的 TOML："));
    EXPECT_TRUE(broken.name.empty());
}

TEST(CustomLayoutText, SchemaNamesThatAreNotFileNames) {
    // The explicit length of 10 covers the seven bytes of "custom/", then 'a', NUL and 'b'.
    // Without it the string would end at the NUL and become the acceptable "custom/a".
    for (const std::string& bad : std::vector<std::string>{"custom/", "custom/.x", "custom/..", "custom/a/b", "custom/a:b", "Custom/x",
                                  "custom/a\\b", "xiaohe", "custom/a*", "custom/a|b", std::string("custom/a\0b", 10)})
        EXPECT_EQ(custom_scheme::custom_layout_name(bad), "") << bad;
    // Other characters, control characters and inner full stops included, make a file name.
    for (const char* good : {"我的-1", "tab\there", "a..b", "a b", "line\nfeed"})
        EXPECT_EQ(custom_scheme::custom_layout_name(std::string("custom/") + good), good) << good;
}

// A refusal names its reason: the name, the missing file, or what the file holds.
TEST_F(CustomLayoutFilesTest, RefusalsSayWhy) {
    // One file is valid under a name holding a tab, one parses but lacks the rule, and dir.toml is
    // a directory: three different outcomes for paths that all exist.
    write_file(folder() / "tab\there.toml", xiaohe_file("制表"));
    write_file(folder() / "ruleless.toml", "name = \"x\"\n");
    fs::create_directories(folder() / "dir.toml");
    const auto path = [this](const char* file) { return (folder() / file).string(); };
    struct Case {
        std::string name;
        std::string reason;
    };
    // An empty reason means the name is accepted. "ziranma" gets there without any file, whereas
    // "Ziranma" is refused, as built-in names are case-sensitive.
    const Case cases[] = {
        {"custom/tab\there", ""},
        {"ziranma", ""},
        {"custom/missing", "no layout file " + path("missing.toml")},
        {"custom/dir", path("dir.toml") + " is not a file"},
        {"custom/ruleless", "layout file " + path("ruleless.toml") + ": " + kMissingRule},
        {"custom/.x",
         "a custom layout's NAME is not empty, does not start with \".\" and holds none of / \\ : * ? \" < > |"},
        {"Ziranma", "takes one of xiaohe, sogou, ziguang, zhinengabc, guobiao, pinyinjiajia, ziranma, shoudao, "
                    "microsoft or custom/NAME"},
    };
    for (const Case& c : cases) {
        // The two functions have to agree: a reason is empty exactly when ensure_layout succeeds.
        EXPECT_EQ(custom_scheme::layout_refusal(data_, c.name), c.reason) << c.name;
        EXPECT_EQ(custom_scheme::ensure_layout(data_, c.name), c.reason.empty()) << c.name;
    }
}

TEST_F(CustomLayoutFilesTest, ValidFileIsRegisteredAndFollowsItsEdits) {
    write_file(folder() / "mine.toml", xiaohe_file("我的"));
    const auto loaded = custom_scheme::load_layout(data_, "custom/mine");
    ASSERT_THAT(loaded.errors, testing::IsEmpty());
    EXPECT_EQ(loaded.name, "我的");
    ASSERT_TRUE(custom_scheme::ensure_layout(data_, "custom/mine"));
    EXPECT_EQ(shuangpin::find_layout("custom/mine")->name, "custom/mine");
    EXPECT_EQ(shuangpin::find_layout("custom/mine")->finals, shuangpin::xiaohe_layout().finals);

    // The unclosed [initials header makes the file a syntax error after it was registered once.
    write_file(folder() / "mine.toml", "zero_initial_rule = \"o\"\n[initials\n");
    EXPECT_FALSE(custom_scheme::ensure_layout(data_, "custom/mine")) << "read again, now broken";
    // find_layout answers from memory, so the earlier record survives although ensure_layout has
    // just refused the file.
    EXPECT_EQ(shuangpin::find_layout("custom/mine")->name, "custom/mine")
        << "the registry keeps the old record";
}

TEST_F(CustomLayoutFilesTest, NamesWithoutAUsableFile) {
    fs::create_directories(folder() / "dir.toml");
    // A complete, valid layout one level above the custom folder. If "custom/../escape" were let
    // through it would load, so the expected error shows that the name itself is refused.
    write_file(root_ / "shuangpin" / "escape.toml", xiaohe_file("x"));
    for (const char* name : {"custom/", "custom/.x", "custom/a/b", "custom/missing", "custom/dir",
                             "custom/../escape"}) {
        EXPECT_THAT(custom_scheme::load_layout(data_, name).errors, testing::ElementsAre("找不到方案文件"))
            << name;
        EXPECT_FALSE(custom_scheme::ensure_layout(data_, name)) << name;
    }
    // Built-in names succeed with no file in the folder; a different letter case or an empty name
    // does not.
    EXPECT_TRUE(custom_scheme::ensure_layout(data_, "sogou"));
    EXPECT_FALSE(custom_scheme::ensure_layout(data_, "Sogou"));
    EXPECT_FALSE(custom_scheme::ensure_layout(data_, ""));
}

TEST_F(CustomLayoutFilesTest, ListingShowsEveryTomlFileSorted) {
    // Only the first two files should be listed. "c.toml.bak" has the extension ".bak", and
    // ".hidden.toml" has a stem starting with a full stop, which custom_layout_name refuses.
    write_file(folder() / "b.TOML", xiaohe_file("乙"));
    write_file(folder() / "a.toml", "name_en = \"A\"\n\n\n\nbroken = \n");
    write_file(folder() / "c.toml.bak", xiaohe_file("x"));
    write_file(folder() / ".hidden.toml", xiaohe_file("x"));
    const auto rows = custom_scheme::list_custom_layouts(data_);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "custom/a");
    EXPECT_EQ(rows[0].name, "a") << "a file that does not parse shows its stem";
    EXPECT_EQ(rows[0].name_en, "a");
    EXPECT_THAT(rows[0].error, testing::StartsWith("第 5 行"));
    EXPECT_EQ(rows[1].id, "custom/b");
    EXPECT_EQ(rows[1].name, "乙");
    // The generated file has no name_en, so the Chinese name stands in for it.
    EXPECT_EQ(rows[1].name_en, "乙");
    EXPECT_EQ(rows[1].error, "");
}

TEST(CustomLayoutFolder, MissingFolderListsNothing) {
    // The data folder exists here but holds no shuangpin/custom, so opening the directory fails;
    // the empty data folder on the later lines returns before any directory is opened.
    TempDir root;
    EXPECT_TRUE(custom_scheme::list_custom_layouts(root.path()).empty());
    EXPECT_TRUE(custom_scheme::list_custom_layouts({}).empty());
    EXPECT_EQ(custom_scheme::custom_folder({}), "");
}

}  // namespace
