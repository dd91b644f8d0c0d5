#pragma once
// For user-dictionary tests: a temporary data folder whose orvel_user.db is the user database
// of the process, and every cached connection dropped after each test.

#include <gtest/gtest.h>

#include <string>

#include "app/data_paths.h"
#include "engine/userdict/user_database.h"
#include "tests/support/test_support.h"

namespace testsupport {

class UserDatabaseTest : public ::testing::Test {
protected:
    UserDatabaseTest() { user_dictionary::set_user_database_path(user); }
    ~UserDatabaseTest() override { user_dictionary::set_user_database_path({}); }
    void TearDown() override { user_dictionary::invalidate_user_databases(); }

    TempDir dir;
    app::DataPaths data{dir.path()};
    std::string user = user_dictionary::user_database_path(data);
    std::string main = data.main_dictionary().string();
};

}  // namespace testsupport
