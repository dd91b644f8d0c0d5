/*
 * Exercises both records on real files in temporary folders: the exact bytes and mode written, who
 * may take or remove them, and what is refused. The refusal tests write malformed text straight to
 * the record's name, then put a symlink and a FIFO there. The contents behind the symlink are a
 * valid record, so only the kind of file can cause that refusal.
 */
#include "app/server_records.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/exit_status.h"
#include "tests/support/test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(ServerExitRecord, WrittenOwnerOnlyAndTakenOnceByItsPid) {
    testsupport::TempDir dir;
    const fs::path file = dir / kServerExitFileName;
    ASSERT_TRUE(write_server_exit(dir.path(), 4242, platform::kExitRestart));
    EXPECT_EQ(testsupport::read_file(file), "4242 82");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Counts the folder's entries: a temporary file left behind by the atomic save would make it
    // 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // nothing beside it

    EXPECT_EQ(take_server_exit(dir.path(), 4243), std::nullopt);  // another process's: left there
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(take_server_exit(dir.path(), 4242), platform::kExitRestart);
    EXPECT_FALSE(fs::exists(file));
    // The first successful take removed the file, so the same pid gets nothing the second time.
    EXPECT_EQ(take_server_exit(dir.path(), 4242), std::nullopt);

    ASSERT_TRUE(write_server_exit(dir.path(), 7, 0));
    ASSERT_TRUE(write_server_exit(dir.path(), 8, platform::kExitStop));  // replaces
    EXPECT_EQ(take_server_exit(dir.path(), 8), platform::kExitStop);
    // The folder does not exist, and writing reports that as false without creating it.
    EXPECT_FALSE(write_server_exit(dir / "missing", 8, 0));

    ASSERT_TRUE(write_server_exit(dir.path(), 9, 1));
    remove_server_exit(dir.path());
    EXPECT_FALSE(fs::exists(file));
    remove_server_exit(dir.path());  // nothing there: no harm
}

// Whatever else is at the name is no record, and stays where it is.
TEST(ServerExitRecord, AnythingElseIsNoRecord) {
    // A megabyte of digits, far over the record size limit.
    const std::string long_text(1 << 20, '1');
    // Each text breaks one rule for pid 42: a missing part, a stray space or newline, a sign, a
    // status over 255, hex, a third number, or a letter after the digits. 4294967338 is 2^32 + 42,
    // which would pass for 42 if it were cut to 32 bits.
    const std::string cases[] = {
        "",        "42",      "42 ",   " 42 81",        "42  81",
        "42 81\n", "42 +81",  "42 -1", "42 256",        "-42 81",
        "0x2a 81", "42 81 0", "42 8l", "4294967338 81", long_text + " 81",
    };
    for (const std::string& text : cases) {
        testsupport::TempDir dir;
        testsupport::write_file(dir / kServerExitFileName, text);
        EXPECT_EQ(take_server_exit(dir.path(), 42), std::nullopt) << text.substr(0, 40);
        EXPECT_TRUE(fs::exists(dir / kServerExitFileName)) << text.substr(0, 40);
    }
    testsupport::TempDir dir;
    testsupport::write_file(dir / "elsewhere", "42 81");
    fs::create_symlink(dir / "elsewhere", dir / kServerExitFileName);
    EXPECT_EQ(take_server_exit(dir.path(), 42), std::nullopt);  // never through a link
    fs::remove(dir / kServerExitFileName);
    // A plain blocking open of a FIFO for reading waits for a writer, so a reader that did so
    // would hang the test here.
    ASSERT_EQ(::mkfifo((dir / kServerExitFileName).c_str(), 0600), 0);
    EXPECT_EQ(take_server_exit(dir.path(), 42), std::nullopt);  // nobody writes it: not waited on
}

TEST(ServerInstanceRecord, NamesThePidAndStartTimeAndIsRemovedOnlyByItsServer) {
    testsupport::TempDir dir;
    const fs::path file = dir / kServerInstanceFileName;
    // The largest 64-bit value shows that the start time keeps its full range through the text and
    // back.
    const ServerInstance instance{4242, 18446744073709551615ULL};
    ASSERT_TRUE(write_server_instance(dir.path(), instance));
    EXPECT_EQ(testsupport::read_file(file), "4242 18446744073709551615");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_server_instance(dir.path()), instance);

    remove_server_instance(dir.path(), 4243);  // a later server's record stays
    // A removal for the wrong pid must leave both numbers as they were, not merely the file.
    EXPECT_EQ(read_server_instance(dir.path()), instance);
    remove_server_instance(dir.path(), 4242);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_server_instance(dir.path()), std::nullopt);
    remove_server_instance(dir.path(), 4242);  // nothing there: no harm
    EXPECT_FALSE(write_server_instance(dir / "missing", instance));
}

TEST(ServerInstanceRecord, AnythingElseNamesNoServer) {
    // Here 0 and negative pids are refused too, and 18446744073709551616 is one more than the
    // start time can hold. In contrast to the exit status, a start time has no upper limit below
    // that of its type.
    const std::string cases[] = {
        "",       "42",        "42 ",          " 42 7",     "42 7\n", "0 7",
        "-42 7",  "42 -7",     "42 +7",        "4294967338 7", "42 18446744073709551616",
        "42 7 1", std::string(1 << 16, '4') + " 7",
    };
    // A fresh folder for each text keeps one case's file from affecting the next.
    for (const std::string& text : cases) {
        testsupport::TempDir dir;
        testsupport::write_file(dir / kServerInstanceFileName, text);
        EXPECT_EQ(read_server_instance(dir.path()), std::nullopt) << text.substr(0, 40);
    }
    testsupport::TempDir dir;
    testsupport::write_file(dir / "elsewhere", "42 7");
    fs::create_symlink(dir / "elsewhere", dir / kServerInstanceFileName);
    EXPECT_EQ(read_server_instance(dir.path()), std::nullopt);  // never through a link
    fs::remove(dir / kServerInstanceFileName);
    ASSERT_EQ(::mkfifo((dir / kServerInstanceFileName).c_str(), 0600), 0);
    EXPECT_EQ(read_server_instance(dir.path()), std::nullopt);  // nobody writes it: not waited on
}

}  // namespace
}  // namespace app
