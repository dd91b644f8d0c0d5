/*
 * Runs replay_journal with a user journal against a dictionary copy and checks which rows reach
 * the copy, which are skipped or reported, and which failures stop it. Tests fill the journal
 * through its writers or by raw SQL, call replay, then read back both the counters and the tables.
 * Journal and copy are separate files, so a journalled change shows in the copy only after a
 * replay. A manifest beside the copy carries a checksum; when it differs from the one kept in the
 * user database, learned weights are first compared with those of the dictionary.
 */
#include "engine/userdict/journal_replay.h"

#include <gtest/gtest.h>

#include "app/json.h"
#include "engine/userdict/user_database.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/user_database_fixture.h"

namespace {

using namespace user_dictionary;
using testsupport::query_rows;
using testsupport::query_value;
using Rows = std::vector<std::vector<std::string>>;

// A text as an SQL string literal.
std::string literal(const std::string& text) {
    // Doubles each quote, as SQL requires: ni'hao becomes 'ni''hao'. Pinyin keys use the
    // apostrophe as separator, so an unquoted key would end the literal early.
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Passed to replay_journal as the step that prepares the English file. The true lets the replay go
// on; a callback that returns false ends it with "cannot migrate English dictionary database".
bool create_english_table(const std::string& path) {
    testsupport::build_english_dictionary(path, {});
    return true;
}

// A journal in orvel_user.db and a target copy (orvel.db, english.db) in a folder of its own.
class Replay : public testsupport::UserDatabaseTest {
protected:
    // The folder has to exist first, since SQLite creates files but not folders. Tests rely on
    // these starting weights: ni 100, ni'hao 800, hao 50, ggg 10 and the English word hello 5.
    void SetUp() override {
        std::filesystem::create_directories(copy.parent_path());
        testsupport::build_main_dictionary(copy, {{"ni", "你", 100}, {"ni'hao", "你好", 800}, {"hao", "好", 50}},
                                           {{"ggg", "王", 10}});
        testsupport::build_english_dictionary(english, {{"hello", "Hello", 5}});
        // Opening once gives the user database its tables. Some tests insert by plain SQL before
        // any journal writer has run, and those inserts need user_dictionary_operations to be
        // there.
        ASSERT_TRUE(open_user_database(user));
    }

    // Rows written as an older program may have written them, past the journal writers' checks.
    void journal_raw(const std::string& dictionary, const std::string& key, const std::string& value,
                     const std::string& operation, std::int64_t weight, bool user_inserted = false,
                     const std::string& display = "") {
        // Columns not named here, such as weight_edited, take their defaults. Texts go through
        // literal() because keys like ni'hao contain quotes.
        testsupport::execute_sql(user, "INSERT INTO user_dictionary_operations(dictionary,key,value,operation,weight,"
                                       "display,user_inserted) VALUES(" +
                                           literal(dictionary) + "," + literal(key) + "," + literal(value) + "," +
                                           literal(operation) + "," + std::to_string(weight) + "," + literal(display) +
                                           "," + (user_inserted ? "1" : "0") + ")");
    }

    // The manifest must lie in the same folder as the copy: replay is given no manifest path and
    // finds it from the path of the target database.
    void write_manifest(const std::string& text) {
        testsupport::write_file(copy.parent_path() / dictionary_manifest_name, text);
    }

    // Each call opens the files anew by path, so a test may change the journal, copy or manifest
    // between two calls and the next replay sees it.
    ReplayResult replay() { return replay_journal(user, copy.string(), english.string(), create_english_table); }

    std::string weight_of(const std::string& table, const std::string& key, const std::string& value) {
        return query_value(copy, "SELECT weight FROM " + table + " WHERE key=" + literal(key) + " AND value=" +
                                      literal(value));
    }

    // Built from dir, a member of the base class, which is initialised before the members of this
    // class.
    std::filesystem::path copy = dir / "dictionaries" / "v1" / "orvel.db";
    std::filesystem::path english = dir / "dictionaries" / "v1" / "english.db";
};

// Ten journal rows over four dictionaries, with inserts, learned weights and deletes mixed. The
// delete of xxxx finds no such entry in the copy and still counts as applied, which is why the
// total is 10 and nothing is skipped.
TEST_F(Replay, AppliesEveryDictionaryInJournalOrder) {
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::pinyin, "ni'men", "你们", 300, ""));
    ASSERT_TRUE(journal_delete(user, DictionaryKind::pinyin, "hao", "好"));
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni", "你", 400, ""));
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::wubi, "ggg", "王", 99, ""));
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::wubi, "aaaa", "工", 7, ""));
    ASSERT_TRUE(journal_delete(user, DictionaryKind::wubi, "xxxx", "无"));
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::quick, "yx", "邮箱", 3, ""));
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::english, "world", "World", 20, "World"));
    journal_raw("english", "hello", "Hello", "delete", 0);
    journal_raw("english", "corvane", "Corvane", "upsert", 9);  // empty display: the value stands in

    const ReplayResult result = replay();
    EXPECT_TRUE(result.succeeded()) << result.message;
    EXPECT_EQ(result.applied, 10);
    EXPECT_EQ(result.skipped, 0);
    // The key alone selects the table: ni'men has two syllables and starts with n, so it goes to
    // tbl_2_n. Its jp column is filled with the initials, nm.
    EXPECT_EQ(query_rows(copy, "SELECT key,jp,value,weight FROM tbl_2_n ORDER BY key"),
              (Rows{{"ni'hao", "nh", "你好", "800"}, {"ni'men", "nm", "你们", "300"}}));
    EXPECT_EQ(weight_of("tbl_1_n", "ni", "你"), "400");
    EXPECT_EQ(weight_of("tbl_1_h", "hao", "好"), "<none>");
    EXPECT_EQ(query_rows(copy, "SELECT key,value,weight FROM wubi86 ORDER BY key"),
              (Rows{{"aaaa", "工", "7"}, {"ggg", "王", "99"}}));
    EXPECT_EQ(query_rows(copy, "SELECT key,value,weight FROM quick_parases"), (Rows{{"yx", "邮箱", "3"}}));
    EXPECT_EQ(query_rows(english, "SELECT word,display,weight FROM english_words ORDER BY word"),
              (Rows{{"corvane", "Corvane", "9"}, {"world", "World", "20"}}));

    // The appliers are idempotent: a second replay of the same copy changes nothing.
    EXPECT_TRUE(replay().succeeded());
    // A repeated insert of ni'men must overwrite its row instead of adding another; a third row
    // here would mean a duplicate.
    EXPECT_EQ(query_value(copy, "SELECT count(*) FROM tbl_2_n"), "2");
}

