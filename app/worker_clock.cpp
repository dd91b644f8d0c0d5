/*
 * Supplies the worker clock that runs on real monotonic time, one instance shared by all callers.
 */
#include "app/worker_clock.h"

namespace app {

namespace {

class SteadyWorkerClock final : public WorkerClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                    const std::function<bool()>& done) override {
        // The predicate is checked before waiting and after each wake, so a spurious wake does not
        // end the wait.
        return wake.wait_until(lock, deadline, done);
    }
};

}  // namespace

WorkerClock& steady_worker_clock() {
    static SteadyWorkerClock clock;
    return clock;
}

}  // namespace app
