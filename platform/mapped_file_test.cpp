#include "platform/mapped_file.h"

#include <sys/stat.h>

#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

TEST(MappedFile, MapsRegularFilesUpToTheCapAndUnmapsWithTheLastOwner) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "data", "12345");
    testsupport::write_file(dir / "empty", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    std::optional<MappedFile> mapped = map_regular_file(dir / "data", 5);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(std::string_view(mapped->data.get(), mapped->size), "12345");
    EXPECT_EQ(testsupport::mappings_of(dir / "data"), 1u);
    release_resident_pages(mapped->data.get(), mapped->size);
    EXPECT_EQ(std::string_view(mapped->data.get(), mapped->size), "12345") << "read in again";
    std::shared_ptr<const char> other_owner = mapped->data;
    mapped.reset();
    EXPECT_EQ(testsupport::mappings_of(dir / "data"), 1u) << "still owned";
    EXPECT_EQ(other_owner.get()[4], '5');
    other_owner.reset();
    EXPECT_EQ(testsupport::mappings_of(dir / "data"), 0u);

    EXPECT_FALSE(map_regular_file(dir / "data", 4)) << "over the cap";
    EXPECT_FALSE(map_regular_file(dir / "empty", 100));
    EXPECT_FALSE(map_regular_file(dir / "missing", 100));
    EXPECT_FALSE(map_regular_file(dir.path(), 100)) << "a folder";
    EXPECT_FALSE(map_regular_file(dir / "fifo", 100)) << "a FIFO, without waiting";
    EXPECT_FALSE(map_regular_file("/dev/zero", 100)) << "a device";
}

}  // namespace

}  // namespace platform