// A learned pinyin row is dropped when its weight is 0 or its value holds kana. The ハ row passes
// because user_inserted is set: what the user entered is not filtered. These skips are expected,
// so they raise the skipped count but do not appear in rejected.
TEST_F(Replay, SkipsInvalidLearnedPinyinRows) {
    journal_raw("pinyin", "ni", "零", "upsert", 0);
    journal_raw("pinyin", "ni", "ニ", "upsert", 5);
    journal_raw("pinyin", "hao", "ハ", "upsert", 5, true);
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni", "你", 120, ""));
    const ReplayResult result = replay();
    EXPECT_TRUE(result.succeeded()) << result.message;
    EXPECT_EQ(result.skipped, 2);
    EXPECT_EQ(result.applied, 2);
    EXPECT_TRUE(result.rejected.empty());
    EXPECT_EQ(weight_of("tbl_1_n", "ni", "ニ"), "<none>");
    EXPECT_EQ(weight_of("tbl_1_h", "hao", "ハ"), "5");
    EXPECT_EQ(weight_of("tbl_1_n", "ni", "你"), "120");
}

// Counted as failed, one row that can never apply would roll back this replay and every later
// one; it is skipped and reported, and the rest of the journal is applied. Empty texts of a
// dictionary whose table takes them are applied as written.
TEST_F(Replay, RowsThatCanNeverApplyAreSkippedAndReported) {
    // Table names exist only for keys that start with a lower-case letter and have no empty
    // syllable, so neither Ni'hao nor ni''hao below leads to a table.
    journal_raw("pinyin", "Ni'hao", "你好", "upsert", 5);
    // Kind 9 has no name, so the writer stores the row under an empty dictionary name, which
    // replay reports as unknown.
    ASSERT_TRUE(journal_user_insert(user, static_cast<DictionaryKind>(9), "k", "v", 1, ""));
    journal_raw("pinyin", "ni''hao", "你好", "upsert", 5);
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::wubi, "", "工", 5, ""));
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::pinyin, "zhe'ge", "这个", 60, ""));  // no tbl_2_z in the copy
    // The copy has no tbl_1_z yet. This one is made with a CHECK so that the failure comes from
    // writing the row, not from looking up its table.
    testsupport::execute_sql(copy, "CREATE TABLE tbl_1_z(key TEXT NOT NULL, jp TEXT NOT NULL, value TEXT NOT NULL, "
                                   "weight INTEGER NOT NULL CHECK(weight < 1000))");
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::pinyin, "zhe", "这", 5000, ""));  // breaks the CHECK
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni", "你", 222, ""));

    // The second round must give the same counts: rejected rows stay in the journal and are met
    // again at each replay. Of the seven rows, five are rejected; the wubi row with an empty key
    // and the learned weight 222 are applied.
    for (int replays = 0; replays < 2; ++replays) {
        const ReplayResult result = replay();
        EXPECT_TRUE(result.succeeded()) << result.message;
        EXPECT_EQ(result.failed, 0);
        EXPECT_EQ(result.skipped, 5);
        EXPECT_EQ(result.applied, 2);
        // Rejections come in journal order, so the indexes below follow the inserts above: Ni'hao,
        // kind 9, ni''hao, zhe'ge, zhe. The ASSERT stops the test before an index could run past
        // the end.
        ASSERT_EQ(result.rejected.size(), 5u);
        EXPECT_EQ(result.rejected[0].key, "Ni'hao");
        EXPECT_EQ(result.rejected[0].reason, "no dictionary table for the key");
        EXPECT_EQ(result.rejected[1].dictionary, "");
        EXPECT_EQ(result.rejected[1].reason, "unknown dictionary");
        EXPECT_EQ(result.rejected[3].key, "zhe'ge");
        EXPECT_NE(result.rejected[3].reason.find("no such table"), std::string::npos) << result.rejected[3].reason;
        EXPECT_NE(result.rejected[4].reason.find("CHECK constraint failed"), std::string::npos)
            << result.rejected[4].reason;
        EXPECT_EQ(weight_of("tbl_1_n", "ni", "你"), "222");
        EXPECT_EQ(weight_of("wubi86", "", "工"), "5");
    }
}

