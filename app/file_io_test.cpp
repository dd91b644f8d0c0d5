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

TEST(FileIo, AtomicSaveReplacesWholeAndOwnerOnly) {
    testsupport::TempDir dir;
    const fs::path file = dir / "config.toml";
    testsupport::write_file(file, "old and longer text");
    ::chmod(file.c_str(), 0444);
    testsupport::write_file(dir / "config.toml.tmp", "stale");
    ::chmod((dir / "config.toml.tmp").c_str(), 0644);

    ASSERT_TRUE(save_file_atomically(file, "new"));
    EXPECT_EQ(platform::read_file_to_string(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(dir / "config.toml.tmp"));
    EXPECT_FALSE(save_file_atomically(dir / "missing" / "x.toml", "x"));
}

TEST(FileIo, ReplaceThroughATemporaryTellsWhichStepFailed) {
    testsupport::TempDir dir;
    const fs::path file = dir / "choice.txt";
    testsupport::write_file(file, "old");
    EXPECT_EQ(replace_file_through(dir / "choice-1.tmp", file, "new\n"), FileReplace::replaced);
    EXPECT_EQ(platform::read_file_to_string(file), "new\n");
    EXPECT_FALSE(fs::exists(dir / "choice-1.tmp"));

    EXPECT_EQ(replace_file_through(dir / "missing" / "choice-2.tmp", file, "x"), FileReplace::not_written);
    // A folder with something in it cannot be replaced; the written temporary file stays.
    fs::create_directories(dir / "taken" / "inside");
    EXPECT_EQ(replace_file_through(dir / "choice-3.tmp", dir / "taken", "kept"), FileReplace::not_moved);
    EXPECT_EQ(platform::read_file_to_string(dir / "choice-3.tmp"), "kept");
    EXPECT_EQ(platform::read_file_to_string(file), "new\n");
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
