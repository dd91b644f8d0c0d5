/*
 * Checks the read-only file mapping against real files in a temporary folder: what it accepts, how
 * long the mapping lives, and what a read past a shortened end does. The SIGBUS handler is
 * process-wide and goes in with the first mapping that gets past the size checks, so the death
 * test makes one of its own before it faults elsewhere. That fault is raised in a child process,
 * which is expected to die of it.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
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

    // The cap is inclusive: five bytes pass a cap of 5, and the same file is refused below with 4.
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

// A file copied over in place is truncated first; whoever still reads its mapping must not die.
TEST(MappedFile, PagesPastTheEndOfAFileCutShortReadAsZeros) {
    testsupport::TempDir dir;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages the file has 16384 bytes: keeping 0 makes all four pages fault, keeping
    // 4096 only the last three, and byte 4095 must still read 'x'.
    for (const std::size_t kept : {std::size_t{0}, page}) {
        testsupport::write_file(dir / "data", std::string(4 * page, 'x'));
        std::optional<MappedFile> mapped = map_regular_file(dir / "data", 4 * page);
        ASSERT_TRUE(mapped);
        ASSERT_EQ(::truncate((dir / "data").c_str(), static_cast<off_t>(kept)), 0);
        std::size_t nonzero = 0;
        for (std::size_t i = kept; i < mapped->size; ++i) nonzero += mapped->data.get()[i] != 0;
        EXPECT_EQ(nonzero, 0u) << "kept " << kept;
        if (kept > 0) EXPECT_EQ(mapped->data.get()[kept - 1], 'x');
        release_resident_pages(mapped->data.get(), mapped->size);
        // The handler put anonymous pages in place of the lost ones, so dropping them gives zeros
        // again, not the file's old bytes.
        EXPECT_EQ(mapped->data.get()[mapped->size - 1], 0) << "after its pages were let go";
    }
}

// The same fault in any other mapping still ends the process, as it would without us.
TEST(MappedFileDeathTest, AFaultOutsideTheseMappingsIsPassedOn) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "guarded", "1");
    // The temporary mapping is gone after this statement, but the handler stays installed, so the
    // fault below reaches it with an address in no guarded range.
    ASSERT_TRUE(map_regular_file(dir / "guarded", 1)) << "the guard is in place";
    testsupport::write_file(dir / "other", std::string(8192, 'x'));
    const auto read_past_the_end = [&] {
        const int fd = ::open((dir / "other").c_str(), O_RDONLY | O_CLOEXEC);
        void* view = ::mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd, 0);
        // A failed setup exits with 0, as surviving the read does, and the predicate accepts
        // neither.
        if (fd < 0 || view == MAP_FAILED || ::truncate((dir / "other").c_str(), 0) != 0) std::_Exit(0);
        // The volatile access keeps the otherwise unused read from being optimized away.
        static_cast<volatile const char*>(view)[4096];
        std::_Exit(0);
    };
    // Killed by SIGBUS, or reported by a sanitizer's own handler, which then exits in failure.
    const auto died_of_the_fault = [](int status) {
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
    };
    EXPECT_EXIT(read_past_the_end(), died_of_the_fault, "");
}

}  // namespace

}  // namespace platform
