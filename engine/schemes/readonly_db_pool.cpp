/*
 * Hands out read-only database connections and keeps those for the data folder's two databases in
 * a process-wide list. A request for a pooled path is answered from the list under a mutex, or
 * opened and added to it. Connections are shared handles, so dropping an entry closes nothing that
 * a caller still holds.
 */
#include "engine/schemes/readonly_db_pool.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tarnwick::local_modes {

namespace {

constexpr int kPooledBusyTimeoutMs = 1000;

struct ReadOnlyPoolEntry {
    std::filesystem::path path;
    app::sqlite::Connection connection;
};

struct ReadOnlyPool {
    std::mutex mutex;
    std::vector<ReadOnlyPoolEntry> entries;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
ReadOnlyPool& pool() {
    static ReadOnlyPool instance;
    return instance;
}

app::sqlite::Connection open_read_only(const std::filesystem::path& path) {
    return app::sqlite::open(path, app::sqlite::OpenMode::read_only, kPooledBusyTimeoutMs);
}

}  // namespace

bool is_pooled_database_path(const app::DataPaths& data, const std::filesystem::path& path) {
    const auto main_db = data.main_dictionary();
    // The empty check keeps an unset database path from matching an empty argument.
    if (!main_db.empty() && path == main_db) return true;
    const auto others_db = data.others_database();
    return !others_db.empty() && path == others_db;
}

app::sqlite::Connection shared_read_only_connection(const app::DataPaths& data, const std::filesystem::path& path) {
    if (path.empty()) return {};
    if (!is_pooled_database_path(data, path)) return open_read_only(path);

    ReadOnlyPool& p = pool();
    // Held while opening too, so two threads asking for the same path cannot both open it.
    std::lock_guard lock(p.mutex);
    for (const auto& entry : p.entries)
        if (entry.path == path) return entry.connection;

    app::sqlite::Connection connection = open_read_only(path);
    // A failed open returns before the list is touched: nothing is stored, an older entry stays,
    // and the next call tries again.
    if (!connection) return connection;
    // The same database of a former data folder gives way to this one.
    const auto name = path.filename();
    std::erase_if(p.entries, [&](const ReadOnlyPoolEntry& entry) { return entry.path.filename() == name; });
    p.entries.push_back({path, connection});
    return connection;
}

void close_read_only_pool() {
    ReadOnlyPool& p = pool();
    std::lock_guard lock(p.mutex);
    p.entries.clear();
}

}  // namespace tarnwick::local_modes
