/*
 * Counts the sleeps of SQLite's busy handler by making a copy of the default VFS the new default,
 * and takes an exclusive lock for tests to run into. The counter and both VFS pointers are shared
 * by the whole process, which is why a second SqliteBusyWaits is refused while one lives.
 */
#include "tests/support/sqlite_locking.h"

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace testsupport {

namespace {

std::atomic<int> g_sleeps{0};
sqlite3_vfs* g_plain = nullptr;
sqlite3_vfs g_counting{};

int counting_sleep(sqlite3_vfs*, int microseconds) {
    g_sleeps.fetch_add(1);
    return g_plain->xSleep(g_plain, microseconds);
}

}  // namespace

bool has_sqlite_mutex(sqlite3* db) { return sqlite3_db_mutex(db) != nullptr; }

SqliteBusyWaits::SqliteBusyWaits() {
    if (g_plain != nullptr) throw std::logic_error("one SqliteBusyWaits at a time");
    // Null asks for the default VFS, so this has to come before the copy is registered as the
    // default.
    g_plain = sqlite3_vfs_find(nullptr);
    // The default VFS in all but its name and its sleep; its methods find their state through
    // the copied fields.
    g_counting = *g_plain;
    g_counting.zName = "corvane-counting-sleeps";
    g_counting.pNext = nullptr;
    g_counting.xSleep = counting_sleep;
    g_sleeps.store(0);
    sqlite3_vfs_register(&g_counting, 1);
}

SqliteBusyWaits::~SqliteBusyWaits() {
    sqlite3_vfs_unregister(&g_counting);
    sqlite3_vfs_register(g_plain, 1);
    // A connection opened meanwhile must not sleep after this, because counting_sleep goes through
    // g_plain.
    g_plain = nullptr;
}

int SqliteBusyWaits::sleeps() const { return g_sleeps.load(); }

std::shared_ptr<void> SqliteBusyWaits::lock_exclusively(const std::filesystem::path& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle to close; closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    return std::shared_ptr<void>(db, [](void* held) {
        sqlite3* connection = static_cast<sqlite3*>(held);
        sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(connection);
    });
}

}  // namespace testsupport
