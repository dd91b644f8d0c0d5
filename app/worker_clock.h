#pragma once
// The time base of the background workers' quiet waits and of the timers their tasks keep.
// Tests put a stepped clock in its place, so that debounce order and counts are checked
// without sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace app {

class WorkerClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~WorkerClock() = default;
    virtual time_point now() const = 0;
    // Waits on `wake` with `lock` held around the checks until `done()` holds or `deadline` has
    // come on this clock; true when `done()` held.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                            const std::function<bool()>& done) = 0;
};

// The monotonic clock.
WorkerClock& steady_worker_clock();

}  // namespace app
