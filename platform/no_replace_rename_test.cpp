/*
 * Checks in one temporary folder that a rename moves a whole folder to a free name and is refused
 * by an empty folder, a full one and a file.
 */
#include "platform/no_replace_rename.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(RenameNoReplace, MovesOnlyOntoNothing) {
    testsupport::TempDir dir;
    fs::create_directory(dir / "staging");
    testsupport::write_file(dir / "staging" / "orvel.db", "x");
    // An empty error_code converts to false, so EXPECT_FALSE here means success.
    EXPECT_FALSE(platform::rename_no_replace(dir / "staging", dir / "done"));
    EXPECT_EQ(testsupport::read_file(dir / "done" / "orvel.db"), "x");
    EXPECT_FALSE(fs::exists(dir / "staging"));

    // rename(2) would replace an empty folder; this never does.
    fs::create_directory(dir / "staging");
    fs::create_directory(dir / "empty");
    EXPECT_EQ(platform::rename_no_replace(dir / "staging", dir / "empty"), std::errc::file_exists);
    EXPECT_EQ(platform::rename_no_replace(dir / "staging", dir / "done"), std::errc::file_exists);
    testsupport::write_file(dir / "file", "y");
    EXPECT_EQ(platform::rename_no_replace(dir / "staging", dir / "file"), std::errc::file_exists);
    // The three refusals must have left the source in place and the file's content as it was.
    EXPECT_TRUE(fs::is_directory(dir / "staging"));
    EXPECT_EQ(testsupport::read_file(dir / "file"), "y");

    EXPECT_EQ(platform::rename_no_replace(dir / "missing", dir / "elsewhere"), std::errc::no_such_file_or_directory);
}

}  // namespace
