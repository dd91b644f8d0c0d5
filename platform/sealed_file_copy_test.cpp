#include "platform/sealed_file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/regular_file.h"
#include "tests/support/test_support.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// The copy keeps what was read whatever happens to the file, and whoever holds its mapping
// keeps the copy after the copy object goes.
TEST(SealedFileCopy, KeepsWhatWasReadUntilTheLastOwnerLetsGo) {
    testsupport::TempDir dir;
    const fs::path path = dir / "data";
    testsupport::write_file(path, "12345");
    std::optional<SealedFileCopy> copy = SealedFileCopy::make(path, 5);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size(), 5u);
    std::shared_ptr<const char> view = copy->map();
    ASSERT_TRUE(view);
    EXPECT_EQ(testsupport::mappings_of(path), 0u) << "the file itself is never mapped";
    EXPECT_EQ(testsupport::copies_mapped_of(path), 1u);
    ASSERT_TRUE(copy->name_in_process());
    EXPECT_EQ(read_whole_file(*copy->name_in_process()), "12345") << "opened by its name";

    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    testsupport::write_file(path, "abcdefgh");
    EXPECT_EQ(std::string_view(view.get(), 5), "12345");
    copy.reset();
    EXPECT_EQ(std::string_view(view.get(), 5), "12345") << "the mapping holds the copy";
    EXPECT_EQ(testsupport::copies_mapped_of(path), 1u);
    view.reset();
    EXPECT_EQ(testsupport::copies_mapped_of(path), 0u);
}

// Not even this process can change a copy through its name.
TEST(SealedFileCopy, TheCopyCannotBeWrittenCutOrGrown) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "data", "12345");
    const std::optional<SealedFileCopy> copy = SealedFileCopy::make(dir / "data", 5);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->name_in_process());
    const UniqueFd writer(::open(copy->name_in_process()->c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer);
    EXPECT_EQ(::pwrite(writer.get(), "x", 1, 0), -1);
    EXPECT_NE(::ftruncate(writer.get(), 0), 0);
    EXPECT_NE(::ftruncate(writer.get(), 4096), 0);
    EXPECT_EQ(std::string_view(copy->map().get(), 5), "12345");
}

// What was looked at through a descriptor is what is copied, from its first byte, though another
// file has taken the name since.
TEST(SealedFileCopy, CopiesTheFileOpenOnADescriptorWhateverHasItsNameNow) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "data", "12345");
    const UniqueFd fd = open_regular_file(dir / "data");
    ASSERT_TRUE(fd);
    char head[2];
    ASSERT_EQ(::read(fd.get(), head, sizeof head), 2);
    testsupport::write_file(dir / "other", "abcdefgh");
    fs::rename(dir / "other", dir / "data");
    const std::optional<SealedFileCopy> copy = SealedFileCopy::make(fd.get(), dir / "data", 5);
    ASSERT_TRUE(copy);
    EXPECT_EQ(std::string_view(copy->map().get(), copy->size()), "12345");
}

TEST(SealedFileCopy, RefusesWhatIsNoRegularFileWithinTheCapAndSaysWhy) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "data", "12345");
    testsupport::write_file(dir / "empty", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::vector<std::pair<fs::path, std::size_t>> refused = {
        {dir / "data", 4},       // over the cap
        {dir / "empty", 100},    //
        {dir / "missing", 100},  //
        {dir.path(), 100},       // a folder
        {dir / "fifo", 100},     // not waited on
        {"/dev/zero", 100},      // a device
    };
    for (const auto& [path, cap] : refused) {
        std::string error;
        EXPECT_FALSE(SealedFileCopy::make(path, cap, &error)) << path;
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    }
}

// A file copied over in place while it is read ends before the size it had when opened, or
// goes on past it: the copy fails instead of holding part of one file and part of another.
TEST(SealedFileCopy, AFileThatEndsEarlyOrGoesOnWhileReadIsRefused) {
    testsupport::TempDir dir;
    const std::string bytes(10000, 'x');
    testsupport::write_file(dir / "data", bytes);
    const UniqueFd fd = open_regular_file(dir / "data");
    ASSERT_TRUE(fd);
    struct Case {
        std::size_t stated_size;
        std::string error;  // empty for a copy
    };
    for (const Case& c : {Case{bytes.size() + 1, "cut short"}, Case{bytes.size() - 1, "grew"},
                          Case{bytes.size(), ""}}) {
        std::string error;
        const std::optional<SealedFileCopy> copy = SealedFileCopy::copy_open_file(fd.get(), c.stated_size, "data", &error);
        EXPECT_EQ(copy.has_value(), c.error.empty()) << c.stated_size;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (copy) {
            EXPECT_EQ(std::string_view(copy->map().get(), copy->size()), bytes);
        }
    }
}

}  // namespace

}  // namespace platform
