#pragma once
// One read-only connection per local-mode database (the data folder's orvel.db and others.db),
// shared by every lookup of the process. Any other path gets a private connection.

#include <filesystem>

#include "app/data_paths.h"
#include "app/sqlite_db.h"

namespace tarnwick::local_modes {

// True when the path is the data folder's orvel.db or others.db.
bool is_pooled_database_path(const app::DataPaths& data, const std::filesystem::path& path);

// The pooled connection for a pooled path (opened on first use), else a fresh connection
// nobody else holds. Empty for an empty path or a database that cannot be opened; failures
// are not remembered. Opening never creates a missing file.
app::sqlite::Connection shared_read_only_connection(const app::DataPaths& data, const std::filesystem::path& path);

// Drops the pool's references; holders keep theirs until they let go.
void close_read_only_pool();

}  // namespace tarnwick::local_modes
