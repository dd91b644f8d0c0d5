/*
 * Tests the queries against a small dictionary built in a temporary folder, and the merge against
 * lists built by hand. The query tests cover order, limits, rejected input and the two error
 * texts. The merge and error tests run through tables of cases whose names are printed on failure.
 */
#include "engine/candidates/quick_phrase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace CandidateKind = schemes::CandidateKind;
using schemes::WordItem;

using testsupport::texts;

class QuickPhraseQuery : public ::testing::Test {
protected:
    // dir is declared before data because data is built from its path.
    testsupport::TempDir dir;
    app::DataPaths data{dir.path()};

    void SetUp() override {
        // The rows surround the prefix "ab": "aa" and "a'b" sort before it, "ac" after its range,
        // and "Ab" differs in case. "ab1" cannot be typed as input, yet it is a valid match for
        // the prefix.
        testsupport::build_main_dictionary(data.main_dictionary(), {}, {},
                                           {{"ab", "甲乙", 5},
                                            {"abc", "甲乙丙", 9},
                                            {"ab", "阿伯", 5},
                                            {"ac", "甲丙", 9},
                                            {"aa", "甲甲", 9},
                                            {"Ab", "大写", 9},
                                            {"ab1", "数字", 9},
                                            {"a'b", "撇号", 9}});
    }
};

TEST_F(QuickPhraseQuery, PrefixAndExactForms) {
    // Weight 9 comes first, with "ab1" before "abc" because '1' sorts before 'c'. The two "ab"
    // rows share weight 5, so their values decide.
    const auto prefix = quick_phrase::query_prefix_in_data_folder(data, "ab", 100);
    EXPECT_FALSE(prefix.error);
    // By weight, then key, then value; ab1 is a longer key too.
    EXPECT_EQ(texts(prefix.candidates), (std::vector<std::string>{"数字", "甲乙丙", "甲乙", "阿伯"}));
    const auto exact = quick_phrase::query_exact_in_data_folder(data, "ab", 100);
    EXPECT_EQ(texts(exact.candidates), (std::vector<std::string>{"甲乙", "阿伯"}));
    ASSERT_FALSE(exact.candidates.empty());
    EXPECT_EQ(exact.candidates[0].key, "ab");
    EXPECT_EQ(exact.candidates[0].weight, 5);
    EXPECT_EQ(exact.candidates[0].kind, CandidateKind::QuickPhrase);
    // The limit applies after sorting and leaves one of the four matches.
    EXPECT_EQ(quick_phrase::query_prefix_in_data_folder(data, "ab", 1).candidates.size(), 1u);
}

TEST_F(QuickPhraseQuery, InputThatCannotBeAKeyGivesNothingAndNoError) {
    // A query that got past the input check with these paths would report kUnavailable, so an
    // absent error shows that the check came first.
    const app::DataPaths nowhere{};
    for (const std::string input : {"Ab", "ab1", "a'b", ""}) {
        for (const auto& where : {data, nowhere}) {
            const auto result = quick_phrase::query_prefix_in_data_folder(where, input, 10);
            EXPECT_TRUE(result.candidates.empty()) << input;
            EXPECT_FALSE(result.error) << input << " must not reach the database";
        }
    }
    // The input and the path are both usable here, so the limit alone causes the empty result.
    const auto zero = quick_phrase::query_exact(data, "ab", data.main_dictionary(), 0);
    EXPECT_TRUE(zero.candidates.empty());
    EXPECT_FALSE(zero.error);
}

TEST_F(QuickPhraseQuery, UnusableDatabasesGiveTheirErrors) {
    struct Case {
        const char* name;
        fs::path path;
        const char* error;
    };
    // This file opens as a database but lacks the phrase table, which separates a failed query
    // from a failed connection.
    testsupport::execute_sql(dir / "empty.db", "CREATE TABLE other(x);");
    const Case cases[] = {
        {"no data folder", fs::path(), quick_phrase::kUnavailable},
        {"missing file", dir / "missing.db", quick_phrase::kUnavailable},
        {"no table", dir / "empty.db", quick_phrase::kQueryFailed},
    };
    for (const auto& c : cases) {
        const auto result = quick_phrase::query_prefix(data, "ab", c.path, 10);
        EXPECT_TRUE(result.candidates.empty()) << c.name;
        // value_or turns a missing error into a visible mismatch instead of reading an empty
        // optional.
        EXPECT_EQ(result.error.value_or("<none>"), c.error) << c.name;
    }
    // The data-folder form reports the same error when the paths give it no dictionary to open.
    EXPECT_EQ(quick_phrase::query_exact_in_data_folder(app::DataPaths{}, "ab", 10).error.value_or("<none>"),
              quick_phrase::kUnavailable);
}

