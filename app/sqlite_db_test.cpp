#include "app/sqlite_db.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using sqlite_db::OpenMode;

TEST(SqliteDb, OpeningForReadingNeverCreatesAFile) {
    testsupport::TempDir dir;
    const auto path = dir / "missing.db";
    EXPECT_FALSE(sqlite_db::open(path, OpenMode::read_only, 100));
    EXPECT_FALSE(sqlite_db::open(path, OpenMode::read_write, 100));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(sqlite_db::open({}, OpenMode::read_write_create, 100));
    std::string refusal;
    EXPECT_FALSE(sqlite_db::open(path, OpenMode::read_only, 100, &refusal));
    EXPECT_EQ(refusal, "unable to open database file");
}

TEST(SqliteDb, ACopyReplacesTheWholeDatabaseAndNamesItsFile) {
    testsupport::TempDir dir;
    auto from = sqlite_db::open(dir / "from.db", OpenMode::read_write_create, 100);
    auto to = sqlite_db::open(dir / "to.db", OpenMode::read_write_create, 100);
    ASSERT_TRUE(sqlite_db::execute(from.get(), "CREATE TABLE t(x); INSERT INTO t VALUES(7)"));
    ASSERT_TRUE(sqlite_db::execute(to.get(), "CREATE TABLE old(y)"));
    ASSERT_TRUE(sqlite_db::copy_database(from.get(), to.get()));
    sqlite_db::Statement select(to.get(), "SELECT x FROM t");
    ASSERT_TRUE(select.step_row());
    EXPECT_EQ(select.column_int64(0), 7);
    EXPECT_FALSE(sqlite_db::Statement(to.get(), "SELECT y FROM old")) << "the old table went";
    EXPECT_EQ(sqlite_db::file_name(to.get()), (dir / "to.db").string());
    EXPECT_EQ(sqlite_db::file_name(nullptr), "");
    EXPECT_FALSE(sqlite_db::copy_database(from.get(), nullptr));
}

TEST(SqliteDb, AWrongStatementFailsForGoodABusyDatabaseNot) {
    testsupport::TempDir dir;
    auto db = sqlite_db::open(dir / "a.db", OpenMode::read_write_create, 100);
    ASSERT_TRUE(sqlite_db::execute(db.get(), "CREATE TABLE t(x UNIQUE)"));
    ASSERT_TRUE(sqlite_db::execute(db.get(), "INSERT INTO t VALUES(1)"));
    EXPECT_FALSE(sqlite_db::execute(db.get(), "INSERT INTO t VALUES(1)"));
    EXPECT_TRUE(sqlite_db::permanent_failure(sqlite_db::error_code(db.get()))) << "a constraint";
    EXPECT_FALSE(sqlite_db::execute(db.get(), "INSERT INTO missing VALUES(1)"));
    EXPECT_TRUE(sqlite_db::permanent_failure(sqlite_db::error_code(db.get()))) << "no such table";
    for (const int transient : {5 /* busy */, 6 /* locked */, 10 /* I/O */, 13 /* full */})
        EXPECT_FALSE(sqlite_db::permanent_failure(transient)) << transient;
}

TEST(SqliteDb, CreatedFileIsOwnerOnly) {
    testsupport::TempDir dir;
    const auto path = dir / "new.db";
    auto db = sqlite_db::open(path, OpenMode::read_write_create, 100);
    ASSERT_TRUE(db);
    ASSERT_TRUE(sqlite_db::execute(db.get(), "CREATE TABLE t(x)"));
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(path).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
}

