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

}  // namespace

}  // namespace app
