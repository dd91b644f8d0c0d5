/*
 * Opens the user database, creates or upgrades its tables and reuses one connection per thread for
 * the path registered as the user database. Other paths get a new connection on each call. A
 * shared generation number ties the caches together: raising it makes each thread drop its
 * connection the next time it asks for one. A file with a newer schema version is refused before
 * anything is written to it.
 */
#include "engine/userdict/user_database.h"

#include <atomic>
#include <mutex>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "engine/schemes/readonly_db_pool.h"

namespace user_dictionary {

namespace {

// IF NOT EXISTS lets this run on each open, but it leaves an existing table's columns as they are;
// ensure_schema adds those that older tables lack. For fixed positions, the UNIQUE rule allows one
// entry per place in a context.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS user_dictionary_operations(dictionary TEXT NOT NULL,key TEXT NOT NULL,"
    "value TEXT NOT NULL,operation TEXT NOT NULL CHECK(operation IN ('upsert','delete')),"
    "weight INTEGER NOT NULL DEFAULT 0,display TEXT NOT NULL DEFAULT '',"
    "user_inserted INTEGER NOT NULL DEFAULT 0,weight_edited INTEGER NOT NULL DEFAULT 0,"
    "updated_at INTEGER NOT NULL DEFAULT(unixepoch()),PRIMARY KEY(dictionary,key,value));"
    "CREATE TABLE IF NOT EXISTS personal_dictionary_receipts( request_id TEXT PRIMARY KEY, payload TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS candidate_selection_state(context_key TEXT NOT NULL,entry_key TEXT NOT NULL,"
    "value TEXT NOT NULL,selection_count INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(context_key,entry_key,value));"
    "CREATE TABLE IF NOT EXISTS fixed_candidate_positions(context_key TEXT NOT NULL,entry_key TEXT NOT NULL,"
    "value TEXT NOT NULL,position INTEGER NOT NULL CHECK(position BETWEEN 1 AND 5),"
    "PRIMARY KEY(context_key,entry_key,value),UNIQUE(context_key,position));"
    "CREATE TABLE IF NOT EXISTS quick_phrase_slots(code TEXT PRIMARY KEY,slot INTEGER NOT NULL CHECK(slot>=0));"
    "CREATE TABLE IF NOT EXISTS english_slots(code TEXT PRIMARY KEY,slot INTEGER NOT NULL CHECK(slot>=0));"
    "CREATE TABLE IF NOT EXISTS date_time_format_order(category TEXT NOT NULL,format TEXT NOT NULL,"
    "position INTEGER NOT NULL CHECK(position>=0),PRIMARY KEY(category,format));"
    "CREATE TABLE IF NOT EXISTS dictionary_state(name TEXT PRIMARY KEY,value TEXT NOT NULL);";

std::atomic<std::uint64_t> generation{0};

// The mutex guards the path because one thread may replace the string while another compares it.
struct UserDatabaseName {
    std::mutex mutex;
    std::string path;
};

UserDatabaseName& user_database_name() {
    static UserDatabaseName name;
    return name;
}

// Compares text, not files: another spelling of the same path is opened without the cache.
bool is_user_database(const std::string& path) {
    UserDatabaseName& name = user_database_name();
    std::lock_guard lock(name.mutex);
    return name.path == path;
}

// A cached connection is valid for one path and one generation; if either differs, it is replaced.
struct UserDatabaseCache {
    std::string path;
    std::uint64_t generation = 0;
    app::sqlite::Connection connection;

