/*
 * Wraps SQLite's C calls so that handles are released by scope and failures come back as false,
 * empty or invalid values. open() yields a shared connection; statements are prepared on its raw
 * pointer, bound, stepped and reset. The transaction types run plain SQL through execute() and ask
 * SQLite itself whether a transaction is still open. Statements, transactions and caches keep only
 * raw pointers, so the connection must outlive them.
 */
#include "app/sqlite_db.h"

#include <sqlite3.h>

#include <cctype>
#include <system_error>
#include <utility>

#include "platform/file_state.h"

namespace app::sqlite {

// The header spells these codes out because it only forward-declares SQLite's types; a mismatch
// stops the build here.
static_assert(result_ok == SQLITE_OK && result_row == SQLITE_ROW && result_done == SQLITE_DONE);

std::string path_text(const std::filesystem::path& path) {
    // Native paths are UTF-8 bytes here.
    return path.string();
}

namespace {

// The file as a URI that tells SQLite nothing changes it while it is open.
std::string immutable_uri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        // Unsigned, because isalnum is undefined for negative values and the shift below needs a
        // value from 0 to 255.
        const auto byte = static_cast<unsigned char>(c);
        // Bytes with a meaning in a URI are escaped: '?' (0x3F) becomes "%3F", where a raw one
        // would end the path and start the parameters. Bytes from 0x80 up pass unchanged.
        if (std::isalnum(byte) || byte >= 0x80 || std::string_view("/-._~").find(c) != std::string_view::npos) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xf];
        }
    }
    return uri + "?immutable=1";
}

