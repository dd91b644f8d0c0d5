#include "engine/candidates/ipa/rule_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

std::string first_ipa(const ipa::TranscriptionTable& table, const std::string& character) {
    const auto rows = table.readings.find(character);
    return rows == table.readings.end() ? "" : rows->second.at(0).ipa;
}

// The table is the process's and follows only the selection text: a text no rule has leaves
// an empty one, so that no earlier test's table of the same text stands in.
void forget_the_table() {
    TempDir dir;
    write_file(dir / "rule-selection.txt", "no rule has this id\n");
    EXPECT_TRUE(ipa::current_transcription_table(dir.path())->readings.empty());
}

// A folder with two rules, "a" and "b", whose tables give 中 the IPA "A" and "B".
struct TwoRules {
    TempDir dir;
    TwoRules() {
        forget_the_table();
        write_file(dir / "hanzi-rules.tsv",
                   "a\tRule A\tA\thanzi-rule-a.tsv\n"
                   "b\tRule B\tB\thanzi-rule-b.tsv\n"
                   "invalid\tNamed invalid\tI\thanzi-rule-invalid.tsv\n");
        write_file(dir / "hanzi-rule-a.tsv", "中\tzhong\tA\n");
        write_file(dir / "hanzi-rule-b.tsv", "中\tzhong\tB\n");
        write_file(dir / "hanzi-rule-invalid.tsv", "中\tzhong\tI\n");
    }
    const fs::path& path() const { return dir.path(); }
    void select(const std::string& text) { write_file(dir / "rule-selection.txt", text); }
};

TEST(RuleSelection, TheFileGivesTheFirstLine) {
    const struct {
        const char* name;
        std::string contents;
        std::string expected;
    } cases[] = {
        {"id and LF", "b\n", "b"},
        {"id and CR LF, second line", "b\r\nsecond\n", "b"},
        {"no line end", "b", "b"},
        {"blanks stay", " b \n", " b "},
        {"only one CR goes", "b\r\r\n", "b\r"},
        {"blank line", "\n", ""},
        {"empty file", "", ""},
        {"64 bytes", std::string(63, 'x') + "\n", std::string(63, 'x')},
        {"65 bytes", std::string(64, 'x') + "\n", "invalid"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "rule-selection.txt", c.contents);
        EXPECT_EQ(ipa::read_rule_selection(dir.path()), c.expected) << c.name;
    }
    TempDir dir;
    EXPECT_EQ(ipa::read_rule_selection(dir.path()), "beijing");
    EXPECT_EQ(ipa::read_rule_selection(dir / "no-such-folder"), "beijing");
    fs::create_directory(dir / "rule-selection.txt");
    EXPECT_EQ(ipa::read_rule_selection(dir.path()), "invalid");
}

TEST(RuleSelection, TheTableFollowsTheSelectionText) {
    TwoRules rules;
    rules.select("a\n");
    EXPECT_EQ(first_ipa(*ipa::current_transcription_table(rules.path()), "中"), "A");

    // An edited table is not seen while the same text stays selected.
    write_file(rules.dir / "hanzi-rule-a.tsv", "中\tzhong\tA2\n");
    EXPECT_EQ(first_ipa(*ipa::current_transcription_table(rules.path()), "中"), "A");

    const struct {
        std::string selection;
        std::string expected;
    } steps[] = {
        {"b\n", "B"},
        {"unknown\n", ""},                  // not in the catalogue: no IPA
        {"\n", ""},                         // empty text: no IPA
        {"a\n", "A2"},                      // a changed text reloads
        {"invalid\n", "I"},                 // a rule may carry that id
        {std::string(70, 'x'), "I"},          // unreadable reads as "invalid" too, the same text
    };
    for (const auto& s : steps) {
        rules.select(s.selection);
        EXPECT_EQ(first_ipa(*ipa::current_transcription_table(rules.path()), "中"), s.expected)
            << s.selection;
    }
}

TEST(RuleSelection, ABrokenRuleGivesAnEmptyTableUntilTheTextChanges) {
    TwoRules rules;
    write_file(rules.dir / "hanzi-rule-b.tsv", "中\tzhong\tB\n\n");
    rules.select("b\n");
    EXPECT_TRUE(ipa::current_transcription_table(rules.path())->readings.empty());
    write_file(rules.dir / "hanzi-rule-b.tsv", "中\tzhong\tB\n");
    EXPECT_TRUE(ipa::current_transcription_table(rules.path())->readings.empty());  // not retried
    rules.select("a\n");
    EXPECT_EQ(first_ipa(*ipa::current_transcription_table(rules.path()), "中"), "A");
    rules.select("b\n");
    EXPECT_EQ(first_ipa(*ipa::current_transcription_table(rules.path()), "中"), "B");
}

