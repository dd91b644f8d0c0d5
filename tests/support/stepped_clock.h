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
// know that the worker has reached its wait, wait_for_still_waiting that it has looked at the time
// the clock shows now and kept waiting (whatever it would do at that time it has not done), and
// wait_for_deadlines that its wait has run out.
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
        changed_.notify_all();
        while (true) {
            if (done()) return true;
            {
                std::lock_guard own(mutex_);
                if (now_ >= deadline) {
                    ++deadlines_;
                    break;
                }
                still_waiting_at_ = now_;
            }
            changed_.notify_all();
            wake.wait_for(lock, std::chrono::milliseconds(1));
        }
        changed_.notify_all();
        return false;
    }
    // True once wait_until has been entered `count` times in all.
    bool wait_for_waits(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return waits_ >= count; });
    }
    // True once a waiting worker has seen the time the clock shows now and gone on waiting;
    // false when none did (its wait ended instead).
    bool wait_for_still_waiting(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return still_waiting_at_ == now_; });
    }
    // True once `count` waits in all have run to their deadline.
    bool wait_for_deadlines(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return deadlines_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    time_point now_{std::chrono::hours(1)};
    time_point still_waiting_at_{};
    std::size_t waits_ = 0;
    std::size_t deadlines_ = 0;
};

}  // namespace testsupport
