/*
 * Exercises the SQLite layer against real database files, each test in a temporary folder of its
 * own. Most tests open a connection, set up a small table with execute(), and then check one
 * promise through a Statement or a second connection. Cases about locking use two connections to
 * one file with short busy time-outs, so a blocked call fails soon instead of hanging. Null
 * connections are passed on purpose in several tests: they must give an invalid or false result,
 * not a crash.
 */
#include "app/sqlite_db.h"

#include <gtest/gtest.h>

#include "tests/support/sqlite_locking.h"
#include "tests/support/test_support.h"

namespace {

using app::sqlite::OpenMode;

TEST(SqliteDb, OpeningForReadingNeverCreatesAFile) {
    testsupport::TempDir dir;
    const auto path = dir / "missing.db";
    EXPECT_FALSE(app::sqlite::open(path, OpenMode::read_only, 100));
    EXPECT_FALSE(app::sqlite::open(path, OpenMode::read_write, 100));
    EXPECT_FALSE(std::filesystem::exists(path));
    // An empty path is refused even in the mode that may create files.
    EXPECT_FALSE(app::sqlite::open({}, OpenMode::read_write_create, 100));
    std::string refusal;
    EXPECT_FALSE(app::sqlite::open(path, OpenMode::read_only, 100, &refusal));
    // SQLite's own text for SQLITE_CANTOPEN, so this also shows that the message was taken from
    // the refused connection.
    EXPECT_EQ(refusal, "unable to open database file");
}

// A database in WAL mode is read through files beside it that a folder nobody can write cannot
// take (a file system mounted read-only, a folder without write permission): it is read as it
// stands instead, in either mode, and a write fails without harm.
TEST(SqliteDb, AWalDatabaseInAFolderThatCannotBeWrittenIsReadAsItStands) {
    testsupport::TempDir dir;
    const auto path = dir / "words.db";
    {
        // The inner scope closes this connection before the folder turns read-only. Closing the
        // last connection moves the WAL content into the main file, which matters because an
        // immutable open reads the main file alone.
        const auto db = app::sqlite::open(path, OpenMode::read_write_create, 100);
        ASSERT_TRUE(
            app::sqlite::execute(db.get(), "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(7)"));
    }
    const std::optional<int> status = testsupport::run_with_read_only_folder(dir.path(), [&] {
        int failures = 0;
        for (const OpenMode mode : {OpenMode::read_only, OpenMode::read_write}) {
            const auto db = app::sqlite::open(path, mode, 100);
            app::sqlite::Statement select(db.get(), "SELECT x FROM t");
            // Each line adds 1 when its expectation is broken: no row or a value other than 7, a
            // connection that claims to be writable, and an insert that succeeds. Two modes with
            // three checks give at most 6, and 0 means that all held.
            failures += !select.step_row() || select.column_int64(0) != 7;
            failures += !app::sqlite::read_only(db.get());
            failures += app::sqlite::execute(db.get(), "INSERT INTO t VALUES(8)");
        }
        return failures;
    });
    if (!status) GTEST_SKIP() << "no mount namespace here to make a folder read-only in";
    EXPECT_EQ(*status, 0);
    // The same file opened outside the read-only setting must be writable again, so the fallback
    // depends on the folder and leaves no mark on the database.
    const auto db = app::sqlite::open(path, OpenMode::read_write, 100);
    EXPECT_FALSE(app::sqlite::read_only(db.get())) << "a folder that can be written is written as usual";
}

TEST(SqliteDb, ACopyReplacesTheWholeDatabaseAndNamesItsFile) {
    testsupport::TempDir dir;
    auto from = app::sqlite::open(dir / "from.db", OpenMode::read_write_create, 100);
    auto to = app::sqlite::open(dir / "to.db", OpenMode::read_write_create, 100);
    ASSERT_TRUE(app::sqlite::execute(from.get(), "CREATE TABLE t(x); INSERT INTO t VALUES(7)"));
    // A table that exists only in the target, to tell a replacement from a merge.
    ASSERT_TRUE(app::sqlite::execute(to.get(), "CREATE TABLE old(y)"));
    ASSERT_TRUE(app::sqlite::copy_database(from.get(), to.get()));
    app::sqlite::Statement select(to.get(), "SELECT x FROM t");
    ASSERT_TRUE(select.step_row());
    EXPECT_EQ(select.column_int64(0), 7);
    // Preparing against a table that is gone fails, which leaves the Statement invalid and so
    // false.
    EXPECT_FALSE(app::sqlite::Statement(to.get(), "SELECT y FROM old")) << "the old table went";
    EXPECT_EQ(app::sqlite::file_name(to.get()), (dir / "to.db").string());
    EXPECT_EQ(app::sqlite::file_name(nullptr), "");
    EXPECT_FALSE(app::sqlite::copy_database(from.get(), nullptr));
}

TEST(SqliteDb, AWrongStatementFailsForGoodABusyDatabaseNot) {
    testsupport::TempDir dir;
    auto db = app::sqlite::open(dir / "a.db", OpenMode::read_write_create, 100);
    ASSERT_TRUE(app::sqlite::execute(db.get(), "CREATE TABLE t(x UNIQUE)"));
    ASSERT_TRUE(app::sqlite::execute(db.get(), "INSERT INTO t VALUES(1)"));
    // The second 1 breaks the UNIQUE column. error_code() must be read before another call on the
    // connection replaces the code.
    EXPECT_FALSE(app::sqlite::execute(db.get(), "INSERT INTO t VALUES(1)"));
    EXPECT_TRUE(app::sqlite::permanent_failure(app::sqlite::error_code(db.get()))) << "a constraint";
    EXPECT_FALSE(app::sqlite::execute(db.get(), "INSERT INTO missing VALUES(1)"));
    EXPECT_TRUE(app::sqlite::permanent_failure(app::sqlite::error_code(db.get()))) << "no such table";
    // Raw primary codes, since sqlite3.h is not included here. Running the same statement later
    // may succeed after any of these, so they must not count as permanent.
    for (const int transient : {5 /* busy */, 6 /* locked */, 10 /* I/O */, 13 /* full */})
        EXPECT_FALSE(app::sqlite::permanent_failure(transient)) << transient;
}

// The threading mode and the busy time-out as SQLite itself reports them.
TEST(SqliteDb, OpensWithTheAskedThreadingAndBusyTimeout) {
    testsupport::TempDir dir;
    // The returned connection is a temporary that closes at the end of this statement. It leaves
    // the file behind, which the read-only opens below need because they never create one.
    ASSERT_TRUE(app::sqlite::open(dir / "a.db", OpenMode::read_write_create, 100));
    struct Case {
        app::sqlite::Threading threading;
        int busy_timeout_ms;
        bool has_mutex;
    };
    using app::sqlite::Threading;
    // The two cases differ in both settings, so an open that ignored its arguments would fail at
    // least one of them.
    for (const Case c : {Case{Threading::serialized, 250, true},
                         Case{Threading::one_thread_at_a_time, app::sqlite::no_busy_timeout, false}}) {
        auto db = app::sqlite::open(dir / "a.db", OpenMode::read_only, c.busy_timeout_ms, nullptr,
                                    c.threading);
        ASSERT_TRUE(db);
        EXPECT_EQ(testsupport::has_sqlite_mutex(db.get()), c.has_mutex);
        app::sqlite::Statement timeout(db.get(), "PRAGMA busy_timeout");
        ASSERT_TRUE(timeout.step_row());
        EXPECT_EQ(timeout.column_int64(0), c.busy_timeout_ms);
    }
}

TEST(SqliteDb, CreatedFileIsOwnerOnly) {
    testsupport::TempDir dir;
    const auto path = dir / "new.db";
    auto db = app::sqlite::open(path, OpenMode::read_write_create, 100);
    ASSERT_TRUE(db);
    ASSERT_TRUE(app::sqlite::execute(db.get(), "CREATE TABLE t(x)"));
    using std::filesystem::perms;
    // The mask drops special bits such as set-user-ID; what remains must be exactly read and write
    // for the owner, 0600.
    EXPECT_EQ(std::filesystem::status(path).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
}

TEST(SqliteDb, ConnectionClosesWithItsLastOwner) {
    testsupport::TempDir dir;
    const auto path = dir / "a.db";
    auto first = app::sqlite::open(path, OpenMode::read_write_create, 100);
    ASSERT_TRUE(first);
    // A weak pointer sees whether the connection is still owned without keeping it open itself.
    std::weak_ptr<sqlite3> watch = first;
    auto second = first;
    first.reset();
    // One owner is left after the first reset, so the connection must still be there; the second
    // reset removes the last one.
    EXPECT_FALSE(watch.expired());
    second.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(SqliteDb, StatementsBindValuesAndReadNullsAsEmpty) {
    testsupport::TempDir dir;
    auto db = app::sqlite::open(dir / "a.db", OpenMode::read_write_create, 100);
    ASSERT_TRUE(app::sqlite::execute(db.get(), "CREATE TABLE t(k TEXT, v INTEGER)"));
    {
        app::sqlite::Statement insert(db.get(), "INSERT INTO t(k,v) VALUES(?1,?2)");
        ASSERT_TRUE(insert);
        // A quote in a value is data, never SQL.
        ASSERT_TRUE(insert.bind_text(1, "it's'); DROP TABLE t;--"));
        // The largest 64-bit signed value; a path through int or double would not return it
        // unchanged.
        ASSERT_TRUE(insert.bind_int64(2, 9223372036854775807LL));
        EXPECT_TRUE(insert.step_done());
        // Needed before the statement can be bound and run again. It also clears both values, so
        // the second run inserts a row of NULLs.
        insert.reset();
        EXPECT_TRUE(insert.step_done());  // both NULL after the bindings were cleared
    }
    // Two rows were inserted, but changes() counts only the last completed statement, hence 1.
    EXPECT_EQ(app::sqlite::changes(db.get()), 1);
    // Ordering by rowid gives the rows in the order of insertion: the bound values first, then the
    // NULLs.
    app::sqlite::Statement select(db.get(), "SELECT k, v FROM t ORDER BY rowid");
    ASSERT_TRUE(select.step_row());
    EXPECT_EQ(select.column_text(0), "it's'); DROP TABLE t;--");
    EXPECT_EQ(select.column_int64(1), 9223372036854775807LL);
    ASSERT_TRUE(select.step_row());
    // column_text() returns "" for NULL as well as for an empty text, so column_is_null() is what
    // tells them apart.
    EXPECT_TRUE(select.column_is_null(0));
    EXPECT_EQ(select.column_text(0), "");
    EXPECT_EQ(select.column_int64(1), 0);
    EXPECT_TRUE(select.step_done());

    EXPECT_FALSE(app::sqlite::Statement(db.get(), "SELECT * FROM nowhere"));
    EXPECT_FALSE(app::sqlite::Statement(nullptr, "SELECT 1"));
}

TEST(SqliteDb, TransactionRollsBackUnlessCommitted) {
    testsupport::TempDir dir;
    auto db = app::sqlite::open(dir / "a.db", OpenMode::read_write_create, 100);
    ASSERT_TRUE(app::sqlite::execute(db.get(), "CREATE TABLE t(x)"));
    {
        app::sqlite::Transaction tx(db.get());
        ASSERT_TRUE(tx.active());
        EXPECT_TRUE(app::sqlite::in_transaction(db.get()));
        // No commit follows, so leaving the scope must undo this insert.
        ASSERT_TRUE(app::sqlite::execute(db.get(), "INSERT INTO t VALUES(1)"));
    }
    EXPECT_FALSE(app::sqlite::in_transaction(db.get()));
    {
        app::sqlite::Transaction tx(db.get());
        ASSERT_TRUE(app::sqlite::execute(db.get(), "INSERT INTO t VALUES(2)"));
        EXPECT_TRUE(tx.commit());
        // The first commit ended the transaction, so a second has nothing to commit and reports
        // false.
        EXPECT_FALSE(tx.commit());
    }
    // Joins all values into one text: "2" shows that the committed row stayed and the first was
    // undone, where "1,2" would mean that the rollback did nothing.
    app::sqlite::Statement count(db.get(), "SELECT group_concat(x) FROM t");
    ASSERT_TRUE(count.step_row());
    EXPECT_EQ(count.column_text(0), "2");

    app::sqlite::Transaction none(nullptr);
    EXPECT_FALSE(none.active());
    EXPECT_FALSE(none.commit());
}

TEST(SqliteDb, ImmediateTransactionWaitsThenFailsOnAHeldWriteLock) {
    testsupport::TempDir dir;
    auto holder = app::sqlite::open(dir / "a.db", OpenMode::read_write_create, 10);
    auto other = app::sqlite::open(dir / "a.db", OpenMode::read_write, 10);
    ASSERT_TRUE(holder && other);
    // BEGIN IMMEDIATE takes the write lock at once, before any statement writes, so the second
    // connection is blocked although nothing has changed yet.
    app::sqlite::Transaction held(holder.get());
    ASSERT_TRUE(held.active());
    // Retries for about 10 ms, the busy time-out of its connection, and then gives up. The object
    // stays inactive, so its commit() fails and its destructor does nothing.
    app::sqlite::Transaction blocked(other.get());
    EXPECT_FALSE(blocked.active());
    EXPECT_FALSE(blocked.commit());
}

TEST(SqliteDb, ReadTransactionHoldsOneReadLockAndNests) {
    testsupport::TempDir dir;
    auto reader = app::sqlite::open(dir / "a.db", OpenMode::read_write_create, 10);
    auto writer = app::sqlite::open(dir / "a.db", OpenMode::read_write, 10);
    ASSERT_TRUE(reader && writer);
    ASSERT_TRUE(app::sqlite::execute(reader.get(), "CREATE TABLE t(x); INSERT INTO t VALUES(1)"));
    {
        app::sqlite::ReadTransaction outer(reader.get());
        EXPECT_TRUE(outer.began());
        {
            app::sqlite::ReadTransaction inner(reader.get());
            // The connection already has a transaction open, so this scope starts none and its end
            // must not commit the outer one.
            EXPECT_FALSE(inner.began());
        }
        EXPECT_TRUE(app::sqlite::in_transaction(reader.get())) << "a nested scope leaves the outer one open";
        {
            // A plain BEGIN takes no lock; the first read does, so this SELECT is what makes the
            // writer below fail. The statement is finalised at the end of its block, and the lock
            // still stays with the transaction.
            app::sqlite::Statement count(reader.get(), "SELECT count(*) FROM t");
            ASSERT_TRUE(count.step_row());
            EXPECT_EQ(count.column_int64(0), 1);
        }
        EXPECT_FALSE(app::sqlite::execute(writer.get(), "INSERT INTO t VALUES(2)")) << "the read lock is held";
    }
    EXPECT_FALSE(app::sqlite::in_transaction(reader.get()));
    // The same insert succeeds once the outer scope has committed and released the read lock.
    EXPECT_TRUE(app::sqlite::execute(writer.get(), "INSERT INTO t VALUES(2)"));
    app::sqlite::ReadTransaction none(nullptr);
    EXPECT_FALSE(none.began());
}

TEST(SqliteDb, StatementCacheKeepsPreparedStatementsAndSkipsFailures) {
    testsupport::TempDir dir;
    auto db = app::sqlite::open(dir / "a.db", OpenMode::read_write_create, 100);
    ASSERT_TRUE(app::sqlite::execute(db.get(), "CREATE TABLE t(x); INSERT INTO t VALUES(5)"));
    // Declared after db, so it is destroyed first and finalises its statements while the
    // connection is still open.
    app::sqlite::StatementCache cache;
    const std::string sql = "SELECT x FROM t WHERE x=?1";
    auto first = cache.acquire(db.get(), sql);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first.bind_int64(1, 5));
    // Stops on the row, leaving the statement in mid-run with 5 bound: the state that the next
    // acquire has to clean up.
    ASSERT_TRUE(first.step_row());
    // A second acquire hands back the same statement, reset and cleared.
    auto again = cache.acquire(db.get(), sql);
    EXPECT_EQ(again.get(), first.get());
    // With the binding cleared, ?1 is NULL, and x=NULL matches no row. Had the 5 survived, this
    // step would return a row instead.
    EXPECT_TRUE(again.step_done());
    EXPECT_FALSE(cache.acquire(db.get(), "SELECT x FROM nowhere"));
    // One entry for two acquires of the same text; the statement that failed to prepare added
    // none.
    EXPECT_EQ(cache.size(), 1u);
}

TEST(SqliteDb, QuoteIdentifierDoublesQuotes) {
    EXPECT_EQ(app::sqlite::quote_identifier("tbl_2_n"), "\"tbl_2_n\"");
    // The three characters a"b become six: the inner quote is doubled and a quote is added at each
    // end.
    EXPECT_EQ(app::sqlite::quote_identifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
