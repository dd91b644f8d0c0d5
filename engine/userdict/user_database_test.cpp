/*
 * Tests opening, upgrading and sharing the user database against real files in a temporary folder.
 * The schema tests write a file with raw SQL, open it through the code under test, then query it
 * again to see what was changed or left alone. The connection tests compare handle addresses,
 * which works only while the earlier handles are still held. The last test leaves a transaction
 * open to see that the guard ends it.
 */
#include "engine/userdict/user_database.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/diagnostic_log.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/user_database_fixture.h"

namespace {

using namespace user_dictionary;
using testsupport::query_value;

class UserDatabase : public testsupport::UserDatabaseTest {
protected:
    // The caching test depends on this being, byte for byte, the path given to
    // set_user_database_path.
    std::string path = user;
};

TEST_F(UserDatabase, PathIsInTheDataFolder) {
    EXPECT_EQ(path, (dir / "orvel_user.db").string());
}

// Pins what a newly created file looks like, so a change to the schema has to change the version
// and table count here too.
TEST_F(UserDatabase, FreshFileHasVersion3EightTablesAndWal) {
    {
        ConnectionGuard guard(open_user_database(path));
        ASSERT_TRUE(guard);
    }
    // Drops the cached connection first, so the checks below read what reached the file and not
    // the state of one open handle.
    invalidate_user_databases();
    EXPECT_EQ(query_value(path, "PRAGMA user_version"), "3");
    EXPECT_EQ(query_value(path, "SELECT count(*) FROM sqlite_master WHERE type='table'"), "8");
    EXPECT_EQ(query_value(path, "PRAGMA journal_mode"), "wal");
    using std::filesystem::perms;
    // Masking with perms::all and comparing for equality also fails on any extra group, other or
    // execute bit.
    EXPECT_EQ(std::filesystem::status(path).permissions() & perms::all, perms::owner_read | perms::owner_write);
}

// Each round builds a version 2 table that lacks just one of the two flag columns, so the upgrade
// has to test for each column by itself and not assume that both are missing.
TEST_F(UserDatabase, OlderJournalGainsTheFlagColumns) {
    for (const char* missing : {"weight_edited", "user_inserted"}) {
        const std::string file = (dir / (std::string(missing) + ".db")).string();
        const std::string other = std::string(missing) == "weight_edited" ? "user_inserted" : "weight_edited";
        testsupport::execute_sql(file,
                                 "CREATE TABLE user_dictionary_operations(dictionary TEXT NOT NULL,key TEXT NOT NULL,"
                                 "value TEXT NOT NULL,operation TEXT NOT NULL,weight INTEGER NOT NULL DEFAULT 0,"
                                 "display TEXT NOT NULL DEFAULT ''," + other + " INTEGER NOT NULL DEFAULT 0,"
                                 "updated_at INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(dictionary,key,value));"
                                 "INSERT INTO user_dictionary_operations(dictionary,key,value,operation) "
                                 "VALUES('pinyin','ni','你','upsert'); PRAGMA user_version=2;");
        ASSERT_TRUE(open_shared_database(file)) << missing;
        // The row was inserted before the column existed, so reading 0 shows that the upgrade kept
        // the row and gave the new column a default.
        EXPECT_EQ(query_value(file, std::string("SELECT ") + missing + " FROM user_dictionary_operations"), "0");
        EXPECT_EQ(query_value(file, "PRAGMA user_version"), "3");
    }
}

TEST_F(UserDatabase, NewerSchemaIsRefusedAndLeftAsItIs) {
    testsupport::execute_sql(path, "CREATE TABLE future(x); PRAGMA user_version=7;");
    // Taken before the refused open, so even a changed header byte would show up in the
    // comparison.
    const std::string bytes = testsupport::read_file(path);
    EXPECT_FALSE(open_user_database(path));
    // Not even switched to WAL: the header is untouched and no side files appear.
    EXPECT_TRUE(testsupport::read_file(path) == bytes);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    EXPECT_EQ(query_value(path, "PRAGMA user_version"), "7");
    // Only the table created above is there: the refusal came before any schema table was added.
    EXPECT_EQ(query_value(path, "SELECT count(*) FROM sqlite_master WHERE type='table'"), "1");
}

TEST_F(UserDatabase, NewerSchemaIsLogged) {
    const auto log = dir / "diagnostic.log";
    testsupport::fresh_log(log);
    diagnostic_log::set_enabled(true);
    // 4 is the smallest version that counts as newer than 3, so this also checks the boundary.
    testsupport::execute_sql(path, "PRAGMA user_version=4;");
    EXPECT_FALSE(open_user_database(path));
    diagnostic_log::set_enabled(false);
    testsupport::fresh_log();
    EXPECT_NE(testsupport::read_file(log).find("schema version 4, newer than 3"), std::string::npos);
}

TEST_F(UserDatabase, TableHasColumnIsCaseSensitiveAndBindsTheName) {
    ConnectionGuard guard(open_user_database(path));
    ASSERT_TRUE(guard);
    EXPECT_TRUE(table_has_column(guard.get(), "english_slots", "slot"));
    EXPECT_FALSE(table_has_column(guard.get(), "english_slots", "SLOT"));
    EXPECT_FALSE(table_has_column(guard.get(), "no_such_table", "slot"));
    // Spliced into SQL text, this name would close the quote and drop the table; as a bound value
    // it is merely a table that does not exist.
    EXPECT_FALSE(table_has_column(guard.get(), "english_slots\"); DROP TABLE english_slots; --", "slot"));
    // Still true after the hostile name, so the table survived it.
    EXPECT_TRUE(table_has_column(guard.get(), "english_slots", "code"));
}

TEST_F(UserDatabase, EnsureWalNeverCreatesAFile) {
    const auto missing = (dir / "missing.db").string();
    EXPECT_FALSE(ensure_wal(missing));
    EXPECT_FALSE(std::filesystem::exists(missing));
    const auto plain = (dir / "plain.db").string();
    testsupport::execute_sql(plain, "CREATE TABLE t(x)");
    EXPECT_TRUE(ensure_wal(plain));
    EXPECT_EQ(query_value(plain, "PRAGMA journal_mode"), "wal");
}

TEST_F(UserDatabase, ConnectionIsCachedPerThreadForTheUserPathOnly) {
    const auto first = open_user_database(path);
    const auto second = open_user_database(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());

    // The doubled slash leads to the same file but is a different string, so this path misses the
    // cache and every open gives a separate connection.
    const std::string spelled_differently = dir.path().string() + "//orvel_user.db";
    const auto a = open_user_database(spelled_differently);
    const auto b = open_user_database(spelled_differently);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a.get(), first.get());

