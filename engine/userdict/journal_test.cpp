/*
 * Checks the writers and readers of the user journal, and the rules that map a pinyin key to its
 * table. A writer is called on a fresh user database and the table is then read back directly, so
 * the tests pin the stored rows as well as the return values. Calls for the same dictionary, key
 * and value meet in a single row, which makes the order of calls matter: a later one changes the
 * flags and weight left by an earlier one.
 */
#include "engine/userdict/journal.h"

#include <gtest/gtest.h>

#include "engine/userdict/user_database.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/user_database_fixture.h"

namespace {

using namespace user_dictionary;
using testsupport::query_rows;
using testsupport::query_value;
using Rows = std::vector<std::vector<std::string>>;

// The name is built from the syllable count and the first letter of the key. Counts 1 to 7 have
// tables of their own; from eight on they share "others", so seven times xi gives tbl_7_x and
// eight times gives tbl_others_x. The syllables are not looked up: b and c pass. An empty syllable
// or a first character outside a to z gives an empty name.
TEST(PinyinTables, NamesFollowCountAndFirstLetter) {
    const struct {
        std::string key;
        std::string table;
    } cases[] = {
        {"ni'hao", "tbl_2_n"},
        {"a", "tbl_1_a"},
        {"xi'xi'xi'xi'xi'xi'xi", "tbl_7_x"},
        {"xi'xi'xi'xi'xi'xi'xi'xi", "tbl_others_x"},
        {"zhong'a'b'c'd'e'f'g", "tbl_others_z"},
        {"zi'a'b'c'd'e'f'g'h'i", "tbl_others_z"},
        {"Ni'hao", ""},
        {"ni''hao", ""},
        {"'ni", ""},
        {"ni'", ""},
        {"", ""},
        {"1'a", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pinyin_table_for_key(c.key), c.table) << c.key;
    EXPECT_EQ(pinyin_table_name(0, 'a'), "");
    EXPECT_EQ(syllable_initials(split_key_syllables("ni'hao")), "nh");
    // One empty syllable makes the whole key invalid: the result is empty, not the two good parts.
    EXPECT_TRUE(split_key_syllables("a''b").empty());
}

class Journal : public testsupport::UserDatabaseTest {
protected:
    // Rowid order is the order of insertion. Comparing the full table also shows that a merge left
    // no second row behind.
    Rows rows() {
        return query_rows(user,
                          "SELECT dictionary,key,value,operation,weight,display,user_inserted,weight_edited "
                          "FROM user_dictionary_operations ORDER BY rowid");
    }
};

// Follows one entry through all writers. user_inserted, once set, survives the weight edit, the
// learned weight and even the delete. weight_edited is set by the edit and cleared by the next
// learned weight. A delete keeps the row but sets its weight to 0.
TEST_F(Journal, MergeRulesKeepOneRowPerEntry) {
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::pinyin, "ni'hao", "你好", 10, ""));
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::pinyin, "ni'hao", "你好", 20, ""));
    EXPECT_EQ(rows(), (Rows{{"pinyin", "ni'hao", "你好", "upsert", "20", "", "1", "0"}}));

    ASSERT_TRUE(journal_weight_edit(user, DictionaryKind::pinyin, "ni'hao", "你好", 30, ""));
    EXPECT_EQ(rows(), (Rows{{"pinyin", "ni'hao", "你好", "upsert", "30", "", "1", "1"}}));
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni'hao", "你好", 40, ""));
    EXPECT_EQ(rows(), (Rows{{"pinyin", "ni'hao", "你好", "upsert", "40", "", "1", "0"}}));
    ASSERT_TRUE(journal_delete(user, DictionaryKind::pinyin, "ni'hao", "你好"));
    EXPECT_EQ(rows(), (Rows{{"pinyin", "ni'hao", "你好", "delete", "0", "", "1", "0"}}));
    EXPECT_TRUE(is_user_inserted(user, DictionaryKind::pinyin, "ni'hao", "你好"));
}

// Deleting an entry the journal does not know still leaves a row, since replay must remove it from
// the dictionary. That row has user_inserted 0 and is no user entry until the insert turns it into
// an upsert. Values are compared with case, so HELLO does not match Hello.
TEST_F(Journal, DeleteOfUnknownEntryThenInsert) {
    ASSERT_TRUE(journal_delete(user, DictionaryKind::english, "hello", "Hello"));
    EXPECT_EQ(rows(), (Rows{{"english", "hello", "Hello", "delete", "0", "", "0", "0"}}));
    EXPECT_FALSE(has_user_entry(user, DictionaryKind::english, "hello"));
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::english, "hello", "Hello", 10, "Hello"));
    EXPECT_EQ(rows(), (Rows{{"english", "hello", "Hello", "upsert", "10", "Hello", "1", "0"}}));
    EXPECT_TRUE(has_user_entry(user, DictionaryKind::english, "hello"));
    EXPECT_FALSE(has_user_entry(user, DictionaryKind::pinyin, "hello"));
    EXPECT_FALSE(is_user_inserted(user, DictionaryKind::english, "hello", "HELLO"));
}