// The recursive query makes keys k1 to k150 under an unknown dictionary. The skipped counter
// covers all 150, while the list of details stops at max_reported_rejections, so its size must not
// be used as the count.
TEST_F(Replay, ReportsAtMostAHundredRejectedRows) {
    testsupport::execute_sql(user, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<150) "
                                   "INSERT INTO user_dictionary_operations(dictionary,key,value,operation,weight) "
                                   "SELECT 'nosuch','k'||i,'v','upsert',1 FROM n");
    const ReplayResult result = replay();
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.skipped, 150);
    EXPECT_EQ(result.rejected.size(), max_reported_rejections);
}

// No checksum is stored at first, so the one in the manifest counts as new and learned rows are
// compared with the copy. The higher weight wins. Only ni'hao (500 against 800) needs its journal
// row corrected, hence rebased is 1 although all four rows are applied.
TEST_F(Replay, RebasesLearnedWeightsAfterADictionaryUpdate) {
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni'hao", "你好", 500, ""));
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni", "你", 900, ""));
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::wubi, "ggg", "王", 10, ""));
    ASSERT_TRUE(journal_user_insert(user, DictionaryKind::pinyin, "hao", "好", 20, ""));
    // Raises ni from 100 to 800, which lets the learned 900 be tested against a dictionary weight
    // that has itself changed.
    testsupport::execute_sql(copy, "UPDATE tbl_1_n SET weight=800");
    write_manifest(R"({"files": {"orvel.db": {"sha256": "new-sum"}}})");

    const ReplayResult result = replay();
    EXPECT_TRUE(result.succeeded()) << result.message;
    EXPECT_EQ(result.rebased, 1u);
    EXPECT_EQ(result.applied, 4);
    // 500 against 800: the dictionary wins, and the journal follows it.
    EXPECT_EQ(weight_of("tbl_2_n", "ni'hao", "你好"), "800");
    EXPECT_EQ(query_value(user, "SELECT weight FROM user_dictionary_operations WHERE key='ni''hao'"), "800");
    // 900 against 800: the learned weight is written.
    EXPECT_EQ(weight_of("tbl_1_n", "ni", "你"), "900");
    // Equal weights need no correction; user-owned rows are applied as journalled.
    EXPECT_EQ(weight_of("tbl_1_h", "hao", "好"), "20");
    // The checksum is remembered with the corrections; this is what keeps the next replay from
    // comparing again.
    EXPECT_EQ(query_value(user, "SELECT value FROM dictionary_state WHERE name='replayed_dictionary_sha256'"),
              "new-sum");

    // The same checksum again: nothing is re-based, every row is written as journalled.
    testsupport::execute_sql(copy, "UPDATE tbl_2_n SET weight=1 WHERE key='ni''hao'");
    // The table now holds 1, so the 800 read afterwards comes from the journal row that the first
    // replay corrected from 500.
    const ReplayResult again = replay();
    EXPECT_EQ(again.rebased, 0u);
    EXPECT_EQ(weight_of("tbl_2_n", "ni'hao", "你好"), "800");
}