    void reset() {
        path.clear();
        generation = 0;
        connection.reset();
    }
};

UserDatabaseCache& thread_cache() {
    thread_local UserDatabaseCache cache;
    return cache;
}

// Gives -1 if the version cannot be read. That is below any schema version, so such a file is not
// mistaken for a newer one.
std::int64_t stored_user_version(sqlite3* db) {
    app::sqlite::Statement version(db, "PRAGMA user_version");
    if (!version.step_row()) return -1;
    return version.column_int64(0);
}

void log_newer_schema(sqlite3* db, std::int64_t version) {
    if (!diagnostic_log::enabled()) return;
    diagnostic_log::write("User database " + app::sqlite::file_name(db) +
                          " has schema version " + std::to_string(version) + ", newer than " +
                          std::to_string(schema_version) +
                          "; it is not opened and its schema is not changed.");
}

// A newer program's file is not ours to downgrade, nor to change in any way.
bool written_by_newer_schema(sqlite3* db) {
    const std::int64_t version = stored_user_version(db);
    if (version <= schema_version) return false;
    log_newer_schema(db, version);
    return true;
}

}  // namespace

std::string user_database_path(const app::DataPaths& data) {
    const std::filesystem::path path = data.user_database();
    if (path.empty()) return {};
    return app::sqlite::path_text(path);
}

void set_user_database_path(const std::string& path) {
    UserDatabaseName& name = user_database_name();
    std::lock_guard lock(name.mutex);
    name.path = path;
}

bool execute(sqlite3* db, const char* sql) { return app::sqlite::execute(db, sql); }

bool table_has_column(sqlite3* db, const std::string& table, const std::string& column) {
    app::sqlite::Statement info(db, "SELECT name FROM pragma_table_info(?1)");
    if (!info || !info.bind_text(1, table)) return false;
    while (info.step_row())
        if (info.column_text(0) == column) return true;
    return false;
}

// The version is written last, so if a step fails, the old number stays and the next open runs the
// upgrade again.
bool ensure_schema(sqlite3* db) {
    if (written_by_newer_schema(db)) return false;
    if (!execute(db, kSchema)) return false;
    if (!table_has_column(db, "user_dictionary_operations", "user_inserted") &&
        !execute(db, "ALTER TABLE user_dictionary_operations ADD COLUMN user_inserted INTEGER NOT NULL DEFAULT 0"))
        return false;
    if (!table_has_column(db, "user_dictionary_operations", "weight_edited") &&
        !execute(db, "ALTER TABLE user_dictionary_operations ADD COLUMN weight_edited INTEGER NOT NULL DEFAULT 0"))
        return false;
    if (stored_user_version(db) == schema_version) return true;
    // The number is spelled out here and must change together with schema_version. With 4 there
    // and 3 here, the comparison above would fail on each open and the version would be written
    // again.
    return execute(db, "PRAGMA user_version=3");
}

bool enable_wal(sqlite3* db) {
    app::sqlite::Statement pragma(db, "PRAGMA journal_mode=WAL");
    // SQLite answers with the mode now in force, which can differ from the one requested, so the
    // text has to be compared.
    return pragma.step_row() && pragma.column_text(0) == "wal";
}

// Opens without the create mode, so a missing file is a failure and is not created empty.
bool ensure_wal(const std::string& path) {
    const auto db = app::sqlite::open(path, app::sqlite::OpenMode::read_write, busy_timeout_ms);
    return db && enable_wal(db.get());
}

app::sqlite::Connection open_shared_database(const std::string& path) {
    auto db = app::sqlite::open(path, app::sqlite::OpenMode::read_write_create, busy_timeout_ms);
    if (!db) return {};
    // Checked before WAL, which would rewrite the header of a file that is then refused.
    if (written_by_newer_schema(db.get())) return {};
    // The result is ignored: a database that cannot switch to WAL is still used in its present
    // mode.
    enable_wal(db.get());
    if (!ensure_schema(db.get())) return {};
    return db;
}

app::sqlite::Connection open_user_database(const std::string& path) {
    if (!is_user_database(path)) return open_shared_database(path);
    // Read before opening. If another thread raises the number meanwhile, the cache keeps the
    // older one and the next call opens afresh.
    const std::uint64_t current = generation.load();
    UserDatabaseCache& cache = thread_cache();
    if (cache.connection && cache.path == path && cache.generation == current) return cache.connection;
    cache.reset();
    auto db = open_shared_database(path);
    if (!db) return {};
    cache.path = path;
    cache.generation = current;
    cache.connection = db;
    return db;
}

std::uint64_t database_generation() { return generation.load(); }

// Frees this thread's connection and the read-only pool at once. Other threads keep theirs until
// they next call open_user_database, so the file may stay open for a while.
void invalidate_user_databases() {
    generation.fetch_add(1);
    thread_cache().reset();
    tarnwick::local_modes::close_read_only_pool();
}

// A cached connection outlives the guard, so a transaction left open by an early return would
// otherwise carry over to the next user on this thread.
ConnectionGuard::~ConnectionGuard() {
    if (connection_ && app::sqlite::in_transaction(connection_.get())) execute(connection_.get(), "ROLLBACK");
}

}  // namespace user_dictionary
