#include "app/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/regular_file.h"
#include "tests/support/test_support.h"

namespace app {

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(FileIo, PlainWriteCreatesOwnerOnly) {
    testsupport::TempDir dir;
    ASSERT_TRUE(write_file(dir / "copy", std::string("a\0b", 3)));
    EXPECT_EQ(platform::read_file_to_string(dir / "copy"), std::string("a\0b", 3));
    EXPECT_EQ(mode_of(dir / "copy"), 0600u);
    EXPECT_FALSE(write_file(dir / "no" / "such", "x"));
}

// A file is never saved larger than its reader takes: it would read as nothing at all.
TEST(FileIo, SaveRefusesATextAboveTheReadCap) {
    testsupport::TempDir dir;
    ASSERT_TRUE(save_file(dir / "f", "12345", nullptr, 5));
    std::string failure;
    EXPECT_FALSE(save_file(dir / "f", "123456", &failure, 5));
    EXPECT_EQ(failure, "it would hold 6 bytes, more than the 5 it is read back with");
    EXPECT_EQ(platform::read_whole_file(dir / "f", 5), "12345");
}

}  // namespace

}  // namespace app
