/*
 * Checks deleting, adding and promoting entries against real dictionary files and the journal in
 * the user database. A test builds a small dictionary, calls an edit, then reads both databases
 * back, since a correct edit shows in the dictionary and in the journal alike. Refusals are
 * checked the same way: the call returns false and the stored rows stay as they were. The last
 * test goes a level lower and calls `raise_above_code` on a connection with the journal attached.
 */
#include "engine/userdict/entry_edits.h"

#include <gtest/gtest.h>

#include "engine/userdict/dictionary_attach.h"
#include "engine/userdict/user_database.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/user_database_fixture.h"

namespace {

using namespace user_dictionary;
using testsupport::query_rows;
using testsupport::query_value;
using Rows = std::vector<std::vector<std::string>>;

// The member initialiser of `english` reads `dir` while the fixture is being constructed, so `dir`
// must be ready in the base class before any `SetUp` runs.
class EntryEdits : public testsupport::UserDatabaseTest {
protected:
    std::string english = (dir / "english.db").string();
    // Rows come back in the order they were first inserted. An upsert that hits an existing row
    // keeps its rowid, so a changed entry keeps its place in this list.
    Rows journal() {
        return query_rows(user, "SELECT dictionary,key,value,operation,weight,display,user_inserted "
                                "FROM user_dictionary_operations ORDER BY rowid");
    }
};

// The entry is first journalled as a user insert, so the deletion meets an existing journal row
// and must turn it into a delete: weight 0, empty display, while user_inserted stays 1. The second
// deletion finds no dictionary row, returns false and leaves the journal alone.
TEST_F(EntryEdits, DeletingAPinyinEntryJournalsItOnce) {
    testsupport::build_main_dictionary(main, {{"ni'hao", "你好", 10}});
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::pinyin, "ni'hao", "你好", 10, ""));
    ASSERT_TRUE(delete_entry(main, user, DictionaryKind::pinyin, "ni'hao", "你好"));
    EXPECT_EQ(query_value(main, "SELECT count(*) FROM tbl_2_n"), "0");
    EXPECT_EQ(journal(), (Rows{{"pinyin", "ni'hao", "你好", "delete", "0", "", "1"}}));
    EXPECT_FALSE(delete_entry(main, user, DictionaryKind::pinyin, "ni'hao", "你好"));
    EXPECT_EQ(journal(), (Rows{{"pinyin", "ni'hao", "你好", "delete", "0", "", "1"}}));
}

TEST_F(EntryEdits, RefusedDeletions) {
    testsupport::build_main_dictionary(main, {{"ni", "你", 10}}, {}, {{"dz", "地址", 1}});
    EXPECT_FALSE(delete_entry(main, user, DictionaryKind::quick, "dz", "地址"));
    // An upper-case first letter maps to no pinyin table, so the key is refused although "ni"
    // exists.
    EXPECT_FALSE(delete_entry(main, user, DictionaryKind::pinyin, "Ni", "你"));
    EXPECT_FALSE(delete_entry(main, user, DictionaryKind::pinyin, "ni", ""));
    EXPECT_FALSE(delete_entry((dir / "missing.db").string(), user, DictionaryKind::wubi, "a", "b"));
    // A failed deletion must not leave an empty database file behind at the mistyped path.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
    EXPECT_EQ(query_value(main, "SELECT count(*) FROM quick_parases"), "1");
}

