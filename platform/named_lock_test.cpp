/*
 * Tests the named locks between threads, between forked processes and against planted files, each
 * test in a runtime folder of its own. Threads can show exclusion because every acquisition opens
 * its own descriptor; a killed child shows that the kernel frees a dead holder's lock. Two tests
 * count open lock descriptors to learn that a waiter has begun, and two stress tests count how
 * many holders are inside at once while lock files keep being removed and made again.
 */
#include "platform/named_lock.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "platform/runtime_dir.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kLockName = "Local\\PlatformTest.Lock";

class NamedLockTest : public ::testing::Test {
protected:
    // How many descriptors of this process are open on lock files of the test's runtime folder:
    // one more once a waiter has begun to try for a lock.
    std::size_t lock_descriptors() const {
        const std::vector<fs::path> targets = testsupport::open_descriptor_targets();
        return std::count_if(targets.begin(), targets.end(), [&](const fs::path& target) {
            return target.extension() == ".lock" && target.string().starts_with(temp.path().string());
        });
    }

    testsupport::TempDir temp;
    testsupport::ScopedEnv env{"XDG_RUNTIME_DIR", temp.path().string()};
};

// A child process that takes the lock, reports, then sleeps until it is killed.
class LockHolder {
public:
    // The parent's read blocks until the child has tried for the lock, so holding() is settled
    // once the constructor returns.
    explicit LockHolder(const char* name) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            NamedLock lock = NamedLock::acquire(name, 0ms);
            const char byte = lock.held() ? 'y' : 'n';
            (void)!::write(fds[1], &byte, 1);
            // The child never leaves this loop, so the destructor of lock does not run: only its
            // death frees the lock, and the file stays behind.
            for (;;) ::pause();
        }
        ::close(fds[1]);
        char byte = 0;
        // A child that dies before writing closes the pipe, and read returns 0: not holding.
        holding_ = ::read(fds[0], &byte, 1) == 1 && byte == 'y';
        ::close(fds[0]);
    }
    ~LockHolder() { kill(); }
    bool holding() const { return holding_; }
    // Waits for the child's end, after which the kernel has closed its descriptors and dropped the
    // lock. Setting pid_ to -1 makes a second call, such as the destructor's, do nothing.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

TEST_F(NamedLockTest, LockHeldByAnotherProcessTimesOutAfterTheWait) {
    LockHolder holder(kLockName);
    ASSERT_TRUE(holder.holding());
    NamedLock lock = NamedLock::acquire(kLockName, 300ms);
    EXPECT_EQ(lock.status(), LockStatus::timed_out);
    EXPECT_FALSE(lock.held());
}

TEST_F(NamedLockTest, HolderKilledMidHoldLeavesTheLockToTheNextWaiter) {
    LockHolder holder(kLockName);
    ASSERT_TRUE(holder.holding());
    holder.kill();
    // The dead child's file is still at the path; this acquisition opens that same file and finds
    // it unlocked.
    NamedLock lock = NamedLock::acquire(kLockName, 30000ms);
    EXPECT_EQ(lock.status(), LockStatus::acquired);
    EXPECT_TRUE(lock.held());
}

TEST_F(NamedLockTest, WaiterGetsTheLockWhenTheHolderReleasesWithinTheWait) {
    NamedLock first = NamedLock::acquire(kLockName, 0ms);
    ASSERT_TRUE(first.held());
    std::thread releaser([&] {
        // The two descriptors are first's own and the waiter's, so the release comes only after
        // the waiting acquisition has opened the file.
        EXPECT_TRUE(testsupport::poll_until([&] { return lock_descriptors() >= 2; })) << "no waiter";
        first.release();
    });
    NamedLock second = NamedLock::acquire(kLockName, 30000ms);
    releaser.join();
    EXPECT_EQ(second.status(), LockStatus::acquired);
}

TEST_F(NamedLockTest, ThreadsOfOneProcessExcludeEachOther) {
    NamedLock first = NamedLock::acquire(kLockName, 0ms);
    ASSERT_TRUE(first.held());
    LockStatus other = LockStatus::failed;
    std::thread([&] { other = NamedLock::acquire(kLockName, 30ms).status(); }).join();
    EXPECT_EQ(other, LockStatus::timed_out);
    // Even the same thread cannot take it twice: each acquisition has its own descriptor.
    EXPECT_EQ(NamedLock::acquire(kLockName, 0ms).status(), LockStatus::timed_out);

    first.release();
    EXPECT_FALSE(first.held());
    std::thread([&] { other = NamedLock::acquire(kLockName, 0ms).status(); }).join();
    EXPECT_EQ(other, LockStatus::acquired);
}

