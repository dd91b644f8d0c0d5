#pragma once
// A value that start-up installs and any thread reads: callbacks a lower layer is handed by a
// higher one. Readers get a copy, so an install never pulls a value from under a caller.

#include <mutex>
#include <utility>

namespace app {

template <typename T>
class LockedSlot {
public:
    void install(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace app
