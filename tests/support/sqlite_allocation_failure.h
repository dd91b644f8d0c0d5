#pragma once
// SQLite that cannot allocate, for the paths where it gives no connection at all: while a
// SqliteAllocationFailure lives, every allocation SQLite asks for fails. SQLite is shut down and
// started again around it, so no connection may be open in the process meanwhile.

#include <memory>

struct sqlite3_mem_methods;

namespace testsupport {

class SqliteAllocationFailure {
public:
    SqliteAllocationFailure();
    ~SqliteAllocationFailure();
    SqliteAllocationFailure(const SqliteAllocationFailure&) = delete;
    SqliteAllocationFailure& operator=(const SqliteAllocationFailure&) = delete;

private:
    std::unique_ptr<sqlite3_mem_methods> saved_;
};

}  // namespace testsupport
