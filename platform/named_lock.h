#pragma once
// Locks shared between processes of one user, named like Windows mutexes ("Local\Name").
// Each lives as <runtime>/locks/<Name>.lock and is held with flock. As a Windows mutex goes with
// its last handle, the file goes with its holder: removed while still held, so that a waiter
// that opened it before finds it gone once it gets it, and tries the file that stands then.
// Only a holder ever removes one, so the file at the path is the lock at every moment.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

enum class LockStatus { acquired, timed_out, failed };

// Takes an exclusive flock on an open descriptor, polling until the wait has passed.
// On failed, errno tells why.
LockStatus lock_descriptor(int fd, std::chrono::milliseconds wait);

// A named mutex with a wait. Every acquisition opens its own descriptor, so two threads of one
// process exclude each other just as two processes do. A holder that dies loses the lock to the
// kernel, so the next waiter acquires it (what Windows calls an abandoned mutex).
class NamedLock {
public:
    // Polls until the lock is taken or the wait has passed. A name that is not a safe file
    // name throws std::invalid_argument; any other trouble gives the status failed.
    static NamedLock acquire(std::string_view name, std::chrono::milliseconds wait);

    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&&) noexcept;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock() { release(); }

    // The outcome of the acquisition.
    LockStatus status() const { return status_; }
    // True while the lock is held: acquired and not yet released.
    bool held() const { return status_ == LockStatus::acquired && fd_.valid(); }
    // Why the status is failed (empty otherwise).
    const std::string& error() const { return error_; }
    // Removes the lock file, then lets the lock go.
    void release();

private:
    NamedLock(LockStatus status, UniqueFd fd, std::filesystem::path path, std::string error)
        : status_(status), fd_(std::move(fd)), path_(std::move(path)), error_(std::move(error)) {}

    LockStatus status_ = LockStatus::failed;
    UniqueFd fd_;
    std::filesystem::path path_;
    std::string error_;
};

// A single-instance mutex: taken without waiting and held for the life of the object.
class SingleInstanceLock {
public:
    // nullopt when another holder has it, or when the lock file cannot be opened. Its file goes
    // when it is given up, as a NamedLock's does.
    // A name that is not a safe file name throws std::invalid_argument.
    static std::optional<SingleInstanceLock> try_take(std::string_view name);
    // The same on a lock file of the caller's choosing (created 0600 when missing, never
    // through a symbolic link), for work tied to one folder rather than to the user session.
    // That file stays.
    static std::optional<SingleInstanceLock> try_take_file(const std::filesystem::path& path);

    SingleInstanceLock(SingleInstanceLock&& other) noexcept = default;
    SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

private:
    SingleInstanceLock(UniqueFd fd, std::filesystem::path removed_at_end)
        : fd_(std::move(fd)), removed_at_end_(std::move(removed_at_end)) {}
    void give_up();

    UniqueFd fd_;
    std::filesystem::path removed_at_end_;  // empty: the file stays
};

}  // namespace platform