    sqlite3* other_thread_first = nullptr;
    sqlite3* other_thread_second = nullptr;
    // The pointer outlives the other thread's connection, so it may only be compared, not used.
    std::thread([&] { other_thread_first = open_user_database(path).get(); }).join();
    EXPECT_NE(other_thread_first, first.get());

    // After invalidation every thread opens anew; holders keep their old connection.
    std::weak_ptr<sqlite3> watch = first;
    invalidate_user_databases();
    const auto third = open_user_database(path);
    // second is still held here, so its address cannot have been reused and a different pointer
    // does mean a new connection.
    EXPECT_NE(third.get(), second.get());
    EXPECT_FALSE(watch.expired());
    std::thread([&] { other_thread_second = open_user_database(path).get(); }).join();
    EXPECT_NE(other_thread_second, third.get());
}

// The inner block ends with the transaction open. The cached connection lives on, so without the
// guard's rollback the next user on this thread would inherit the transaction and its uncommitted
// row.
TEST_F(UserDatabase, GuardRollsBackAnOpenTransaction) {
    {
        ConnectionGuard guard(open_user_database(path));
        ASSERT_TRUE(execute(guard.get(), "BEGIN IMMEDIATE"));
        ASSERT_TRUE(execute(guard.get(), "INSERT INTO english_slots(code,slot) VALUES('x',1)"));
    }
    const auto db = open_user_database(path);
    EXPECT_FALSE(app::sqlite::in_transaction(db.get()));
    EXPECT_EQ(query_value(path, "SELECT count(*) FROM english_slots"), "0");
    EXPECT_FALSE(execute(nullptr, "BEGIN IMMEDIATE"));
}

}  // namespace
