/*
 * Runs real child processes, mostly /bin/sh with small scripts, and checks what they saw and how
 * they ended. Scripts report through their exit status or through a file whose path they get in an
 * environment variable, which is set before the start because the child takes its environment
 * then. Scripts that loop for ever stand for long-running programs, and each test that starts one
 * also signals it and waits for it, so that no child outlives its test.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/exit_status.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

// Runs a small shell script as the program; the code under test never uses a shell itself.
std::optional<int> run_sh(const std::vector<std::string>& args) {
    const SpawnResult result = spawn_process("/bin/sh", args);
    if (!result.started) {
        ADD_FAILURE() << result.error;
        return std::nullopt;
    }
    EXPECT_GT(result.pid, 0);
    return wait_process(result.pid);
}

TEST(ProcessTest, ArgumentsArriveVerbatimWithoutShellInterpretation) {
    testsupport::TempDir temp;
    const auto out = temp / "args.txt";
    // Each of these would be split, expanded, run or dropped if a shell saw it on the way.
    const std::vector<std::string> tricky = {"a b", "$(touch pwned)", "'q'", "\"", "*", "", "x;y"};
    // After -c and the script, sh takes "zero" as $0 and the rest as $@. printf repeats its format
    // for each argument, so the file holds one line per argument, with an empty line for the empty
    // one.
    std::vector<std::string> args = {"-c", "printf '%s\\n' \"$0\" \"$@\" > \"$OUT\"", "zero"};
    args.insert(args.end(), tricky.begin(), tricky.end());
    testsupport::ScopedEnv env("OUT", out.string());
    ASSERT_EQ(run_sh(args), 0);
    std::string expected = "zero\n";
    for (const auto& arg : tricky) expected += arg + "\n";
    EXPECT_EQ(testsupport::read_file(out), expected);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(ProcessTest, ExitStatusAndSignalsAreReported) {
    EXPECT_EQ(run_sh({"-c", "exit 0"}), 0);
    EXPECT_EQ(run_sh({"-c", "exit " + std::to_string(kExitStop)}), kExitStop);
    EXPECT_EQ(run_sh({"-c", "exit " + std::to_string(kExitRestart)}), kExitRestart);
    // The shell kills itself, so there is no exit status and the signal number is reported as 137.
    EXPECT_EQ(run_sh({"-c", "kill -9 $$"}), 128 + 9);
}

TEST(ProcessTest, MissingProgramIsNotStarted) {
    // The first path fails in posix_spawn, the empty one before it is called; both must give a
    // message.
    for (const char* program : {"/nonexistent/corvane-program", ""}) {
        const SpawnResult result = spawn_process(program, {});
        EXPECT_FALSE(result.started) << program;
        EXPECT_FALSE(result.error.empty()) << program;
    }
}

TEST(ProcessTest, ProgramIsNotSearchedOnPath) {
    // Without a PATH search "sh" is a file name relative to the current folder, where there is
    // none.
    EXPECT_FALSE(spawn_process("sh", {"-c", "exit 0"}).started);
}

TEST(ProcessTest, ChildInheritsNoDescriptorBeyondStderr) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // deliberately without O_CLOEXEC
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(write_end.get());
    // `test` exits with 1 when the path is missing. The check of descriptor 2 below shows that the
    // same probe does find a descriptor that is open.
    EXPECT_EQ(run_sh({"-c", probe}), 1);
    EXPECT_EQ(run_sh({"-c", "test -e /proc/self/fd/2"}), 0);
}

// The script compares field 6 of its own stat line, the session id, with its pid. It ends in ":"
// so that it exits with 0 even when the comparison fails.
TEST(ProcessTest, WorkingFolderAndSessionAreTheChildsOwnWhenAsked) {
    testsupport::TempDir temp;
    const auto out = temp / "child.txt";
    testsupport::ScopedEnv env("OUT", out.string());
    const std::string here = std::filesystem::current_path().string();
    // The child reports its folder and whether it leads its own session (session id = its pid).
    const std::vector<std::string> script = {
        "-c", "pwd -P > \"$OUT\"; set -- $(cat /proc/$$/stat); [ \"$6\" = \"$$\" ] && echo leader >> \"$OUT\"; :"};
    struct Case {
        SpawnOptions options;
        std::string expected;
    };
    // pwd -P prints the path with its links resolved, so the expected folder must be resolved as
    // well.
    const std::filesystem::path folder = std::filesystem::canonical(temp.path());
    const Case cases[] = {
        {{}, here + "\n"},
        {{folder, false}, folder.string() + "\n"},
        {{{}, true}, here + "\nleader\n"},
        {{folder, true}, folder.string() + "\nleader\n"},
    };
    for (const Case& c : cases) {
        const SpawnResult child = spawn_process("/bin/sh", script, c.options);
        ASSERT_TRUE(child.started) << child.error;
        EXPECT_EQ(wait_process(child.pid), 0);
        EXPECT_EQ(testsupport::read_file(out), c.expected) << c.options.working_folder << c.options.new_session;
    }

    const SpawnResult missing = spawn_process("/bin/sh", {"-c", "exit 0"}, {temp / "absent", false});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.empty());
}

// A held process is asked to stop and seen to end whether or not it is reaped, and its program
// file is known only while it runs; once reaped it can no longer be asked.
TEST(ProcessTest, HeldProcessIsSeenToEnd) {
    const SpawnResult child = spawn_process("/bin/sh", {"-c", "while :; do sleep 1; done"});
    ASSERT_TRUE(child.started) << child.error;
    std::optional<ProcessHandle> held = ProcessHandle::open(child.pid);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->pid(), child.pid);
    EXPECT_TRUE(held->running());
    EXPECT_EQ(process_executable(child.pid), std::filesystem::canonical("/bin/sh"));
    const std::vector<int> pids = running_process_ids();
    for (const int pid : {child.pid, current_process_id()})
        EXPECT_NE(std::find(pids.begin(), pids.end(), pid), pids.end()) << pid;
    EXPECT_EQ(process_executable(current_process_id()), current_executable_path());
    // A wait beside another descriptor ends when that one is readable first.
    int other[2];
    ASSERT_EQ(::pipe(other), 0);
    const UniqueFd read_end(other[0]);
    const UniqueFd write_end(other[1]);
    // Makes the pipe readable while the child still runs, so the wait below has to return false.
    ASSERT_TRUE(write_all(write_end.get(), "x"));
    EXPECT_FALSE(held->wait_for_end(read_end.get()));
    // The wait only looked at the descriptor: the byte is still in the pipe.
    EXPECT_TRUE(wait_readable(read_end.get(), std::chrono::milliseconds(0)));

    char byte = 0;
    // Takes the byte out, so that the next wait can only be ended by the process.
    ASSERT_TRUE(read_exact(read_end.get(), &byte, 1));

    ASSERT_TRUE(held->request_stop());
    EXPECT_TRUE(held->wait_for_end(read_end.get()));  // not yet reaped
    EXPECT_FALSE(held->running());
    // An ended process has no program file to read, even though its pid stays taken until the wait
    // below.
    EXPECT_EQ(process_executable(child.pid), std::filesystem::path());
    EXPECT_EQ(wait_process(child.pid), 128 + SIGTERM);
    EXPECT_FALSE(held->running());
    // The wait has reaped the child, so the handle no longer has a process to signal.
    EXPECT_FALSE(held->request_stop());

    for (const int pid : {-1, 0}) {
        EXPECT_FALSE(ProcessHandle::open(pid)) << pid;
        EXPECT_EQ(process_executable(pid), std::filesystem::path()) << pid;
    }
}

// A child handed over is reaped once it ends, leaving no zombie; one still running when the reaper
// goes is left alone, to be waited for by whoever wants its status.
TEST(ProcessTest, ReaperWaitsForTheChildrenItIsGiven) {
    const SpawnResult quick = spawn_process("/bin/sh", {"-c", "exit 3"});
    const SpawnResult lasting = spawn_process("/bin/sh", {"-c", "while :; do sleep 1; done"});
    ASSERT_TRUE(quick.started && lasting.started);
    {
        // The inner block makes the reaper's destructor run while the second child is still
        // looping; it must return without waiting for that child.
        ChildReaper reaper;
        reaper.adopt(quick.pid);
        reaper.adopt(lasting.pid);
        reaper.adopt(0);  // ignored
        // Only the looping child may remain in the count; had the 0 been counted, it would stay at
        // 2 or more.
        ASSERT_TRUE(testsupport::poll_until([&] { return reaper.waiting() == 1; })) << reaper.waiting();
        EXPECT_EQ(wait_process(quick.pid), std::nullopt) << "already reaped";
    }
    ASSERT_EQ(::kill(lasting.pid, SIGKILL), 0);
    // The status can still be read here only because the reaper left this child unreaped.
    EXPECT_EQ(wait_process(lasting.pid), 128 + SIGKILL);
}

// The start time stays the same while a process runs, is never before this process's for a child
// of it, and is read past a program name with spaces and parentheses in it.
TEST(ProcessTest, StartTimeNamesOneProcess) {
    testsupport::TempDir dir;
    // The stat line then holds "(a) b (c)", where cutting at the first ')' would shift the fields
    // after it.
    const std::filesystem::path odd = dir / "a) b (c";
    testsupport::link_or_copy(std::filesystem::canonical("/bin/sh"), odd);
    const SpawnResult child = spawn_process(odd, {"-c", "while :; do sleep 1; done"});
    ASSERT_TRUE(child.started) << child.error;
    const std::optional<std::uint64_t> mine = process_start_time(current_process_id());
    const std::optional<std::uint64_t> its = process_start_time(child.pid);
    ASSERT_TRUE(mine && its);
    // Equal is allowed, as both may have started within the same clock tick.
    EXPECT_GE(*its, *mine);
    EXPECT_EQ(process_start_time(child.pid), its);
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    EXPECT_EQ(wait_process(child.pid), 128 + SIGKILL);
    // Once the child is reaped its /proc entry is gone and there is nothing to read.
    EXPECT_EQ(process_start_time(child.pid), std::nullopt);
    for (const int pid : {-1, 0}) EXPECT_EQ(process_start_time(pid), std::nullopt) << pid;
}

TEST(ProcessTest, WaitingForWhatIsNotOurChildFails) {
    // -1 and 0 would make waitpid take any child or one of the group, and 1 is a process that this
    // one did not start.
    EXPECT_EQ(wait_process(-1), std::nullopt);
    EXPECT_EQ(wait_process(0), std::nullopt);
    EXPECT_EQ(wait_process(1), std::nullopt);
}

TEST(ProcessTest, FactsAboutThisProcess) {
    EXPECT_EQ(current_executable_path().filename(), "corvane_platform_tests");
    EXPECT_EQ(current_process_id(), static_cast<int>(::getpid()));
    EXPECT_EQ(current_thread_id(), static_cast<std::uint64_t>(::getpid()));  // the main thread
    std::uint64_t other = 0;
    // Joined at once, so `other` is written before it is compared.
    std::thread([&] { other = current_thread_id(); }).join();
    EXPECT_NE(other, current_thread_id());
}

TEST(ProcessTest, StopRequestMemoryAndProcessors) {
    testsupport::TempDir temp;
    const auto ready = temp / "ready";
    testsupport::ScopedEnv env("READY", ready.string());
    const SpawnResult child =
        spawn_process("/bin/sh", {"-c", "trap 'exit 7' TERM; : > \"$READY\"; while :; do sleep 0.01; done"});
    ASSERT_TRUE(child.started) << child.error;
    const auto resident = resident_memory_bytes(child.pid);
    ASSERT_TRUE(resident.has_value());
    EXPECT_GT(*resident, 0u);
    // The script creates the file only after setting its trap. A SIGTERM sent earlier could kill
    // the shell by default and give 143 instead of 7.
    ASSERT_TRUE(testsupport::poll_until([&] { return std::filesystem::exists(ready); }));
    EXPECT_TRUE(request_process_stop(child.pid));
    EXPECT_EQ(wait_process(child.pid), 7);
    EXPECT_FALSE(request_process_stop(-1));
    EXPECT_FALSE(resident_memory_bytes(-1).has_value());

    // Both lists are refused before the affinity is touched, so the test process keeps its
    // processors.
    EXPECT_FALSE(pin_to_processors({}));
    EXPECT_FALSE(pin_to_processors({-1}));
}

}  // namespace
}  // namespace platform