// With no usable checksum replay cannot tell whether the dictionary changed, so it writes learned
// weights as journalled: 500 replaces 800, though a re-base would have kept 800. An empty string,
// a number, another file's entry, a non-object and an absent manifest are treated alike.
TEST_F(Replay, ManifestWithoutAChecksumNeverRebases) {
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni'hao", "你好", 500, ""));
    testsupport::execute_sql(user, "INSERT INTO dictionary_state VALUES('replayed_dictionary_sha256','old')");
    const char* manifests[] = {
        R"({"files": {"orvel.db": {"sha256": ""}}})",
        R"({"files": {"orvel.db": {"sha256": 42}}})",
        R"({"files": {"english.db": {"sha256": "x"}}})",
        R"([])",
        nullptr,  // no manifest at all
    };
    for (const char* manifest : manifests) {
        // Removed in each round so that the nullptr case does not find the manifest of the round
        // before.
        std::filesystem::remove(copy.parent_path() / dictionary_manifest_name);
        if (manifest) write_manifest(manifest);
        // Undoes the previous round, which left 500 here; otherwise a later round could pass
        // without writing anything.
        testsupport::execute_sql(copy, "UPDATE tbl_2_n SET weight=800");
        const ReplayResult result = replay();
        EXPECT_TRUE(result.succeeded()) << result.message;
        EXPECT_EQ(result.rebased, 0u);
        EXPECT_EQ(weight_of("tbl_2_n", "ni'hao", "你好"), "500") << (manifest ? manifest : "none");
    }
    // The stored checksum must survive these replays. Overwriting it with an empty one would make
    // the next good manifest look like an update.
    EXPECT_EQ(query_value(user, "SELECT value FROM dictionary_state"), "old");
    // The first member of a name counts.
    write_manifest(R"({"files": {"orvel.db": {"sha256": "first"}, "orvel.db": {"sha256": "second"}}})");
    EXPECT_EQ(read_manifest_dictionary_sha256(copy.string()), "first");
}

// Unlike a manifest that merely lacks a checksum, one that is not valid JSON stops the replay with
// an exception that reaches the caller. The text has a complete object followed by two stray
// characters. The copy keeps 100, so the manifest is read before the journalled 500 is written.
TEST_F(Replay, MalformedManifestThrows) {
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni", "你", 500, ""));
    write_manifest(R"({"files": {}},)");
    try {
        replay();
        // Reached only if replay returns normally; FAIL leaves the test at once.
        FAIL() << "no exception";
    } catch (const neural::json::ParseError& e) {
        EXPECT_NE(std::string(e.what()).find("trailing characters after JSON value"), std::string::npos) << e.what();
    }
    EXPECT_EQ(weight_of("tbl_1_n", "ni", "你"), "100");
}

