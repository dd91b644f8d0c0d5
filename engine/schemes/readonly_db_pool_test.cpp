/*
 * Checks which paths share a connection and how long the pool keeps one alive. Sharing is seen by
 * comparing raw handles. Lifetime is seen through weak pointers, which expire once the last
 * holder, pool or test, lets go. Database files are created before they are opened, since the pool
 * creates none.
 */
#include "engine/schemes/readonly_db_pool.h"

#include <gtest/gtest.h>

#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace {

using tarnwick::local_modes::close_read_only_pool;
using tarnwick::local_modes::is_pooled_database_path;
using tarnwick::local_modes::shared_read_only_connection;

// The pool outlives a single test, so it is emptied before and after each one. TearDown runs
// before the members are destroyed, so the pool releases its files while both folders still exist.
// The folders are declared first because the data paths are built from them.
class ReadOnlyPool : public ::testing::Test {
protected:
    void SetUp() override { close_read_only_pool(); }
    void TearDown() override { close_read_only_pool(); }

    testsupport::TempDir folder_a;
    testsupport::TempDir folder_b;
    const app::DataPaths data_a{folder_a.path()};
    const app::DataPaths data_b{folder_b.path()};
};

TEST_F(ReadOnlyPool, EmptyPathGivesNothing) { EXPECT_FALSE(shared_read_only_connection(data_a, {})); }

TEST_F(ReadOnlyPool, PooledPathsShareOneConnection) {
    testsupport::execute_sql(folder_a / "others.db", "CREATE TABLE kaomoji(x)");
    EXPECT_TRUE(is_pooled_database_path(data_a, folder_a / "others.db"));
    // No such file exists here; the answer comes from comparing paths alone.
    EXPECT_TRUE(is_pooled_database_path(data_a, folder_a / "orvel.db"));
    EXPECT_FALSE(is_pooled_database_path(data_a, folder_a / "english.db"));

    const auto first = shared_read_only_connection(data_a, folder_a / "others.db");
    const auto second = shared_read_only_connection(data_a, folder_a / "others.db");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
}

TEST_F(ReadOnlyPool, OtherPathsGetPrivateConnections) {
    testsupport::execute_sql(folder_a / "OTHERS.db", "CREATE TABLE kaomoji(x)");
    // Letter case counts: this is not the pooled path.
    EXPECT_FALSE(is_pooled_database_path(data_a, folder_a / "OTHERS.db"));
    auto first = shared_read_only_connection(data_a, folder_a / "OTHERS.db");
    const auto second = shared_read_only_connection(data_a, folder_a / "OTHERS.db");
    ASSERT_TRUE(first && second);
    // Both connections are alive at this point, so different handles really mean two separate
    // connections.
    EXPECT_NE(first.get(), second.get());
    // A weak pointer does not keep the connection open. It expires as soon as the test lets go,
    // which proves that the pool holds no reference.
    std::weak_ptr<sqlite3> watch = first;
    first.reset();
    EXPECT_TRUE(watch.expired());
}

// The first call fails because there is no file. Once the dictionary is built, the same path must
// open and be pooled, so the earlier failure cannot have been stored.
TEST_F(ReadOnlyPool, MissingFileIsNotCreatedAndNotRemembered) {
    const auto path = folder_a / "orvel.db";
    EXPECT_FALSE(shared_read_only_connection(data_a, path));
    EXPECT_FALSE(std::filesystem::exists(path));
    testsupport::build_main_dictionary(path, {{"ni", "你", 10}});
    const auto later = shared_read_only_connection(data_a, path);
    ASSERT_TRUE(later);
    EXPECT_EQ(later.get(), shared_read_only_connection(data_a, path).get());
}

TEST_F(ReadOnlyPool, ConnectionsAreReadOnly) {
    testsupport::build_main_dictionary(folder_a / "orvel.db", {{"ni", "你", 10}});
    const auto db = shared_read_only_connection(data_a, folder_a / "orvel.db");
    ASSERT_TRUE(db);
    EXPECT_FALSE(app::sqlite::execute(db.get(), "DELETE FROM tbl_1_n"));
}

// Both folders contain an others.db, and entries are replaced by file name. Opening the one in B
// therefore drops the entry for A, even though their full paths differ.
TEST_F(ReadOnlyPool, NewDataFolderReplacesTheOldEntry) {
    testsupport::execute_sql(folder_a / "others.db", "CREATE TABLE kaomoji(x)");
    testsupport::execute_sql(folder_b / "others.db", "CREATE TABLE kaomoji(x)");
    app::sqlite::Connection held_a = shared_read_only_connection(data_a, folder_a / "others.db");
    ASSERT_TRUE(held_a);
    std::weak_ptr<sqlite3> watch_a = held_a;
    // The pool still has an entry for this path, but the answer depends on the data folder passed
    // in, not on what is pooled.
    EXPECT_FALSE(is_pooled_database_path(data_b, folder_a / "others.db"));
    const auto b = shared_read_only_connection(data_b, folder_b / "others.db");
    ASSERT_TRUE(b);
    EXPECT_NE(b.get(), held_a.get());
    // The holder of A's connection keeps it; the pool no longer does.
    EXPECT_TRUE(app::sqlite::execute(held_a.get(), "SELECT count(*) FROM kaomoji"));
    // The test held the last reference: had the pool kept its own, the weak pointer would not
    // expire.
    held_a.reset();
    EXPECT_TRUE(watch_a.expired());
}

TEST_F(ReadOnlyPool, ClosingThePoolOpensAfreshNextTime) {
    testsupport::execute_sql(folder_a / "others.db", "CREATE TABLE kaomoji(x)");
    auto before = shared_read_only_connection(data_a, folder_a / "others.db");
    std::weak_ptr<sqlite3> watch = before;
    close_read_only_pool();
    EXPECT_FALSE(watch.expired());  // still held here
    const auto after = shared_read_only_connection(data_a, folder_a / "others.db");
    // The old connection is still held, so its address cannot be reused and the comparison is
    // reliable.
    EXPECT_NE(before.get(), after.get());
    before.reset();
    // Closing the pool dropped its share earlier, so letting go here closes the old connection
    // while the new one stays pooled.
    EXPECT_TRUE(watch.expired());
}

}  // namespace
