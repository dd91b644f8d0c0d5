/*
 * Checks what the capped reader accepts and refuses, using real files, folders, FIFOs, links and a
 * device. A refusal must come back at once: a reader that waited on the FIFO would hang the test
 * instead of failing it.
 */
#include "platform/regular_file.h"

#include <sys/stat.h>
#include <cerrno>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

TEST(RegularFile, ReadingTellsUnreadableFromEmpty) {
    testsupport::TempDir dir;
    EXPECT_EQ(read_whole_file(dir / "missing"), std::nullopt);
    // A folder can be opened read-only, so it is the file type check that refuses it.
    EXPECT_EQ(read_whole_file(dir.path()), std::nullopt) << "a folder";
    testsupport::write_file(dir / "empty", "");
    EXPECT_EQ(read_whole_file(dir / "empty"), std::string());
    EXPECT_EQ(read_file_to_string(dir / "missing"), "");
}

// A reader of user files must never wait on a FIFO (nobody may ever write to it) nor try to
// swallow a device.
TEST(RegularFile, ReadingTakesOnlyRegularFilesUpToTheCap) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "data", "12345");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The cap is inclusive: five bytes pass at 5 and fail at 4.
    EXPECT_EQ(read_whole_file(dir / "data", 5), "12345");
    EXPECT_EQ(read_whole_file(dir / "data", 4), std::nullopt) << "over the cap";
    EXPECT_EQ(read_whole_file(dir / "missing", 100), std::nullopt);
    EXPECT_EQ(read_whole_file(dir.path(), 100), std::nullopt) << "a folder";
    EXPECT_EQ(read_whole_file(dir / "fifo", 100), std::nullopt) << "a FIFO, without waiting";
    // The device is refused by its type before any read, so the result does not depend on the size
    // it reports.
    EXPECT_EQ(read_whole_file("/dev/zero", 100), std::nullopt) << "a device";

    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    for (const char* name : {"fifo", "zero", "link-to-fifo"}) {
        EXPECT_EQ(read_whole_file(dir / name), std::nullopt) << name;
        EXPECT_EQ(read_file_to_string(dir / name), "") << name;
        // Cleared so that an ENOENT left by an earlier call cannot be taken for this one's.
        errno = 0;
        EXPECT_FALSE(open_regular_file(dir / name).valid()) << name;
        EXPECT_NE(errno, ENOENT) << name;
    }
    errno = 0;
    EXPECT_FALSE(open_regular_file(dir / "missing").valid());
    EXPECT_EQ(errno, ENOENT);

    fs::create_symlink(dir / "data", dir / "link-to-data");
    EXPECT_TRUE(open_regular_file(dir / "link-to-data").valid());
    // The target is a regular file, so the refusal is due to the link itself.
    EXPECT_FALSE(open_regular_file(dir / "link-to-data", false).valid());
    EXPECT_EQ(read_whole_file(dir / "link-to-data", 5), "12345");
    EXPECT_EQ(read_whole_file(dir / "link-to-data", 5, false), std::nullopt);
}

}  // namespace

}  // namespace platform
