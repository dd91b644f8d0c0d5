#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/regular_file.h"
#include "platform/runtime_dir.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{15};
// The locks folder goes with its last lock; one that another process removes again between our
// making it and opening in it is made again, this many times at most.
constexpr int kFolderAttempts = 16;
// A file we locked that its holder had removed just before is let go for the one at the path,
// this many times at most; each time another process took and gave up the lock meanwhile.
constexpr int kRemovedFileAttempts = 64;

std::string errno_text(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

constexpr std::string_view kLocksFolder = "locks";

// <runtime>/locks/<name>.lock.
std::filesystem::path lock_file_path(std::string_view name) {
    const std::string file_name = object_file_name(name) + ".lock";  // may throw invalid_argument
    return runtime_directory() / kLocksFolder / file_name;
}

// O_NOFOLLOW keeps a planted symlink from redirecting us.
UniqueFd open_file(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Opens the named lock's file in the locks folder, made (and checked) first: another process's
// last lock may take the folder away again at any moment before the file is in it.
UniqueFd open_lock_file(const std::filesystem::path& path) {
    for (int attempt = 1;; ++attempt) {
        try {
            runtime_subdirectory(kLocksFolder);
        } catch (const std::runtime_error&) {
            if (attempt < kFolderAttempts) continue;
            throw;
        }
        UniqueFd fd = open_file(path);
        if (fd) return fd;
        if (errno != ENOENT || attempt >= kFolderAttempts)
            throw std::runtime_error(errno_text("cannot open lock file " + path.string(), errno));
    }
}

// A holder's last act before it lets go: only a holder removes the file, so the one at the path
// is the lock for as long as it is held.
void remove_while_held(int fd, const std::filesystem::path& path) {
    if (fd < 0 || path.empty() || !path_names_open_file(fd, path)) return;
    ::unlink(path.c_str());
    ::rmdir(path.parent_path().c_str());  // only once empty: the folder goes with its last lock
}

enum class TryResult { taken, busy, error };

TryResult try_lock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return TryResult::taken;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? TryResult::busy : TryResult::error;
    }
}

// Takes the lock of `path` without waiting: the open file once locked is the lock only while
// the path still names it; a file its holder removed meanwhile is let go for the one at the path.
TryResult try_lock_named(const std::filesystem::path& path, UniqueFd& fd) {
    for (int attempt = 1;; ++attempt) {
        fd = open_lock_file(path);
        const TryResult result = try_lock(fd.get());
        if (result != TryResult::taken || path_names_open_file(fd.get(), path)) return result;
        if (attempt == kRemovedFileAttempts) return TryResult::busy;
    }
}

}  // namespace

LockStatus lock_descriptor(int fd, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + std::max(wait, std::chrono::milliseconds(0));
    for (;;) {
        switch (try_lock(fd)) {
            case TryResult::taken:
                return LockStatus::acquired;
            case TryResult::error:
                return LockStatus::failed;
            case TryResult::busy:
                break;
        }
        const auto now = Clock::now();
        if (now >= deadline) return LockStatus::timed_out;
        std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, deadline - now));
    }
}

NamedLock NamedLock::acquire(std::string_view name, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + std::max(wait, std::chrono::milliseconds(0));
    std::filesystem::path path;
    try {
        path = lock_file_path(name);
    } catch (const std::runtime_error& e) {
        return NamedLock(LockStatus::failed, UniqueFd(), {}, e.what());
    }
    for (int attempt = 1;; ++attempt) {
        UniqueFd fd;
        try {
            fd = open_lock_file(path);
        } catch (const std::runtime_error& e) {
            return NamedLock(LockStatus::failed, UniqueFd(), {}, e.what());
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        switch (lock_descriptor(fd.get(), left)) {
            case LockStatus::acquired:
                if (path_names_open_file(fd.get(), path)) return NamedLock(LockStatus::acquired, std::move(fd), path, {});
                // Its holder removed it while we waited: the lock is the file there now.
                if (attempt < kRemovedFileAttempts) continue;
                [[fallthrough]];
            case LockStatus::timed_out:
                return NamedLock(LockStatus::timed_out, UniqueFd(), {}, {});
            case LockStatus::failed:
                break;
        }
        return NamedLock(LockStatus::failed, UniqueFd(), {}, errno_text("cannot lock", errno));
    }
}

NamedLock::NamedLock(NamedLock&& other) noexcept
    : status_(std::exchange(other.status_, LockStatus::failed)),
      fd_(std::move(other.fd_)),
      path_(std::exchange(other.path_, {})),
      error_(std::move(other.error_)) {}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::move(other.fd_);
        path_ = std::exchange(other.path_, {});
        status_ = std::exchange(other.status_, LockStatus::failed);
        error_ = std::move(other.error_);
    }
    return *this;
}

void NamedLock::release() {
    if (fd_) {
        remove_while_held(fd_.get(), path_);
        ::flock(fd_.get(), LOCK_UN);
    }
    fd_.reset();
}

std::optional<SingleInstanceLock> SingleInstanceLock::try_take(std::string_view name) {
    UniqueFd fd;
    std::filesystem::path path;
    try {
        path = lock_file_path(name);
        if (try_lock_named(path, fd) != TryResult::taken) return std::nullopt;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    return SingleInstanceLock(std::move(fd), std::move(path));
}

std::optional<SingleInstanceLock> SingleInstanceLock::try_take_file(const std::filesystem::path& path) {
    UniqueFd fd(open_file(path));
    if (!fd || try_lock(fd.get()) != TryResult::taken) return std::nullopt;
    return SingleInstanceLock(std::move(fd), {});
}

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
    if (this != &other) {
        give_up();
        fd_ = std::move(other.fd_);
        removed_at_end_ = std::exchange(other.removed_at_end_, {});
    }
    return *this;
}

SingleInstanceLock::~SingleInstanceLock() { give_up(); }

void SingleInstanceLock::give_up() {
    if (fd_) remove_while_held(fd_.get(), removed_at_end_);
    fd_.reset();
}

}  // namespace platform
