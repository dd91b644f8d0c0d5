#pragma once
// For tests of the locks a connection takes or meets: SQLite's own mutex, and a database that a
// writer holds locked.

#include <filesystem>
#include <memory>

struct sqlite3;

namespace testsupport {

// Whether SQLite guards the connection with a mutex of its own (serialized threading mode).
bool has_sqlite_mutex(sqlite3* db);

// While one of these lives, every connection opened in this process sleeps through a VFS that
// counts the sleeps of SQLite's busy handler (a connection without a busy time-out never sleeps).
class SqliteBusyWaits {
public:
    SqliteBusyWaits();
    ~SqliteBusyWaits();
    SqliteBusyWaits(const SqliteBusyWaits&) = delete;
    SqliteBusyWaits& operator=(const SqliteBusyWaits&) = delete;

    // Busy-handler sleeps of connections opened since this was made.
    int sleeps() const;

    // Holds an exclusive lock on the database (BEGIN EXCLUSIVE on a connection of its own) until
    // the returned object goes; null when the lock could not be taken.
    static std::shared_ptr<void> lock_exclusively(const std::filesystem::path& database);
};

}  // namespace testsupport