// Whether no file can be made beside the database: SQLite can keep none of its own there.
bool in_unwritable_folder(const std::filesystem::path& path) {
    // A bare name such as "a.db" has an empty parent path, so the current folder is asked about
    // instead.
    return !platform::unwritable(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."))
                .empty();
}

bool readable(sqlite3* db) { return sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

Connection open(const std::filesystem::path& path, OpenMode mode, int busy_timeout_ms, std::string* refusal,
                Threading threading, std::string_view no_connection) {
    // SQLite would take an empty name as a request for a private temporary database, so it is
    // refused first.
    if (path.empty()) {
        if (refusal) *refusal = "no database file";
        return {};
    }
    int flags = threading == Threading::serialized ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
        case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
        case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    }
    std::error_code ec;
    // Asked before SQLite opens the file, since afterwards a newly created file looks like an old
    // one.
    const bool existed = std::filesystem::exists(path, ec);

    sqlite3* raw = nullptr;
    const std::string text = path_text(path);
    if (sqlite3_open_v2(text.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
        // SQLite may hand back a connection even when the open fails. Its message is copied first,
        // because the text belongs to the connection closed on the next line.
        if (refusal) *refusal = raw ? std::string(sqlite3_errmsg(raw)) : std::string(no_connection);
        if (raw) sqlite3_close(raw);
        return {};
    }
    if (mode != OpenMode::read_write_create && in_unwritable_folder(path) && !readable(raw)) {
        // A database in WAL mode is read through files beside it, which a folder that cannot be
        // written cannot take; nobody can write the database there either, so it is read as it
        // stands, without them.
        sqlite3_close(raw);
        raw = nullptr;
        // Keeps the threading flag, swaps the access flags for read-only, and turns on URI names,
        // without which "?immutable=1" would be part of the file name.
        const int as_it_stands =
            (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        if (sqlite3_open_v2(immutable_uri(text).c_str(), &raw, as_it_stands, nullptr) != SQLITE_OK) {
            if (refusal) *refusal = raw ? std::string(sqlite3_errmsg(raw)) : std::string(no_connection);
            if (raw) sqlite3_close(raw);
            return {};
        }
    }
    // From here the shared pointer owns the handle; the returns above had to close it by hand.
    Connection connection(raw, [](sqlite3* db) { sqlite3_close(db); });
    // Only a file made by this call gets the owner-only mode; an existing one keeps its
    // permissions. A failure lands in ec and does not fail the open.
    if (mode == OpenMode::read_write_create && !existed) {
        // The file holds the user's own data; its journal files inherit this mode.
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, ec);
    }
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    return connection;
}

bool execute(sqlite3* db, const char* sql) {
    if (!db) return false;
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// An extended result code holds its primary code in the low byte: 2067 (a UNIQUE violation) & 0xff
// gives 19, SQLITE_CONSTRAINT.
int error_code(sqlite3* db) { return db ? sqlite3_errcode(db) & 0xff : SQLITE_MISUSE; }

std::string error_message(sqlite3* db) { return db ? sqlite3_errmsg(db) : "no database"; }

bool unreadable_database(int code) {
    switch (code & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM: return true;
        default: return false;
    }
}

bool permanent_failure(int code) {
    switch (code & 0xff) {
        case SQLITE_ERROR:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
        case SQLITE_RANGE: return true;
        default: return false;
    }
}

bool read_only(sqlite3* db) { return db && sqlite3_db_readonly(db, "main") == 1; }

// Autocommit is off from BEGIN until COMMIT or ROLLBACK, so 0 means a transaction is open.
bool in_transaction(sqlite3* db) { return db && sqlite3_get_autocommit(db) == 0; }

std::int64_t changes(sqlite3* db) { return db ? sqlite3_changes64(db) : 0; }

std::string file_name(sqlite3* db) {
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    return file ? file : "";
}

bool copy_database(sqlite3* from, sqlite3* to) {
    if (!from || !to) return false;
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) return false;
    // -1 asks for all remaining pages in one step. The finish must follow whatever the step
    // returned, because it frees the backup object.
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    return step == SQLITE_DONE && finish == SQLITE_OK;
}

bool StatementView::bind_text(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's string may go
    // before the statement is stepped.
    return stmt_ && sqlite3_bind_text(stmt_, index, text.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

bool StatementView::bind_int64(int index, std::int64_t value) {
    return stmt_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

int StatementView::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

std::string StatementView::column_text(int column) const {
    if (!stmt_) return {};
    // The text is fetched before its byte count: this call may convert the value to UTF-8, and the
    // count must describe the converted form.
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t StatementView::column_int64(int column) const {
    return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

bool StatementView::column_is_null(int column) const {
    return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

void StatementView::reset() {
    if (!stmt_) return;
    // sqlite3_reset keeps the bound values, so they are cleared separately; otherwise the next
    // user could run with old parameters.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Statement::Statement(sqlite3* db, const std::string& sql) {
    if (!db) return;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return;
    }
    stmt_ = stmt;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The source is left null, so the statement is finalised once, by its new owner.
Statement::Statement(Statement&& other) noexcept : StatementView(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Transaction::Transaction(sqlite3* db) : db_(db) { active_ = execute(db_, "BEGIN IMMEDIATE"); }

Transaction::~Transaction() { rollback(); }

bool Transaction::commit() {
    if (!active_) return false;
    if (execute(db_, "COMMIT")) {
        active_ = false;
        return true;
    }
    // A COMMIT that fails, on a busy database for instance, can leave the transaction open, so it
    // is ended here.
    rollback();
    return false;
}

void Transaction::rollback() {
    if (!active_) return;
    // Cleared first, so the destructor's later call does nothing. SQLite may already have rolled
    // back by itself after some errors, hence the check before ROLLBACK.
    active_ = false;
    if (in_transaction(db_)) execute(db_, "ROLLBACK");
}

ReadTransaction::ReadTransaction(sqlite3* db) {
    // db_ is set only when this scope's own BEGIN succeeded; the destructor of a nested scope
    // therefore leaves the outer transaction open.
    if (db && !in_transaction(db) && execute(db, "BEGIN")) db_ = db;
}

ReadTransaction::~ReadTransaction() {
    if (!db_ || !in_transaction(db_)) return;
    if (!execute(db_, "COMMIT")) execute(db_, "ROLLBACK");
}

StatementCache::~StatementCache() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
}

StatementView StatementCache::acquire(sqlite3* db, const std::string& sql) {
    // A hit returns the shared statement without looking at db. Acquiring the same text again
    // resets it under any earlier view, so one text must not be in use twice at once.
    if (auto found = statements_.find(sql); found != statements_.end()) {
        StatementView view(found->second);
        view.reset();
        return view;
    }
    if (!db) return {};
    sqlite3_stmt* stmt = nullptr;
    // Empty or comment-only SQL prepares with SQLITE_OK but yields no statement; the null check
    // keeps it out of the cache.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return {};
    }
    statements_.emplace(sql, stmt);
    return StatementView(stmt);
}

bool StatementCache::note_database_failure(std::string message) {
    if (!failure_.empty()) return false;
    // An empty failure_ means that none was noted, so an empty message is replaced by a text that
    // is not.
    failure_ = message.empty() ? "unknown error" : std::move(message);
    return true;
}

std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

}  // namespace app::sqlite
