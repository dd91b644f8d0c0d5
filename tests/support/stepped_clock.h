#pragma once
// Time that moves only when the test says so, for workers whose quiet waits and back-off are
// counted on an injected clock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "app/worker_clock.h"

namespace testsupport {

// A waiting worker notices a step within a millisecond of real time; wait_for_waits lets a test
// know that the worker has reached its wait.
class SteppedClock final : public app::WorkerClock {
public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                    const std::function<bool()>& done) override {
        {
            std::lock_guard own(mutex_);
            ++waits_;
        }
        entered_.notify_all();
        while (true) {
            if (done()) return true;
            if (now() >= deadline) return false;
            wake.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
    // True once wait_until has been entered `count` times in all.
    bool wait_for_waits(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return entered_.wait_for(lock, timeout, [&] { return waits_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable entered_;
    time_point now_{std::chrono::hours(1)};
    std::size_t waits_ = 0;
};

}  // namespace testsupport
