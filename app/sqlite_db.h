#pragma once
// A thin RAII layer over SQLite: shared connections that close with their last owner,
// statements finalised on scope exit, and an immediate transaction that rolls back unless
// committed. Every value reaches SQLite through a binding, never through the SQL text.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace app::sqlite {

// Result codes callers compare against (equal to SQLite's own).
inline constexpr int result_ok = 0;
inline constexpr int result_row = 100;
inline constexpr int result_done = 101;

// Closes with sqlite3_close when the last owner lets go. Empty means "no database".
using Connection = std::shared_ptr<sqlite3>;

enum class OpenMode {
    read_only,          // never creates the file
    read_write,         // never creates the file
    read_write_create,  // creates a missing file, readable and writable by its owner only
};

enum class Threading {
    serialized,            // SQLite's own mutex guards the connection
    one_thread_at_a_time,  // no mutex: the owner never uses it from two threads at once
};

// A busy time-out of 0: a locked database fails the statement at once.
inline constexpr int no_busy_timeout = 0;

// Opens the database with the given busy time-out, in serialized threading mode unless told.
// Returns an empty connection when SQLite refuses (or the path is empty), and then says why in
// `refusal` when given: SQLite's message for the refused connection, or `no_connection` when
// SQLite gave none at all (it could not allocate one).
// An existing file in a folder that cannot be written (no permission, a read-only file system)
// that cannot be read as usual there, as one in WAL mode cannot, is opened read-only as it stands,
// whatever the mode: read_only() then tells, and every write fails.
Connection open(const std::filesystem::path& path, OpenMode mode, int busy_timeout_ms,
                std::string* refusal = nullptr, Threading threading = Threading::serialized,
                std::string_view no_connection = "sqlite open failed");

// Whether the connection's main database refuses writes: opened read-only, or read-only as it
// stands in a folder that cannot be written.
bool read_only(sqlite3* db);

// The path as the UTF-8 text SQLite expects.
std::string path_text(const std::filesystem::path& path);

// sqlite3_exec without callback; false for a null connection or any result but SQLITE_OK.
bool execute(sqlite3* db, const char* sql);
inline bool execute(sqlite3* db, const std::string& sql) { return execute(db, sql.c_str()); }

// The primary result code of the connection's most recent failed call, and SQLite's text for it.
int error_code(sqlite3* db);
std::string error_message(sqlite3* db);
// Results saying that the file cannot be read as a database at all (not a database, corrupt,
// an I/O error, cannot be opened, no permission), unlike a wrong statement (a missing table)
// or a busy database.
bool unreadable_database(int code);
// Results that the same statement meets again on every run (a wrong statement, a constraint, a
// value of the wrong type or too large, a binding out of range), unlike a busy, full or failing
// disk.
bool permanent_failure(int code);

// True while a transaction is open on the connection.
bool in_transaction(sqlite3* db);
// Rows changed by the last completed INSERT, UPDATE or DELETE on the connection.
std::int64_t changes(sqlite3* db);
// The file of the connection's main database; "" for none or an in-memory one.
std::string file_name(sqlite3* db);
// Replaces the main database of `to` with a copy of the one of `from`, page by page, in one
// step (SQLite's online backup); false when the copy did not complete.
bool copy_database(sqlite3* from, sqlite3* to);

// Access to a prepared statement that someone else owns (a cache, or a Statement).
class StatementView {
public:
    StatementView() = default;
    explicit StatementView(sqlite3_stmt* stmt) : stmt_(stmt) {}

    bool valid() const { return stmt_ != nullptr; }
    explicit operator bool() const { return valid(); }
    sqlite3_stmt* get() const { return stmt_; }

    // Text is bound as a transient NUL-terminated copy: a NUL byte ends it.
    bool bind_text(int index, const std::string& text);
    bool bind_int64(int index, std::int64_t value);
    int step();
    bool step_row() { return step() == result_row; }
    bool step_done() { return step() == result_done; }
    // NULL reads as the empty text and as 0.
    std::string column_text(int column) const;
    std::int64_t column_int64(int column) const;
    bool column_is_null(int column) const;
    // Reset and clear the bindings, ready for the next use.
    void reset();

protected:
    sqlite3_stmt* stmt_ = nullptr;
};

// A statement prepared on construction (whole text, length -1) and finalised on destruction.
// Invalid when the prepare failed.
class Statement : public StatementView {
public:
    Statement() = default;
    Statement(sqlite3* db, const std::string& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

// "BEGIN IMMEDIATE" on construction; "ROLLBACK" on destruction unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Whether BEGIN IMMEDIATE succeeded.
    bool active() const { return active_; }
    // COMMIT; a failed commit is rolled back. False also when the transaction is not active.
    bool commit();
    void rollback();

private:
    sqlite3* db_;
    bool active_ = false;
};

// A deferred read transaction ("BEGIN") over a run of reads, so that SQLite takes its read lock
// and checks the file once for all of them; "COMMIT" when the scope ends. Inside a transaction
// that is already open it does nothing, so scopes nest. A writer on another connection waits
// for the scope to end.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

    // Whether this scope opened the transaction (false for a nested scope or a null connection).
    bool began() const { return db_ != nullptr; }

private:
    sqlite3* db_ = nullptr;
};

// Prepared statements keyed by their full SQL text, all on one connection. Entries are only
// added; every statement is finalised when the cache goes, so a cache must go before its
// connection closes.
class StatementCache {
public:
    StatementCache() = default;
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The cached statement, reset and cleared; prepared and cached on a miss. A statement that
    // fails to prepare is not cached and gives an invalid view.
    StatementView acquire(sqlite3* db, const std::string& sql);
    std::size_t size() const { return statements_.size(); }
    bool contains(const std::string& sql) const { return statements_.count(sql) != 0; }

    // The first failure that showed the connection's database unreadable, as SQLite's text, for
    // the owner to report; empty while there is none. Queries that meet one note it here.
    const std::string& database_failure() const { return failure_; }
    // Keeps the first failure only; true when this one was the first.
    bool note_database_failure(std::string message);

private:
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    std::string failure_;
};

// Resets and clears a borrowed statement when the scope ends, so it is ready for reuse.
class ResetOnExit {
public:
    explicit ResetOnExit(StatementView view) : view_(view) {}
    ~ResetOnExit() { view_.reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    StatementView view_;
};

// A double-quoted SQL identifier, with embedded quotes doubled.
std::string quote_identifier(std::string_view name);

}  // namespace app::sqlite
