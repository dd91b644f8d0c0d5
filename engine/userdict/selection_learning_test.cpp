/*
 * Checks how picking a candidate changes dictionary weights, the selection counter and the journal
 * of operations. The first two tests cover the position and key calculations; the others build
 * small dictionaries in temporary databases, record a pick and read the tables back with SQL.
 * Picks below the trigger count raise a counter in the user database, and the pick that reaches it
 * may rewrite weights and add a journal row. The shown candidates are passed separately from the
 * stored rows, so a test can also make the two disagree.
 */
#include "engine/userdict/selection_learning.h"

#include <gtest/gtest.h>

#include "engine/userdict/fixed_positions.h"
#include "engine/userdict/user_database.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/user_database_fixture.h"

namespace {

using namespace user_dictionary;
using testsupport::query_rows;
using testsupport::query_value;
using Rows = std::vector<std::vector<std::string>>;
using config::LearningMode;

// Positions count from zero. With promote, 6 goes to 4, 3 to 2 and 1 to 0; halve takes 7 to 3, an
// integer division by two. Linear subtracts the step and stops at 0, so 1 with step 2 gives 0,
// while a step of 0 still moves 5 up to 4. Setting force gives 0 even in promote mode.
TEST(LearningTarget, ModesMoveToTheirPositions) {
    using M = config::LearningMode;
    const struct {
        std::size_t index;
        M mode;
        std::int64_t step;
        bool force;
        std::size_t target;
    } cases[] = {
        {6, M::promote, 1, false, 4}, {3, M::promote, 1, false, 2}, {1, M::promote, 1, false, 0},
        {7, M::halve, 1, false, 3},   {1, M::halve, 1, false, 0},   {1, M::linear, 2, false, 0},
        {5, M::linear, 2, false, 3},  {5, M::linear, 0, false, 4},  {9, M::pin, 1, false, 0},
        {9, M::promote, 1, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(learning_target_position(c.index, c.mode, c.step, c.force), c.target)
            << static_cast<int>(c.mode) << " " << c.index;
}

// An item that carries its own reading keeps it, whatever the context says. With an empty reading
// the key is cut from the front of the context, one syllable per character: two characters against
// ni'hao'ma give ni'hao, and three give the whole context.
TEST(LearningKey, ComesFromTheReadingOrTheContext) {
    EXPECT_EQ(candidate_learning_key(schemes::WordItem("nh", "你好", 1, 0, "ni'hao"), "x'y"), "ni'hao");
    EXPECT_EQ(candidate_learning_key(schemes::WordItem("nhm", "你好", 1, 0, ""), "ni'hao'ma"), "ni'hao");
    EXPECT_EQ(candidate_learning_key(schemes::WordItem("nhm", "你好吗", 1, 0, ""), "ni'hao'ma"), "ni'hao'ma");
    EXPECT_EQ(candidate_learning_key(schemes::WordItem("ni", "你", 1, 0, ""), "ni"), "ni");
}

class Learning : public testsupport::UserDatabaseTest {
protected:
    void build(const std::vector<testsupport::PinyinRow>& rows) { testsupport::build_main_dictionary(main, rows); }
    // Each row's key serves as both code and reading, so the learning key does not depend on the
    // context. The row order becomes the shown order.
    static std::vector<schemes::WordItem> list(const std::vector<testsupport::PinyinRow>& rows) {
        std::vector<schemes::WordItem> out;
        for (const auto& r : rows) out.emplace_back(r.key, r.value, r.weight, 0, r.key);
        return out;
    }
    // The value is pasted into the SQL text, so it must not contain a single quote.
    std::string weight_of(const std::string& value) {
        return query_value(main, "SELECT weight FROM tbl_2_n WHERE value='" + value + "'");
    }
    std::string counter() {
        return query_value(user, "SELECT selection_count FROM candidate_selection_state");
    }
    // Records one pick in the fixed context ni'hao with a linear step of 1. The return value is
    // true for every outcome except failed, so a pick that was merely counted also passes; changed
    // tells whether weights were written.
    bool pick(const std::vector<schemes::WordItem>& candidates, const std::string& value, LearningMode mode,
              std::int64_t threshold, bool* changed = nullptr) {
        const LearningOutcome outcome = record_candidate_selection(
            main, user, {.context_key = "ni'hao", .candidates = candidates, .entry_key = "ni'hao", .value = value},
            {mode, threshold, 1}, DictionaryKind::pinyin);
        if (changed) *changed = outcome == LearningOutcome::weights_written;
        return outcome != LearningOutcome::failed;
    }
};

TEST_F(Learning, ThirdPickOfTriggerCountThreeMovesTheCandidate) {
    const std::vector<testsupport::PinyinRow> rows = {
        {"ni'hao", "你好", 5000}, {"ni'hao", "拟好", 3000}, {"ni'hao", "泥豪", 2000}};
    build(rows);
    const auto candidates = list(rows);
    // Starts as true so that the first check for false proves that the pick set it.
    bool changed = true;
    ASSERT_TRUE(pick(candidates, "泥豪", LearningMode::promote, 3, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(counter(), "1");
    ASSERT_TRUE(pick(candidates, "泥豪", LearningMode::promote, 3, &changed));
    EXPECT_EQ(counter(), "2");
    EXPECT_EQ(weight_of("泥豪"), "2000");
    ASSERT_TRUE(pick(candidates, "泥豪", LearningMode::promote, 3, &changed));
    EXPECT_TRUE(changed);
    // Reaching the trigger count deletes the row instead of storing 3, so the next round starts
    // from nothing.
    EXPECT_EQ(counter(), "<none>");
    EXPECT_EQ(weight_of("泥豪"), "4000");  // halfway between its new neighbours
    // The journal holds the resulting weight, not the old one or the difference, and the two
    // earlier picks left no rows.
    EXPECT_EQ(query_rows(user, "SELECT dictionary,key,value,weight FROM user_dictionary_operations"),
              (Rows{{"pinyin", "ni'hao", "泥豪", "4000"}}));
}

TEST_F(Learning, DisabledWritesNothing) {
    const std::vector<testsupport::PinyinRow> rows = {{"ni'hao", "你好", 5000}, {"ni'hao", "泥豪", 2000}};
    build(rows);
    bool changed = true;
    // A trigger count of 1 would act on this very pick in another mode, so the unchanged tables
    // show that disabled stops before counting. It still counts as success.
    EXPECT_TRUE(pick(list(rows), "泥豪", LearningMode::disabled, 1, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(counter(), "<none>");
    EXPECT_EQ(weight_of("泥豪"), "2000");
    EXPECT_EQ(query_value(user, "SELECT count(*) FROM user_dictionary_operations"), "0");
}

TEST_F(Learning, FixedEntryIsNeverReweighted) {
    const std::vector<testsupport::PinyinRow> rows = {{"ni'hao", "你好", 5000}, {"ni'hao", "泥豪", 2000}};
    build(rows);
    ASSERT_TRUE(set_fixed_candidate_position(user, "ni'hao", "ni'hao", "泥豪", 3));
    // The entry has a fixed position, so the pick that would reach the trigger count is reported
    // as failed and the weight stays.
    EXPECT_FALSE(pick(list(rows), "泥豪", LearningMode::promote, 1));
    EXPECT_EQ(weight_of("泥豪"), "2000");
}

TEST_F(Learning, MissingValueAtThresholdKeepsTheCounter) {
    const std::vector<testsupport::PinyinRow> rows = {{"ni'hao", "你好", 5000}, {"ni'hao", "泥豪", 2000}};
    build(rows);
    ASSERT_TRUE(pick(list(rows), "不在", LearningMode::promote, 2));
    EXPECT_EQ(counter(), "1");
    // This pick would reach the count of 2, but the value is not in the candidate list. The
    // failure leaves the stored 1 in place rather than deleting it, so counting and reweighting
    // succeed or fail together.
    EXPECT_FALSE(pick(list(rows), "不在", LearningMode::promote, 2));
    EXPECT_EQ(counter(), "1");
}

TEST_F(Learning, EntryMissingFromTheDictionaryIsNotReportedAsLearned) {
    build({{"ni'hao", "你好", 5000}});
    // The second candidate is shown but has no row in the dictionary table, so there is no weight
    // to update. The pick must fail without a journal row, or the journal would describe a change
    // that did not happen.
    auto candidates = list({{"ni'hao", "你好", 5000}, {"ni'hao", "幽灵", 100}});
    bool changed = true;
    EXPECT_FALSE(pick(candidates, "幽灵", LearningMode::promote, 1, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(query_value(user, "SELECT count(*) FROM user_dictionary_operations"), "0");
}

TEST_F(Learning, AlreadyFirstOnlyClearsTheCounter) {
    const std::vector<testsupport::PinyinRow> rows = {{"ni'hao", "你好", 5000}, {"ni'hao", "泥豪", 2000}};
    build(rows);
    ASSERT_TRUE(pick(list(rows), "你好", LearningMode::promote, 2));
    EXPECT_EQ(counter(), "1");
    bool changed = true;
    // The first candidate has nowhere to go: the trigger count is reached and the counter removed,
    // yet the outcome is not weights_written and 5000 stays.
    ASSERT_TRUE(pick(list(rows), "你好", LearningMode::promote, 2, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(counter(), "<none>");
    EXPECT_EQ(weight_of("你好"), "5000");
}

TEST_F(Learning, PlacementCases) {
    // With four rows the pick moves from index 3 to 2, with three from 2 to 1. In the first case C
    // drops to 2000 and D gets 2500, halfway to B's 3000. In the second there is no integer
    // between 3001 and 3000, so D takes 3001 + 1 and passes B. In the third 3002 is taken by A, so
    // D goes on to 3003. In the last A keeps its weight, while C lands 500 above B's new 99999000.
    const struct {
        const char* name;
        std::vector<testsupport::PinyinRow> rows;  // sorted by weight; the last is picked
        Rows expected;                             // value, weight after learning, heaviest first
    } cases[] = {
        {"no room between equal neighbours: block rewrite 1000 apart",
         {{"ni'hao", "A", 5000}, {"ni'hao", "B", 3000}, {"ni'hao", "C", 3000}, {"ni'hao", "D", 1000}},
         {{"A", "5000"}, {"B", "3000"}, {"D", "2500"}, {"C", "2000"}}},
        {"adjacent weights: lands just above the candidate before the target",
         {{"ni'hao", "A", 5000}, {"ni'hao", "B", 3001}, {"ni'hao", "C", 3000}, {"ni'hao", "D", 10}},
         {{"A", "5000"}, {"D", "3002"}, {"B", "3001"}, {"C", "3000"}}},
        {"adjacent weights with a collision above",
         {{"ni'hao", "A", 3002}, {"ni'hao", "B", 3001}, {"ni'hao", "C", 3000}, {"ni'hao", "D", 10}},
         {{"D", "3003"}, {"A", "3002"}, {"B", "3001"}, {"C", "3000"}}},
        {"huge weights are rewritten under the cap",
         {{"ni'hao", "A", 900000000}, {"ni'hao", "B", 800000000}, {"ni'hao", "C", 700000000}},
         {{"A", "900000000"}, {"C", "99999500"}, {"B", "99999000"}}},
    };
    for (const auto& c : cases) {
        // Each case gets its own main dictionary, because the rows of an earlier case would
        // disturb the order. The user database is shared, which works as a trigger count of 1
        // leaves no counter behind.
        testsupport::TempDir here;
        main = (here / "orvel.db").string();
        build(c.rows);
        ASSERT_TRUE(pick(list(c.rows), c.rows.back().value, LearningMode::promote, 1)) << c.name;
        EXPECT_EQ(query_rows(main, "SELECT value, weight FROM tbl_2_n ORDER BY weight DESC"), c.expected) << c.name;
    }
}

TEST_F(Learning, PinMovesToTheTopAtOnce) {
    const std::vector<testsupport::PinyinRow> rows = {
        {"ni'hao", "你好", 5000}, {"ni'hao", "拟好", 3000}, {"ni'hao", "泥豪", 2000}};
    build(rows);
    const auto shown = list(rows);
    // With force set, one call takes the last row to the top. Its weight becomes 5500, the former
    // leader's 5000 plus 500.
    const CandidateSelection pin{
        .context_key = "ni'hao", .candidates = shown, .entry_key = "ni'hao", .value = "泥豪", .force = true};
    ASSERT_EQ(record_candidate_selection(main, user, pin, config::pin_policy, DictionaryKind::pinyin),
              LearningOutcome::weights_written);
    EXPECT_EQ(weight_of("泥豪"), "5500");
}

TEST_F(Learning, WubiEntriesLearnInWubi86) {
    testsupport::build_main_dictionary(main, {}, {{"aaaa", "工", 500}, {"aaaa", "式", 100}});
    const std::vector<schemes::WordItem> candidates = {schemes::WordItem("aaaa", "工", 500, 0, ""), schemes::WordItem("aaaa", "式", 100, 0, "")};
    ASSERT_NE(record_candidate_selection(
                  main, user, {.context_key = "aaaa", .candidates = candidates, .entry_key = "aaaa", .value = "式"},
                  {LearningMode::promote, 1, 1}, DictionaryKind::wubi),
              LearningOutcome::failed);
    // The same gap of 500 above the leader applies in this table: 500 + 500 gives 1000.
    EXPECT_EQ(query_value(main, "SELECT weight FROM wubi86 WHERE value='式'"), "1000");
    EXPECT_EQ(query_value(user, "SELECT dictionary FROM user_dictionary_operations"), "wubi");
}

TEST_F(Learning, EnglishPicks) {
    const auto english = (dir / "english.db").string();
    testsupport::build_english_dictionary(english, {{"hello", "Hello", 30}, {"help", "help", 20}, {"helm", "helm", 10}});
    // The second item is not an English word and outweighs the others with 99. It has no row in
    // the English table, and its weight must not influence the result.
    const std::vector<schemes::WordItem> candidates = {schemes::WordItem("hello", "Hello", 30, 4, ""), schemes::WordItem("x", "不", 99, 0, ""),
                                              schemes::WordItem("help", "help", 20, 4, ""), schemes::WordItem("helm", "helm", 10, 4, "")};
    // At the head: committed, counter kept.
    const config::LearningPolicy promote{LearningMode::promote, 1, 1};
    auto english_pick = [&](const std::string& word, const std::string& display) {
        return record_english_selection(
            english, user,
            {.context_key = "english:hel", .candidates = candidates, .entry_key = word, .value = display}, promote);
    };
    ASSERT_NE(english_pick("hello", "Hello"), LearningOutcome::failed);
    EXPECT_EQ(counter(), "1");
    EXPECT_EQ(english_pick("helm", "helm"), LearningOutcome::weights_written);
    // One more than the leading English weight of 30, not a value derived from the 99 in the list.
    EXPECT_EQ(query_value(english, "SELECT weight FROM english_words WHERE word='helm'"), "31");
    EXPECT_EQ(query_value(user, "SELECT display FROM user_dictionary_operations WHERE dictionary='english'"), "helm");
}

TEST_F(Learning, CountingUsesTheThresholdAndDeletesOnReaching) {
    ConnectionGuard guard(open_user_database(user));
    bool reached = true;
    // The counter row is built from the arguments: the scope and code join into the context key,
    // the event name becomes the entry key and the code is the value. Different events for one
    // code are therefore counted apart.
    ASSERT_TRUE(count_learning_selection(guard.get(), "", "quick_phrase:", "abc", "promote", 2, reached));
    EXPECT_FALSE(reached);
    EXPECT_EQ(query_rows(user, "SELECT context_key,entry_key,value,selection_count FROM candidate_selection_state"),
              (Rows{{"quick_phrase:abc", "promote", "abc", "1"}}));
    ASSERT_TRUE(count_learning_selection(guard.get(), "", "quick_phrase:", "abc", "promote", 2, reached));
    EXPECT_TRUE(reached);
    EXPECT_EQ(counter(), "<none>");
    // An unknown schema prefix is refused, and the call returns false.
    EXPECT_FALSE(count_learning_selection(guard.get(), "main;", "q:", "abc", "promote", 2, reached));
}

}  // namespace
