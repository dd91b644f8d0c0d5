#pragma once
// Starting and waiting for processes, and facts about this one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

struct SpawnResult {
    bool started = false;
    int pid = -1;
    std::string error;  // why it did not start
};

struct SpawnOptions {
    std::filesystem::path working_folder;  // empty: the caller's current folder
    // The child leads a session of its own (setsid), so a signal to the caller's process group
    // or the end of its terminal does not reach it.
    bool new_session = false;
};

// Runs `program` (a path; no PATH search) with argv = {program, args...}. No shell is involved,
// so the arguments reach the program exactly as given. The child inherits the environment and
// (unless `options` name one) the current folder, but no descriptor beyond stdin, stdout and
// stderr, and default signal handling. A working folder that cannot be entered fails the start.
// The caller should wait_process the child to reap it.
SpawnResult spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const SpawnOptions& options = {});

// Waits for the child to end: its exit status, or 128 + the signal that killed it;
// nullopt when there is no such child.
std::optional<int> wait_process(int pid);

// A process held by a pidfd: however long it is kept, a later process given the same pid is never
// taken for it. Waiting for it works for any process of the user, not only for a child.
class ProcessHandle {
public:
    // nullopt when there is no such process (or it cannot be held).
    static std::optional<ProcessHandle> open(int pid);

    int pid() const { return pid_; }
    // True while the process has not ended.
    bool running() const;
    // Returns true once the process has ended; it is not reaped, and its status is not read.
    // False as soon as `or_until` is readable first (-1: no such descriptor).
    bool wait_for_end(int or_until = -1) const;
    // Asks it to end as a stop request from the session would (SIGTERM); false once it is gone
    // (reaped), when no later process of its pid can be reached by mistake.
    bool request_stop() const;
    // Readable once the process has ended, for waiting on it among other descriptors.
    int descriptor() const { return fd_.get(); }

private:
    ProcessHandle(int pid, UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}
    int pid_;
    UniqueFd fd_;
};

// Reaps the children that run on their own (the watchdog, the companion programs): each one handed
// over is waited for as soon as it ends, so none lingers as a zombie. One thread does the waiting;
// the destructor wakes and joins it, and a child still running then is left to the system, which
// reaps it once this process has ended.
class ChildReaper {
public:
    // Throws std::system_error when the thread or its wake-up descriptor cannot be made.
    ChildReaper();
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // A child of this process that nobody else waits for.
    void adopt(int pid);
    // The children handed over that have not been reaped yet.
    std::size_t waiting() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::vector<int> adopted_;  // not yet seen by the thread
    std::size_t waiting_ = 0;
    bool stopping_ = false;
    UniqueFd wake_;
    std::thread thread_;
};

// SIGTERM and SIGINT taken as a request to stop instead of by their default action, for a
// program that waits on descriptors: blocked for the rest of the process's life in the calling
// thread, which must be its only one (threads started later inherit the mask), and seen on a
// descriptor that stays readable once one came. Children still start with neither blocked.
class StopSignals {
public:
    // Throws std::system_error when the descriptor cannot be made.
    StopSignals();
    int descriptor() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

// The processor time one thread has used: what tells a thread at work from one that waits.
// Taken on that thread, read from any thread of the process while that thread lives.
class ThreadProcessorTime {
public:
    static ThreadProcessorTime of_calling_thread();
    // Zero when it cannot be read.
    std::chrono::nanoseconds used() const;

private:
    ThreadProcessorTime(int clock, bool known) : clock_(clock), known_(known) {}
    int clock_;  // the thread's CPU-time clock
    bool known_;
};

// Every process id that /proc shows.
std::vector<int> running_process_ids();

// The program file a process runs (/proc/<pid>/exe: absolute, links resolved, with " (deleted)"
// after a file removed since); empty when it cannot be read, as for another user's process or
// one that has ended.
std::filesystem::path process_executable(int pid);

// When the process started, in clock ticks since the system booted (/proc/<pid>/stat, field
// 22). With its pid it names one process: another given the same pid later starts later.
// nullopt when it cannot be read, as for one that has ended.
std::optional<std::uint64_t> process_start_time(int pid);

// Whether a process of this pid exists now (of any user); a zombie counts until it is reaped.
bool process_exists(int pid);

// Asks the process to end as a stop request from the session would (SIGTERM); false when there is
// no such process.
bool request_process_stop(int pid);

// Keeps this process, and the children it starts from now on, on these processors; false when
// the list is empty or the system refuses it.
bool pin_to_processors(const std::vector<int>& processors);

// The resident memory of a process in bytes; nullopt when it cannot be read.
std::optional<std::uint64_t> resident_memory_bytes(int pid);

// This program's file (empty when it cannot be read).
std::filesystem::path current_executable_path();
int current_process_id();
std::uint64_t current_thread_id();

}  // namespace platform
