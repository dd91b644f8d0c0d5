/*
 * Tests the sections and named events that processes share by name through the runtime folder. The
 * fixture points XDG_RUNTIME_DIR at a temporary folder, and the tests then open the same name
 * twice in one process or once more in a forked child. Besides the sharing itself they check the
 * files behind it: their mode, which ones are refused, and that they are removed with their last
 * user. Where two processes or threads must meet at a certain point, pipes, file locks or polling
 * hold one back until the other is there.
 */
#include "platform/shared_section.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/named_event.h"
#include "platform/runtime_dir.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

class SharedObjectsTest : public ::testing::Test {
protected:
    // How many descriptors of this process are open on `file`.
    static std::size_t descriptors_on(const fs::path& file) {
        const std::vector<fs::path> targets = testsupport::open_descriptor_targets();
        return std::count(targets.begin(), targets.end(), file);
    }

    // Must stay declared before env, whose initializer reads its path: members are built in the
    // order of their declaration.
    testsupport::TempDir temp;
    testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", temp.path().string()};
};

TEST_F(SharedObjectsTest, SectionIsCreatedOnceAndSharedAfterwards) {
    std::string error;
    auto first = SharedSection::open("Local\\TestSection", 4096, error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_TRUE(first->created());
    auto* bytes = static_cast<unsigned char*>(first->data());
    EXPECT_EQ(bytes[0], 0);
    // The last byte of the 4096, so the new file was extended to its full size.
    EXPECT_EQ(bytes[4095], 0);
    bytes[100] = 42;

    // This open has its own descriptor and mapping, so finding the 42 written through the first
    // one shows that both map the same file.
    auto second = SharedSection::open("Local\\TestSection", 4096, error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_FALSE(second->created());
    EXPECT_EQ(static_cast<unsigned char*>(second->data())[100], 42);

    // The file is looked up without the "Local\" prefix, which is not part of its name on disk.
    struct stat st {};
    ASSERT_EQ(::stat((runtime_directory() / "TestSection").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each entry fails at a different check in open: O_NOFOLLOW rejects the link, 0644 has bits within
// 077 (0644 & 077 is 044), and a folder cannot be opened for writing.
TEST_F(SharedObjectsTest, ASectionFileThatIsNotPrivatelyOursIsRefused) {
    const auto dir = runtime_directory();
    testsupport::write_file(temp / "elsewhere", std::string(4096, 'x'));
    ASSERT_EQ(::symlink((temp / "elsewhere").c_str(), (dir / "Linked").c_str()), 0);
    testsupport::write_file(dir / "Open", std::string(4096, 'x'));
    // Set explicitly so that the mode does not depend on the umask.
    ASSERT_EQ(::chmod((dir / "Open").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "Folder").c_str(), 0700), 0);
    for (const char* name : {"Linked", "Open", "Folder"}) {
        std::string error;
        EXPECT_EQ(SharedSection::open(name, 4096, error), nullptr) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST_F(SharedObjectsTest, EventsAreAutoResetAndSharedByName) {
    std::string error;
    auto a = NamedEvent::open("CorvaneKeyEvent", error);
    auto b = NamedEvent::open("CorvaneKeyEvent", error);
    auto other = NamedEvent::open("CommitCandidate", error);
    ASSERT_TRUE(a && b && other) << error;
    EXPECT_FALSE(a->wait(0ms));
    // Set through one handle and waited for through the other. The zero waits only poll, so the
    // order matters: false before the set, true once after it, then false again.
    b->set();
    EXPECT_FALSE(other->wait(0ms));
    EXPECT_TRUE(a->wait(0ms));
    EXPECT_FALSE(a->wait(0ms)) << "a wait that returns takes the signal";
    EXPECT_FALSE(NamedEvent::open(std::string(60, 'n'), error).has_value());
}

TEST_F(SharedObjectsTest, AnEventSetInAnotherProcessWakesTheWaiter) {
    std::string error;
    auto event = NamedEvent::open("SwitchToEn", error);
    ASSERT_TRUE(event) << error;
    const pid_t child = ::fork();
    // The child answers through its exit status, as a gtest failure recorded there would not reach
    // the parent. _exit skips the destructors, so the child's copy of the fixture does not clean
    // up what the parent still uses.
    if (child == 0) {
        std::string child_error;
        auto mine = NamedEvent::open("SwitchToEn", child_error);
        if (mine) mine->set();
        ::_exit(mine ? 0 : 1);
    }
    // The ten seconds are only an upper bound; a set that came before this wait is kept for it.
    EXPECT_TRUE(event->wait(10s));
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
}

// As a Windows section goes with its last handle: the file stays while any mapping of any process
// holds it, and goes with the last.
TEST_F(SharedObjectsTest, ASectionGoesWithItsLastMapping) {
    const fs::path file = runtime_directory() / "TestSection";
    std::string error;
    auto first = SharedSection::open("Local\\TestSection", 4096, error);
    ASSERT_NE(first, nullptr) << error;
    auto second = SharedSection::open("Local\\TestSection", 4096, error);
    ASSERT_NE(second, nullptr) << error;
    // The second mapping still holds its shared lock, so the destructor's try for an exclusive one
    // fails and the file stays. Each open has its own open file description, which is why the
    // locks conflict even within one process.
    first.reset();
    EXPECT_TRUE(fs::exists(file));
    second.reset();
    EXPECT_FALSE(fs::exists(file));

    // Another process's mapping keeps it, and takes it when that process closes it last.
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    // No section is open in the parent here. A child inherits open descriptions together with
    // their flock locks, which would blur whose mapping is the last.
    const pid_t child = ::fork();
    if (child == 0) {
        std::string child_error;
        auto held = SharedSection::open("Local\\TestSection", 4096, child_error);
        const char ready = held ? 'y' : 'n';
        (void)!::write(from_child[1], &ready, 1);
        // Blocks until the parent has opened and closed its own mapping, so that this one is
        // closed last.
        char go = 0;
        (void)!::read(to_child[0], &go, 1);
        // Needed before _exit, which runs no destructors: the file is removed by this reset.
        held.reset();
        ::_exit(0);
    }
    char ready = 0;
    ASSERT_EQ(::read(from_child[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'y');
    auto ours = SharedSection::open("Local\\TestSection", 4096, error);
    ASSERT_NE(ours, nullptr) << error;
    // The child made the file, so this open only joined it.
    EXPECT_FALSE(ours->created());
    ours.reset();
    EXPECT_TRUE(fs::exists(file)) << "the other process still maps it";
    (void)!::write(to_child[1], "g", 1);
    // Starts as a failure, so a waitpid that gives no status does not pass for a clean exit.
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(file));
    for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
}

// One that opened the file just before its last mapping removed it maps the file that stands at
// the name then, never the removed one that nobody else can find.
TEST_F(SharedObjectsTest, AnOpenThatMeetsTheRemovalMapsTheNewFile) {
    const fs::path file = runtime_directory() / "TestSection";
    testsupport::write_file(file, std::string(4096, 'o'));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    // Held as the last mapping holds it while it removes the file.
    const int remover = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(remover, 0);
    // Keeps the opener retrying in lock_shared, which gives up after ten seconds.
    ASSERT_EQ(::flock(remover, LOCK_EX), 0);
    std::unique_ptr<SharedSection> opened;
    std::string error;
    std::thread opener([&] { opened = SharedSection::open("Local\\TestSection", 4096, error); });
    // The remover accounts for one descriptor; a second means that the opener has the old file
    // open. Only then is the name removed, which leaves the opener with a file that no path leads
    // to.
    const bool waiting = testsupport::poll_until([&] { return descriptors_on(file) >= 2; });
    ::unlink(file.c_str());
    ::close(remover);
    // Joined before the assertions, because a fatal one returns from the test and destroying a
    // thread not yet joined ends the process.
    opener.join();
    ASSERT_TRUE(waiting) << "the opener never opened the file";
    ASSERT_NE(opened, nullptr) << error;
    // Once the lock was free, the opener saw that the path no longer named its file, went round
    // again and created a new one.
    EXPECT_TRUE(opened->created());
    static_cast<char*>(opened->data())[0] = 'n';
    EXPECT_EQ(testsupport::read_file(file).substr(0, 1), "n") << "the mapping is the file at the name";
}

// The events' table goes with the last event, and the lock that hands out its slots with it.
TEST_F(SharedObjectsTest, TheEventTableGoesWithTheLastEvent) {
    std::string error;
    auto a = NamedEvent::open("CorvaneKeyEvent", error);
    auto b = NamedEvent::open("CommitCandidate", error);
    ASSERT_TRUE(a && b) << error;
    a.reset();
    EXPECT_TRUE(fs::exists(runtime_directory() / "CorvaneNamedEvents"));
    b.reset();
    // An empty folder shows that the lock file is gone as well as the table.
    EXPECT_TRUE(fs::is_empty(runtime_directory()));
}

}  // namespace
}  // namespace platform