TEST(SqliteDb, ConnectionClosesWithItsLastOwner) {
    testsupport::TempDir dir;
    const auto path = dir / "a.db";
    auto first = sqlite_db::open(path, OpenMode::read_write_create, 100);
    ASSERT_TRUE(first);
    std::weak_ptr<sqlite3> watch = first;
    auto second = first;
    first.reset();
    EXPECT_FALSE(watch.expired());
    second.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(SqliteDb, StatementsBindValuesAndReadNullsAsEmpty) {
    testsupport::TempDir dir;
    auto db = sqlite_db::open(dir / "a.db", OpenMode::read_write_create, 100);
    ASSERT_TRUE(sqlite_db::execute(db.get(), "CREATE TABLE t(k TEXT, v INTEGER)"));
    {
        sqlite_db::Statement insert(db.get(), "INSERT INTO t(k,v) VALUES(?1,?2)");
        ASSERT_TRUE(insert);
        // A quote in a value is data, never SQL.
        ASSERT_TRUE(insert.bind_text(1, "it's'); DROP TABLE t;--"));
        ASSERT_TRUE(insert.bind_int64(2, 9223372036854775807LL));
        EXPECT_TRUE(insert.step_done());
        insert.reset();
        EXPECT_TRUE(insert.step_done());  // both NULL after the bindings were cleared
    }
    EXPECT_EQ(sqlite_db::changes(db.get()), 1);
    sqlite_db::Statement select(db.get(), "SELECT k, v FROM t ORDER BY rowid");
    ASSERT_TRUE(select.step_row());
    EXPECT_EQ(select.column_text(0), "it's'); DROP TABLE t;--");
    EXPECT_EQ(select.column_int64(1), 9223372036854775807LL);
    ASSERT_TRUE(select.step_row());
    EXPECT_TRUE(select.column_is_null(0));
    EXPECT_EQ(select.column_text(0), "");
    EXPECT_EQ(select.column_int64(1), 0);
    EXPECT_TRUE(select.step_done());

    EXPECT_FALSE(sqlite_db::Statement(db.get(), "SELECT * FROM nowhere"));
    EXPECT_FALSE(sqlite_db::Statement(nullptr, "SELECT 1"));
}

TEST(SqliteDb, TransactionRollsBackUnlessCommitted) {
    testsupport::TempDir dir;
    auto db = sqlite_db::open(dir / "a.db", OpenMode::read_write_create, 100);
    ASSERT_TRUE(sqlite_db::execute(db.get(), "CREATE TABLE t(x)"));
    {
        sqlite_db::Transaction tx(db.get());
        ASSERT_TRUE(tx.active());
        EXPECT_TRUE(sqlite_db::in_transaction(db.get()));
        ASSERT_TRUE(sqlite_db::execute(db.get(), "INSERT INTO t VALUES(1)"));
    }
    EXPECT_FALSE(sqlite_db::in_transaction(db.get()));
    {
        sqlite_db::Transaction tx(db.get());
        ASSERT_TRUE(sqlite_db::execute(db.get(), "INSERT INTO t VALUES(2)"));
        EXPECT_TRUE(tx.commit());
        EXPECT_FALSE(tx.commit());
    }
    sqlite_db::Statement count(db.get(), "SELECT group_concat(x) FROM t");
    ASSERT_TRUE(count.step_row());
    EXPECT_EQ(count.column_text(0), "2");

    sqlite_db::Transaction none(nullptr);
    EXPECT_FALSE(none.active());
    EXPECT_FALSE(none.commit());
}

TEST(SqliteDb, ImmediateTransactionWaitsThenFailsOnAHeldWriteLock) {
    testsupport::TempDir dir;
    auto holder = sqlite_db::open(dir / "a.db", OpenMode::read_write_create, 10);
    auto other = sqlite_db::open(dir / "a.db", OpenMode::read_write, 10);
    ASSERT_TRUE(holder && other);
    sqlite_db::Transaction held(holder.get());
    ASSERT_TRUE(held.active());
    sqlite_db::Transaction blocked(other.get());
    EXPECT_FALSE(blocked.active());
    EXPECT_FALSE(blocked.commit());
}

TEST(SqliteDb, ReadTransactionHoldsOneReadLockAndNests) {
    testsupport::TempDir dir;
    auto reader = sqlite_db::open(dir / "a.db", OpenMode::read_write_create, 10);
    auto writer = sqlite_db::open(dir / "a.db", OpenMode::read_write, 10);
    ASSERT_TRUE(reader && writer);
    ASSERT_TRUE(sqlite_db::execute(reader.get(), "CREATE TABLE t(x); INSERT INTO t VALUES(1)"));
    {
        sqlite_db::ReadTransaction outer(reader.get());
        EXPECT_TRUE(outer.began());
        {
            sqlite_db::ReadTransaction inner(reader.get());
            EXPECT_FALSE(inner.began());
        }
        EXPECT_TRUE(sqlite_db::in_transaction(reader.get())) << "a nested scope leaves the outer one open";
        {
            sqlite_db::Statement count(reader.get(), "SELECT count(*) FROM t");
            ASSERT_TRUE(count.step_row());
            EXPECT_EQ(count.column_int64(0), 1);
        }
        EXPECT_FALSE(sqlite_db::execute(writer.get(), "INSERT INTO t VALUES(2)")) << "the read lock is held";
    }
    EXPECT_FALSE(sqlite_db::in_transaction(reader.get()));
    EXPECT_TRUE(sqlite_db::execute(writer.get(), "INSERT INTO t VALUES(2)"));
    sqlite_db::ReadTransaction none(nullptr);
    EXPECT_FALSE(none.began());
}

TEST(SqliteDb, StatementCacheKeepsPreparedStatementsAndSkipsFailures) {
    testsupport::TempDir dir;
    auto db = sqlite_db::open(dir / "a.db", OpenMode::read_write_create, 100);
    ASSERT_TRUE(sqlite_db::execute(db.get(), "CREATE TABLE t(x); INSERT INTO t VALUES(5)"));
    sqlite_db::StatementCache cache;
    const std::string sql = "SELECT x FROM t WHERE x=?1";
    auto first = cache.acquire(db.get(), sql);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first.bind_int64(1, 5));
    ASSERT_TRUE(first.step_row());
    // A second acquire hands back the same statement, reset and cleared.
    auto again = cache.acquire(db.get(), sql);
    EXPECT_EQ(again.get(), first.get());
    EXPECT_TRUE(again.step_done());
    EXPECT_FALSE(cache.acquire(db.get(), "SELECT x FROM nowhere"));
    EXPECT_EQ(cache.size(), 1u);
}

TEST(SqliteDb, QuoteIdentifierDoublesQuotes) {
    EXPECT_EQ(sqlite_db::quote_identifier("tbl_2_n"), "\"tbl_2_n\"");
    EXPECT_EQ(sqlite_db::quote_identifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
