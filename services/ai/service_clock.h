#pragma once
// The time base of the AI and translation workers' quiet periods and back-off. Tests put a
// manual clock in its place, so that debounce order and counts are checked without sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ai_services {

using ServiceTime = std::chrono::steady_clock::time_point;

class ServiceClock {
public:
    virtual ~ServiceClock() = default;
    virtual ServiceTime now() const = 0;
    // Waits on `wake` with `lock` held around the checks until `done()` holds or `deadline` has
    // come on this clock; true when `done()` held.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, ServiceTime deadline,
                            const std::function<bool()>& done) = 0;
};

// The monotonic clock.
ServiceClock& steady_clock();

}  // namespace ai_services