TEST_F(EntryEdits, EnglishWordsAreCheckedAndJournalled) {
    testsupport::build_english_dictionary(english, {});
    int ensured = 0;
    // Counts its calls and reports success, so the test can tell which words got as far as the
    // schema step.
    auto ensure = [&](const std::string&) { return ++ensured > 0; };
    ASSERT_TRUE(add_english_word(english, user, "Hello", 10, ensure));
    EXPECT_EQ(query_rows(english, "SELECT word,display,weight FROM english_words"), (Rows{{"hello", "Hello", "10"}}));
    EXPECT_EQ(journal(), (Rows{{"english", "hello", "Hello", "upsert", "10", "Hello", "1"}}));
    // The pair already exists, so the call succeeds, but the journal keeps its single row and the
    // new weight 50 is not recorded there.
    ASSERT_TRUE(add_english_word(english, user, "Hello", 50, ensure));
    EXPECT_EQ(journal().size(), 1u);
    EXPECT_FALSE(add_english_word(english, user, "hello-world", 10, ensure));
    EXPECT_FALSE(add_english_word(english, user, std::string(65, 'a'), 10, ensure));
    EXPECT_TRUE(add_english_word(english, user, std::string(64, 'a'), 0, ensure));
    // A failing schema step makes the call fail even for a pair that is already stored.
    EXPECT_FALSE(add_english_word(english, user, "Hello", 10, [](const std::string&) { return false; }));
    EXPECT_FALSE(add_english_word(english, user, "World", 10, {}))
        << "the word table is never taken as it is";
    EXPECT_EQ(query_value(english, "SELECT count(*) FROM english_words WHERE word='world'"), "0");
    // Three calls reached the callback: "Hello" twice and the 64-letter word. The hyphenated word
    // and the 65-letter one were refused before it.
    EXPECT_EQ(ensured, 3);

    ASSERT_TRUE(delete_english_entry(english, user, "hello", "Hello"));
    EXPECT_EQ(query_value(english, "SELECT count(*) FROM english_words WHERE word='hello'"), "0");
}

TEST_F(EntryEdits, WubiPromotionRaisesAboveTheCodeAndCaps) {
    testsupport::build_main_dictionary(main, {}, {{"aaaa", "工", 500}, {"aaaa", "式", 100}, {"bbbb", "子", 100000000},
                                                 {"bbbb", "了", 3}});
    // The highest weight of "aaaa" is 500, so the promoted entry gets 501.
    ASSERT_TRUE(promote_wubi_word(main, user, "aaaa", "式"));
    EXPECT_EQ(query_value(main, "SELECT weight FROM wubi86 WHERE value='式'"), "501");
    // The highest weight of "bbbb" already sits at the cap, so 100000001 is clamped to 100000000
    // and the two entries tie.
    ASSERT_TRUE(promote_wubi_word(main, user, "bbbb", "了"));
    EXPECT_EQ(query_value(main, "SELECT weight FROM wubi86 WHERE value='了'"), "100000000");
    EXPECT_FALSE(promote_wubi_word(main, user, "aaaa", "无"));
    // Two rows for three calls: the promotion of a missing entry journals nothing.
    EXPECT_EQ(journal(), (Rows{{"wubi", "aaaa", "式", "upsert", "501", "", "0"},
                               {"wubi", "bbbb", "了", "upsert", "100000000", "", "0"}}));
}

TEST_F(EntryEdits, CodesAreRaisedOnlyInTheTableOfTheirKind) {
    testsupport::build_main_dictionary(main, {{"ni", "你", 10}}, {{"aaaa", "工", 5}}, {{"dz", "地址", 1}});
    // Opened first so that there is a user database for the next line to attach.
    ASSERT_TRUE(open_user_database(user));
    const auto db = open_with_attached_journal(main, user);
    ASSERT_TRUE(db);
    struct Case {
        const char* table;
        DictionaryKind kind;
        const char* code;
        const char* text;
        bool raised;
    };
    // The last five cases pair a table with the wrong kind, the wrong syllable count ("ni" has one
    // syllable, so it belongs in tbl_1_n), the English kind, or text that is no table name.
    const Case cases[] = {
        {"tbl_1_n", DictionaryKind::pinyin, "ni", "你", true},
        {"wubi86", DictionaryKind::wubi, "aaaa", "工", true},
        {"quick_parases", DictionaryKind::quick, "dz", "地址", true},
        {"tbl_1_n", DictionaryKind::wubi, "ni", "你", false},
        {"wubi86", DictionaryKind::pinyin, "aaaa", "工", false},
        {"tbl_2_n", DictionaryKind::pinyin, "ni", "你", false},
        {"english_words", DictionaryKind::english, "ni", "你", false},
        {"tbl_1_n; DROP TABLE wubi86", DictionaryKind::pinyin, "ni", "你", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raise_above_code(db.get(), c.table, c.kind, c.code, c.text), c.raised) << c.table;
    // Raised once, from 5 to 6, by the one matching case. The query also shows that the table
    // outlived the case whose name carries a DROP statement.
    EXPECT_EQ(query_value(main, "SELECT weight FROM wubi86"), "6");
}

}  // namespace