TEST_F(NamedLockTest, DestroyingOrMovingFromTheLockHandsItOnCorrectly) {
    {
        NamedLock first = NamedLock::acquire(kLockName, 0ms);
        NamedLock moved = std::move(first);
        // Moving leaves first with no descriptor and status failed, so its destructor cannot
        // remove the file that moved holds.
        EXPECT_FALSE(first.held());
        EXPECT_TRUE(moved.held());
        EXPECT_EQ(NamedLock::acquire(kLockName, 0ms).status(), LockStatus::timed_out);
    }
    EXPECT_TRUE(NamedLock::acquire(kLockName, 0ms).held());
}

TEST_F(NamedLockTest, DifferentNamesDoNotInterfere) {
    NamedLock a = NamedLock::acquire("Local\\A", 0ms);
    NamedLock b = NamedLock::acquire("Local\\B", 0ms);
    EXPECT_TRUE(a.held());
    EXPECT_TRUE(b.held());
}

// As a Windows mutex goes with its last handle, the lock file goes with its holder, and the locks
// folder with its last lock; the next acquisition makes both again.
TEST_F(NamedLockTest, TheLockFileGoesWithItsHolder) {
    // The "Local\" prefix is dropped and ".lock" added to the rest of the name.
    const fs::path file = runtime_directory() / "locks" / "PlatformTest.Lock.lock";
    NamedLock lock = NamedLock::acquire(kLockName, 0ms);
    ASSERT_TRUE(lock.held());
    EXPECT_TRUE(fs::exists(file));
    lock.release();
    EXPECT_FALSE(fs::exists(runtime_directory() / "locks"));
    {
        auto single = SingleInstanceLock::try_take(kLockName);
        ASSERT_TRUE(single.has_value());
        EXPECT_TRUE(fs::exists(file));
        // Destroyed before single, so the folder is not yet empty and stays until single gives up
        // the last lock.
        NamedLock other = NamedLock::acquire("Local\\Other", 0ms);
        ASSERT_TRUE(other.held());
    }
    EXPECT_FALSE(fs::exists(runtime_directory() / "locks"));
    EXPECT_TRUE(NamedLock::acquire(kLockName, 0ms).held());
}

// A waiter that opened the file before its holder removed it gets a file nobody else can find:
// it must take the one at the name instead, or a newcomer would hold the lock beside it.
TEST_F(NamedLockTest, AWaiterOnARemovedFileTakesTheOneThatStands) {
    NamedLock first = NamedLock::acquire(kLockName, 0ms);
    ASSERT_TRUE(first.held());
    std::optional<NamedLock> waited;
    std::thread waiter([&] { waited.emplace(NamedLock::acquire(kLockName, 30000ms)); });
    // Kept in a variable and asserted after the join: leaving the test with a joinable thread
    // would end the program.
    const bool waiting = testsupport::poll_until([&] { return lock_descriptors() >= 2; });
    first.release();
    waiter.join();
    ASSERT_TRUE(waiting) << "no waiter";
    ASSERT_TRUE(waited && waited->held());
    // Had waited locked the removed file, these calls would make a new one at the path and
    // succeed.
    EXPECT_EQ(NamedLock::acquire(kLockName, 0ms).status(), LockStatus::timed_out);
    EXPECT_FALSE(SingleInstanceLock::try_take(kLockName).has_value());
}

