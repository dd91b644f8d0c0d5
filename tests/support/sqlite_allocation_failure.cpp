#include "tests/support/sqlite_allocation_failure.h"

#include <sqlite3.h>

namespace testsupport {

SqliteAllocationFailure::SqliteAllocationFailure() : saved_(std::make_unique<sqlite3_mem_methods>()) {
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, saved_.get());
    // What was allocated before is still freed and measured the usual way.
    sqlite3_mem_methods failing = *saved_;
    failing.xMalloc = [](int) -> void* { return nullptr; };
    failing.xRealloc = [](void*, int) -> void* { return nullptr; };
    sqlite3_config(SQLITE_CONFIG_MALLOC, &failing);
}

SqliteAllocationFailure::~SqliteAllocationFailure() {
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_MALLOC, saved_.get());
    sqlite3_initialize();
}

}  // namespace testsupport
