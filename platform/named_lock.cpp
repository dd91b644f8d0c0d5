#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/runtime_dir.h"

namespace platform {
namespace {

constexpr std::chrono::milliseconds kPollInterval{15};

std::string errno_text(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// Opens <runtime>/locks/<name>.lock. O_NOFOLLOW keeps a planted symlink from redirecting us.
UniqueFd open_lock_file(std::string_view name) {
    const std::string file_name = object_file_name(name) + ".lock";  // may throw invalid_argument
    const std::filesystem::path path = runtime_subdirectory("locks") / file_name;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw std::runtime_error(errno_text("cannot open lock file " + path.string(), errno));
    return fd;
}

enum class TryResult { taken, busy, error };

TryResult try_lock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return TryResult::taken;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? TryResult::busy : TryResult::error;
    }
}

}  // namespace

LockStatus lock_descriptor(int fd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + std::max(wait, std::chrono::milliseconds(0));
    for (;;) {
        switch (try_lock(fd)) {
            case TryResult::taken:
                return LockStatus::acquired;
            case TryResult::error:
                return LockStatus::failed;
            case TryResult::busy:
                break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return LockStatus::timed_out;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
}

NamedLock NamedLock::acquire(std::string_view name, std::chrono::milliseconds wait) {
    UniqueFd fd;
    try {
        fd = open_lock_file(name);
    } catch (const std::runtime_error& e) {
        return NamedLock(LockStatus::failed, UniqueFd(), e.what());
    }
    switch (lock_descriptor(fd.get(), wait)) {
        case LockStatus::acquired:
            return NamedLock(LockStatus::acquired, std::move(fd), {});
        case LockStatus::timed_out:
            return NamedLock(LockStatus::timed_out, UniqueFd(), {});
        case LockStatus::failed:
            break;
    }
    return NamedLock(LockStatus::failed, UniqueFd(), errno_text("cannot lock", errno));
}

NamedLock::NamedLock(NamedLock&& other) noexcept
    : status_(std::exchange(other.status_, LockStatus::failed)),
      fd_(std::move(other.fd_)),
      error_(std::move(other.error_)) {}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        fd_ = std::move(other.fd_);
        status_ = std::exchange(other.status_, LockStatus::failed);
        error_ = std::move(other.error_);
    }
    return *this;
}

void NamedLock::release() {
    if (fd_) ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

std::optional<SingleInstanceLock> SingleInstanceLock::try_take(std::string_view name) {
    UniqueFd fd;
    try {
        fd = open_lock_file(name);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    if (try_lock(fd.get()) != TryResult::taken) return std::nullopt;
    return SingleInstanceLock(std::move(fd));
}

std::optional<SingleInstanceLock> SingleInstanceLock::try_take_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || try_lock(fd.get()) != TryResult::taken) return std::nullopt;
    return SingleInstanceLock(std::move(fd));
}

}  // namespace platform