// A pinned value of 0 means not pinned; other values go straight into fixed_position.
WordItem word(const std::string& text, std::int32_t kind = CandidateKind::Word, std::int32_t pinned = 0) {
    WordItem item("k", text, 1, kind, "");
    item.fixed_position = pinned;
    return item;
}

WordItem phrase(const std::string& text) { return word(text, CandidateKind::QuickPhrase); }

// In the case with two items pinned to place 2, the list without them is P, a. x goes to index 1,
// then y goes to index 1 as well, which gives P, y, x, a.
TEST(QuickPhraseMerge, PlacesPhrasesAtTheSlotAroundPinnedCandidates) {
    struct Case {
        const char* name;
        std::vector<WordItem> list;
        std::vector<std::string> phrases;
        int slot;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"slot 1 after the first word", {word("a"), word("b")}, {"P", "Q"}, 1, {"a", "P", "Q", "b"}},
        {"slot 0 in front", {word("a"), word("b")}, {"P"}, 0, {"P", "a", "b"}},
        {"slot past the end", {word("a")}, {"P"}, 5, {"a", "P"}},
        {"non-dictionary candidates are not counted",
         {word("e", CandidateKind::English), word("a"), word("b")}, {"P"}, 1, {"e", "a", "P", "b"}},
        {"pinned to place 1 stays first",
         {word("a"), word("b"), word("pin", CandidateKind::Word, 1)}, {"P", "Q"}, 1, {"pin", "a", "P", "Q", "b"}},
        {"pinned to one place: the later one lands in front",
         {word("x", CandidateKind::Word, 2), word("a"), word("y", CandidateKind::Word, 2)}, {"P"}, 0,
         {"P", "y", "x", "a"}},
        {"pinned beyond the end is appended", {word("a"), word("far", CandidateKind::Word, 9)}, {"P"}, 1,
         {"a", "P", "far"}},
        {"a word with a phrase's text leaves", {word("a"), word("P"), word("b")}, {"P"}, 2, {"a", "b", "P"}},
        {"old phrases leave", {phrase("old"), word("a")}, {"P"}, 0, {"P", "a"}},
        {"old phrases leave without new ones", {phrase("old"), word("a"), word("pin", CandidateKind::Word, 1)},
         {}, 0, {"a", "pin"}},
    };
    for (const auto& c : cases) {
        // The cases are const and merge_into edits its list in place, so each run works on a copy.
        std::vector<WordItem> list = c.list;
        std::vector<WordItem> phrases;
        for (const auto& text : c.phrases) phrases.push_back(phrase(text));
        quick_phrase::merge_into(list, std::move(phrases), c.slot);
        EXPECT_EQ(texts(list), c.expected) << c.name;
        // Reading phrases after std::move is well defined here, since merge_into takes a reference
        // and clears that same vector.
        EXPECT_TRUE(phrases.empty()) << c.name;
    }
}

// The two loops together cover the kinds 0 to 14. merge_into counts its slot by this predicate, so
// moving a kind from one group to the other shifts where phrases land.
TEST(DictionaryCandidate, KindsAndPinning) {
    for (const std::int32_t kind : {0, 1, 8, 9, 10, 11, 13})
        EXPECT_TRUE(WordItem::is_dictionary_candidate(word("a", kind))) << kind;
    for (const std::int32_t kind : {2, 3, 4, 5, 6, 7, 12, 14})
        EXPECT_FALSE(WordItem::is_dictionary_candidate(word("a", kind))) << kind;
    // A positive place takes a word out of the dictionary candidates, while -1 counts as not
    // pinned.
    EXPECT_FALSE(WordItem::is_dictionary_candidate(word("a", CandidateKind::Word, 1)));
    EXPECT_TRUE(WordItem::is_dictionary_candidate(word("a", CandidateKind::Word, -1)));
}

}  // namespace
