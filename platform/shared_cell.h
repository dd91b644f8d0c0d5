#pragma once
// A shared_ptr that several threads read and replace. GCC 12's std::atomic<std::shared_ptr>
// lets go of its lock with a relaxed store after a load, so a replacement that follows is not
// ordered after that read (the thread sanitizer reports it); a mutex orders both.

#include <memory>
#include <mutex>
#include <utility>

namespace platform {

template <typename T>
class SharedCell {
public:
    SharedCell() = default;
    explicit SharedCell(std::shared_ptr<T> value) : value_(std::move(value)) {}
    SharedCell(const SharedCell&) = delete;
    SharedCell& operator=(const SharedCell&) = delete;

    std::shared_ptr<T> load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // The value replaced; the last owner lets it go outside the lock.
    std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_.swap(value);
        return value;
    }
    void store(std::shared_ptr<T> value) { exchange(std::move(value)); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace platform
