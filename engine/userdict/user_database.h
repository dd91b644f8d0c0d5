#pragma once
// orvel_user.db: its location, schema (version 3, WAL), the per-thread connection cache and
// the guard that leaves no transaction open on a shared connection.

#include <cstdint>
#include <string>

#include "app/data_paths.h"
#include "app/sqlite_db.h"

namespace user_dictionary {

inline constexpr int schema_version = 3;
inline constexpr int busy_timeout_ms = 5000;

// The data folder's "orvel_user.db", as UTF-8; empty when there is no data folder.
std::string user_database_path(const app::DataPaths& data);
// Names the user database whose connections open_user_database caches: start-up passes
// user_database_path of the resolved data paths. Until then it is the empty path, as when
// there is no data folder.
void set_user_database_path(const std::string& path);

// Opens (creating when missing, owner-only) with a 5000 ms busy time-out, WAL and the schema.
// Empty when the file cannot be opened or its schema cannot be brought to version 3. A file
// written by a newer schema is refused, never rewritten.
app::sqlite::Connection open_shared_database(const std::string& path);
// As open_shared_database, but the connection to the user database (set_user_database_path,
// compared byte for byte) is cached per thread until the path or the database generation changes.
app::sqlite::Connection open_user_database(const std::string& path);

bool ensure_schema(sqlite3* db);
// Case-sensitive match of the column name; false for a missing table.
bool table_has_column(sqlite3* db, const std::string& table, const std::string& column);
bool enable_wal(sqlite3* db);
// Puts an existing database into WAL mode; never creates a file.
bool ensure_wal(const std::string& path);
bool execute(sqlite3* db, const char* sql);

std::uint64_t database_generation();
// Makes every thread's cached connection stale and empties the shared read-only pool.
void invalidate_user_databases();

// Holds a connection for one operation; rolls back a transaction still open when it goes.
class ConnectionGuard {
public:
    explicit ConnectionGuard(app::sqlite::Connection connection) : connection_(std::move(connection)) {}
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    sqlite3* get() const { return connection_.get(); }
    explicit operator bool() const { return connection_ != nullptr; }

private:
    app::sqlite::Connection connection_;
};

}  // namespace user_dictionary