// The writers journal what they are given, as replay will meet it: a kind without a name
// under "", a key without a pinyin table, empty texts. Replay decides what can apply.
TEST_F(Journal, WritersJournalRowsReplayCannotApply) {
    const struct {
        DictionaryKind kind;
        std::string dictionary;
        std::string key;
        std::string value;
    } cases[] = {
        {static_cast<DictionaryKind>(9), "", "k", "v"},
        {DictionaryKind::pinyin, "pinyin", "Ni'hao", "你好"},
        {DictionaryKind::pinyin, "pinyin", "ni", ""},
        {DictionaryKind::wubi, "wubi", "", "工"},
    };
    app::sqlite::Connection db = open_user_database(user);
    // One prepared statement serves all cases, so bind_learned_upsert must leave it ready for the
    // next call. It is declared after db and therefore destroyed before the connection.
    const auto upsert = prepare_learned_upsert(db.get());
    for (const auto& c : cases) {
        EXPECT_TRUE(journal_learned_weight(user, c.kind, c.key, c.value, 1, "")) << c.key;
        EXPECT_TRUE(journal_user_insert(user, c.kind, c.key, c.value, 2, "")) << c.key;
        EXPECT_TRUE(bind_learned_upsert(upsert, c.kind, c.key, c.value, 3, "")) << c.key;
        // The row shows all three writes merged: weight 3 comes from the last one and
        // user_inserted 1 from the second. The query selects by value because a key such as Ni'hao
        // would need its quote escaped.
        EXPECT_EQ(query_rows(user, "SELECT operation,weight,user_inserted FROM user_dictionary_operations WHERE "
                                   "dictionary='" + c.dictionary + "' AND value='" + c.value + "'"),
                  (Rows{{"upsert", "3", "1"}}))
            << c.key;
        EXPECT_TRUE(journal_delete(user, c.kind, c.key, c.value)) << c.key;
    }
    // One per case: each delete replaced the upsert row of its entry.
    EXPECT_EQ(query_value(user, "SELECT count(*) FROM user_dictionary_operations WHERE operation='delete'"), "4");
}

// A pinyin row is purged if it is learned and has weight 0 or kana in its value, half-width kana
// included. カ stays because the user inserted it, and the wubi row stays in spite of its weight 0.
TEST_F(Journal, PurgeDropsOnlyInvalidLearnedPinyinRows) {
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "a", "zero", 0, ""));
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "a", "あ", 5, ""));
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "a", "ｱ half", 5, ""));
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "a", "啊", 5, ""));
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::pinyin, "a", "カ", 5, ""));
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::wubi, "a", "zero", 0, ""));
    ASSERT_TRUE(purge_invalid_pinyin_operations(user));
    EXPECT_EQ(query_rows(user, "SELECT dictionary,value FROM user_dictionary_operations ORDER BY rowid"),
              (Rows{{"pinyin", "啊"}, {"pinyin", "カ"}, {"wubi", "zero"}}));
}

// The weight is not passed in but read from the table that the key leads to, here 777 from
// tbl_2_n. If the value, the table or the file is missing, the call returns false.
TEST_F(Journal, PinyinWeightIsReadFromItsTable) {
    testsupport::build_main_dictionary(main, {{"ni'hao", "你好", 777}});
    EXPECT_TRUE(journal_pinyin_weight(main, "ni'hao", "你好", user));
    EXPECT_EQ(query_value(user, "SELECT weight FROM user_dictionary_operations"), "777");
    EXPECT_FALSE(journal_pinyin_weight(main, "ni'hao", "泥好", user));
    EXPECT_FALSE(journal_pinyin_weight(main, "Ni'hao", "你好", user));
    EXPECT_FALSE(journal_pinyin_weight((dir / "missing.db").string(), "ni'hao", "你好", user));
    // SQLite creates a missing file by default; reading a weight must not leave an empty
    // dictionary behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

// Failures come back as false, without an exception. For has_user_entry this looks the same as an
// entry that is not there.
TEST_F(Journal, UnavailableDatabaseReportsFailure) {
    const std::string nowhere = (dir / "no" / "such" / "folder" / "u.db").string();
    EXPECT_FALSE(journal_user_insert(nowhere, DictionaryKind::pinyin, "a", "b", 1, ""));
    EXPECT_FALSE(has_user_entry(nowhere, DictionaryKind::pinyin, "a"));
    EXPECT_FALSE(purge_invalid_pinyin_operations(nowhere));
}

}  // namespace