// Many acquisitions at once, each removing the file as it lets go: never two holders.
TEST_F(NamedLockTest, RemovalNeverLetsTwoHoldIt) {
    // Once with the waiting lock, once with the one that gives up at once; both delete their file
    // on release.
    for (const bool waits : {true, false}) {
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> taken{0};
        const auto hold = [&] {
            // fetch_add returns the count before it: 0 for a lone holder, 1 when another is
            // inside, which counts as an overlap.
            if (inside.fetch_add(1) != 0) ++overlaps;
            ++taken;
            std::this_thread::yield();
            inside.fetch_sub(1);
        };
        const auto work = [&] {
            for (int i = 0; i < 100; ++i) {
                if (waits) {
                    const NamedLock lock = NamedLock::acquire(kLockName, 30000ms);
                    if (lock.held()) hold();
                } else if (const auto lock = SingleInstanceLock::try_take(kLockName)) {
                    hold();
                }
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(work);
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(overlaps.load(), 0) << (waits ? "named lock" : "single instance");
        // Tries without waiting may lose, so the number taken varies up to 4 * 100; this only
        // rules out that none got in.
        EXPECT_GT(taken.load(), 0);
    }
}

// The same between processes, as the server, its watchdog and corvane-config share the settings'
// and other named mutexes: each counts itself in and out in memory they all see.
TEST_F(NamedLockTest, ProcessesRemovingItNeverHoldItTogether) {
    struct Shared {
        std::atomic<int> inside;
        std::atomic<int> overlaps;
        std::atomic<int> taken;
    };
    // Shared and mapped before the forks, so parent and children see the same counters; plain
    // memory would be copied for each child.
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) Shared{};
    std::vector<pid_t> children;
    for (int n = 0; n < 3; ++n) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0; i < 100; ++i) {
                const NamedLock lock = NamedLock::acquire(kLockName, 30000ms);
                // A failed acquisition is not repeated; it leaves taken below 300 and fails the
                // test at the end.
                if (!lock.held()) continue;
                if (shared->inside.fetch_add(1) != 0) ++shared->overlaps;
                ++shared->taken;
                ::sched_yield();
                shared->inside.fetch_sub(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(shared->overlaps.load(), 0);
    // 3 children times 100 turns: every acquisition must succeed within its wait.
    EXPECT_EQ(shared->taken.load(), 300);
    ::munmap(memory, sizeof(Shared));
}

TEST_F(NamedLockTest, LockFileIsOwnerOnlyInTheLocksFolder) {
    NamedLock lock = NamedLock::acquire(kLockName, 0ms);
    ASSERT_TRUE(lock.held());
    struct stat st {};
    // lstat does not follow a link, so S_ISREG holds only for a real file at the path.
    ASSERT_EQ(::lstat((runtime_directory() / "locks" / "PlatformTest.Lock.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NamedLockTest, PlantedSymlinkOrUnsafeRuntimeFolderFails) {
    const fs::path locks = runtime_subdirectory("locks");
    fs::create_symlink(temp / "target", locks / "PlatformTest.Lock.lock");
    NamedLock lock = NamedLock::acquire(kLockName, 0ms);
    EXPECT_EQ(lock.status(), LockStatus::failed);
    EXPECT_FALSE(lock.error().empty());
    // An open that followed the link would have created the target.
    EXPECT_FALSE(fs::exists(temp / "target"));

    ::chmod(runtime_directory().c_str(), 0755);
    // A runtime folder that others can read is refused, and reported as a status rather than
    // thrown.
    EXPECT_EQ(NamedLock::acquire("Local\\Other", 0ms).status(), LockStatus::failed);
}

TEST_F(NamedLockTest, UnsafeNameThrows) {
    // invalid_argument is a logic_error, so the handlers for runtime_error in the lock code let it
    // through.
    EXPECT_THROW(NamedLock::acquire("Local\\..", 0ms), std::invalid_argument);
    EXPECT_THROW(SingleInstanceLock::try_take("a/b"), std::invalid_argument);
}

TEST_F(NamedLockTest, SingleInstanceLockIsExclusiveForItsLife) {
    constexpr const char* name = "Local\\PlatformTest_SingleInstance";
    {
        auto first = SingleInstanceLock::try_take(name);
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(SingleInstanceLock::try_take(name).has_value());
        std::optional<SingleInstanceLock> from_thread;
        std::thread([&] { from_thread = SingleInstanceLock::try_take(name); }).join();
        EXPECT_FALSE(from_thread.has_value());

        // The child inherits first's descriptor, and a flock lasts until every copy is closed.
        // Being declared later, other_process is destroyed first, so the child is gone when first
        // gives up.
        LockHolder other_process(name);
        EXPECT_FALSE(other_process.holding());
    }
    EXPECT_TRUE(SingleInstanceLock::try_take(name).has_value());
}

TEST_F(NamedLockTest, LockFileOfTheCallersChoice) {
    const fs::path file = temp / "job.lock";
    {
        auto first = SingleInstanceLock::try_take_file(file);
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(SingleInstanceLock::try_take_file(file).has_value());
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // This file stays on disk after its holder, so it is the same file locked again.
    EXPECT_TRUE(SingleInstanceLock::try_take_file(file).has_value());
    fs::create_symlink(file, temp / "link.lock");
    // The target is free at this point, so only the link itself can be the reason for the refusal.
    EXPECT_FALSE(SingleInstanceLock::try_take_file(temp / "link.lock").has_value());
    EXPECT_FALSE(SingleInstanceLock::try_take_file(temp / "no" / "folder.lock").has_value());
}

}  // namespace
}  // namespace platform