TEST(RuleSelection, TheSameTextFromAnotherFolderKeepsTheTable) {
    TwoRules first, second;
    write_file(second.dir / "hanzi-rule-a.tsv", "中\tzhong\tA2\n");
    write_file(second.dir / "hanzi-rule-b.tsv", "中\tzhong\tB2\n");
    first.select("a\n");
    second.select("a\n");
    EXPECT_EQ(first_ipa(*ipa::current_transcription_table(first.path()), "中"), "A");
    EXPECT_EQ(first_ipa(*ipa::current_transcription_table(second.path()), "中"), "A");
    second.select("b\n");
    EXPECT_EQ(first_ipa(*ipa::current_transcription_table(second.path()), "中"), "B2");
}

// The table a new thread gets.
std::shared_ptr<const ipa::TranscriptionTable> on_a_new_thread(const TwoRules& rules) {
    std::shared_ptr<const ipa::TranscriptionTable> table;
    std::thread([&] { table = ipa::current_transcription_table(rules.path()); }).join();
    return table;
}

TEST(RuleSelection, AllThreadsShareOneTable) {
    TwoRules rules;
    rules.select("a\n");
    const auto mine = ipa::current_transcription_table(rules.path());
    // Another thread gets this table, not one it loads itself: it does not see a later edit.
    write_file(rules.dir / "hanzi-rule-a.tsv", "中\tzhong\tA2\n");
    const auto other = on_a_new_thread(rules);
    EXPECT_EQ(other.get(), mine.get());
    EXPECT_EQ(first_ipa(*other, "中"), "A");

    // A new selection met on one thread replaces the table for every thread, while a holder of
    // the old table still reads it whole.
    rules.select("b\n");
    const auto replaced = on_a_new_thread(rules);
    EXPECT_EQ(first_ipa(*replaced, "中"), "B");
    EXPECT_EQ(ipa::current_transcription_table(rules.path()).get(), replaced.get());
    EXPECT_EQ(first_ipa(*mine, "中"), "A");

    // A rule that failed to load is failed for every thread until the text changes.
    write_file(rules.dir / "hanzi-rule-a.tsv", "中\tzhong\tA\n\n");
    rules.select("a\n");
    EXPECT_TRUE(ipa::current_transcription_table(rules.path())->readings.empty());
    write_file(rules.dir / "hanzi-rule-a.tsv", "中\tzhong\tA\n");
    EXPECT_TRUE(on_a_new_thread(rules)->readings.empty());
}

TEST(RuleSelection, WithoutAnyFileTheBuiltInRuleLoads) {
    forget_the_table();
    TempDir dir;
    write_file(dir / "beijing-toned.tsv", "中\tzhong\tʈʂʊŋ˥\t1\n");
    write_file(dir / "word-readings.tsv", "中国\tzhong1'guo2\n");
    const auto table = ipa::current_transcription_table(dir.path());
    EXPECT_EQ(first_ipa(*table, "中"), "ʈʂʊŋ˥");
    EXPECT_EQ(table->word_readings.size(), 1u);
}

TEST(RuleSelection, SavingChecksTheRuleFirst) {
    TwoRules rules;
    rules.select("a\n");
    const struct {
        const char* id;
        std::string error;
    } refused[] = {
        {"c", "Unknown transcription rule: c"},
        {"A", "Unknown transcription rule: A"},
        {"", "Unknown transcription rule: "},
    };
    for (const auto& r : refused) {
        try {
            ipa::save_rule_selection(rules.path(), r.id);
            ADD_FAILURE() << r.id << " was saved";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), r.error);
        }
        EXPECT_EQ(read_file(rules.dir / "rule-selection.txt"), "a\n");
    }
    // A rule whose word file is broken is refused too.
    write_file(rules.dir / "word-readings.tsv", "中国\n");
    EXPECT_THROW(ipa::save_rule_selection(rules.path(), "b"), std::runtime_error);
    EXPECT_EQ(read_file(rules.dir / "rule-selection.txt"), "a\n");
    fs::remove(rules.dir / "word-readings.tsv");

    ipa::save_rule_selection(rules.path(), "b");
    EXPECT_EQ(read_file(rules.dir / "rule-selection.txt"), "b\n");
    EXPECT_EQ(ipa::read_rule_selection(rules.path()), "b");
    EXPECT_EQ(first_ipa(*ipa::current_transcription_table(rules.path()), "中"), "B");
    for (const auto& entry : fs::directory_iterator(rules.path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST(RuleSelection, AFailedMoveThrowsAndLeavesNoTemporaryFile) {
    TwoRules rules;
    // A folder with something in it cannot be replaced by a file.
    fs::create_directories(rules.dir / "rule-selection.txt" / "inside");
    for (int i = 0; i < 2; ++i) {
        try {
            ipa::save_rule_selection(rules.path(), "a");
            ADD_FAILURE() << "saved over a folder";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "无法保存转写规则");
        }
    }
    for (const auto& entry : fs::directory_iterator(rules.path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    EXPECT_TRUE(fs::is_directory(rules.dir / "rule-selection.txt" / "inside"));
}

}  // namespace
