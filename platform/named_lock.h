#pragma once
// Locks shared between processes of one user, named like Windows mutexes ("Local\Name").
// Each lives as <runtime>/locks/<Name>.lock and is held with flock.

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
    ~NamedLock() = default;  // closing the descriptor releases the lock

    // The outcome of the acquisition.
    LockStatus status() const { return status_; }
    // True while the lock is held: acquired and not yet released.
    bool held() const { return status_ == LockStatus::acquired && fd_.valid(); }
    // Why the status is failed (empty otherwise).
    const std::string& error() const { return error_; }
    void release();

private:
    NamedLock(LockStatus status, UniqueFd fd, std::string error)
        : status_(status), fd_(std::move(fd)), error_(std::move(error)) {}

    LockStatus status_ = LockStatus::failed;
    UniqueFd fd_;
    std::string error_;
};

// A single-instance mutex: taken without waiting and held for the life of the object.
class SingleInstanceLock {
public:
    // nullopt when another holder has it, or when the lock file cannot be opened.
    // A name that is not a safe file name throws std::invalid_argument.
    static std::optional<SingleInstanceLock> try_take(std::string_view name);
    // The same on a lock file of the caller's choosing (created 0600 when missing, never
    // through a symbolic link), for work tied to one folder rather than to the user session.
    static std::optional<SingleInstanceLock> try_take_file(const std::filesystem::path& path);

private:
    explicit SingleInstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace platform