// Uses a journal whose table lacks user_inserted and weight_edited, in a database of its own
// because the fixture's already has them. Replay has to work from the columns it finds.
TEST_F(Replay, OlderJournalWithoutFlagColumns) {
    testsupport::TempDir old_dir;
    const auto old_user = (old_dir / "old_user.db").string();
    testsupport::execute_sql(old_user,
                             "CREATE TABLE user_dictionary_operations(dictionary TEXT NOT NULL,key TEXT NOT NULL,"
                             "value TEXT NOT NULL,operation TEXT NOT NULL,weight INTEGER NOT NULL DEFAULT 0,"
                             "display TEXT NOT NULL DEFAULT '',updated_at INTEGER NOT NULL DEFAULT 0);"
                             "INSERT INTO user_dictionary_operations(dictionary,key,value,operation,weight) VALUES"
                             "('pinyin','ni','ニ','upsert',5),('pinyin','ni'||char(39)||'hao','你好','upsert',500)");
    // A checksum not seen before turns the comparison on, so the learned 500 for ni'hao gives way
    // to the 800 in the copy.
    write_manifest(R"({"files": {"orvel.db": {"sha256": "s"}}})");
    const ReplayResult result = replay_journal(old_user, copy.string(), english.string(), create_english_table);
    EXPECT_TRUE(result.succeeded()) << result.message;
    // Without user_inserted the kana rule is off; every upsert counts as learned and is re-based.
    EXPECT_EQ(weight_of("tbl_1_n", "ni", "ニ"), "5");
    EXPECT_EQ(weight_of("tbl_2_n", "ni'hao", "你好"), "800");
}

// Each call breaks one input and leaves the others usable, so the message shows which step
// stopped. An absent journal gives an empty message. A null callback is allowed: that call gets as
// far as attaching the English file, which fails because its folder does not exist.
TEST_F(Replay, FailuresBeforeTheTransaction) {
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni", "你", 500, ""));
    EXPECT_EQ(replay_journal((dir / "absent.db").string(), copy.string(), english.string(), create_english_table).message,
              "");
    EXPECT_EQ(replay_journal(user, (dir / "absent" / "orvel.db").string(), english.string(), create_english_table)
                  .message,
              "cannot open target dictionary database");
    EXPECT_EQ(replay_journal(user, copy.string(), english.string(), [](const std::string&) { return false; }).message,
              "cannot migrate English dictionary database");
    EXPECT_EQ(replay_journal(user, copy.string(), (dir / "no" / "english.db").string(), nullptr).message,
              "cannot attach English dictionary database");
    // 4096 bytes without an SQLite header: the file is there and can be opened, but it is no
    // database.
    testsupport::write_file(dir / "garbage.db", std::string(4096, 'x'));
    EXPECT_EQ(replay_journal((dir / "garbage.db").string(), copy.string(), english.string(), create_english_table)
                  .message,
              "invalid user dictionary database");
    // The journalled 500 has not arrived, so none of the failed calls wrote to the copy.
    EXPECT_EQ(weight_of("tbl_1_n", "ni", "你"), "100");
}

// Both rows are offered the correction 77, but only the learned one takes it; the weight set
// through journal_weight_edit stays 5. The checksum is stored by the same call. If the database
// cannot be opened, the call returns false.
TEST_F(Replay, StoringTheCorrectionsTakesOneTransaction) {
    ASSERT_TRUE(journal_learned_weight(user, DictionaryKind::pinyin, "ni", "你", 5, ""));
    ASSERT_TRUE(journal_weight_edit(user, DictionaryKind::pinyin, "hao", "好", 5, ""));
    ASSERT_TRUE(record_replay_result(user, "sum", {{"pinyin", "ni", "你", 77}, {"pinyin", "hao", "好", 77}}));
    EXPECT_EQ(query_rows(user, "SELECT key,weight FROM user_dictionary_operations ORDER BY key"),
              (Rows{{"hao", "5"}, {"ni", "77"}}));
    app::sqlite::Connection db = open_user_database(user);
    EXPECT_EQ(read_replayed_dictionary_sha256(db.get()), "sum");
    EXPECT_FALSE(record_replay_result((dir / "no" / "u.db").string(), "x", {}));
}

}  // namespace
