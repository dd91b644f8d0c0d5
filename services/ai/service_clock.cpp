/*
 * Supplies the production clock, one shared object on monotonic time, so setting the system's wall
 * clock neither shortens nor stretches a wait.
 */
#include "services/ai/service_clock.h"

namespace ai_services {

namespace {

class SteadyClock final : public ServiceClock {
public:
    ServiceTime now() const override { return std::chrono::steady_clock::now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, ServiceTime deadline,
                    const std::function<bool()>& done) override {
        // This overload checks done() again after spurious wakes and once more at the deadline.
        return wake.wait_until(lock, deadline, done);
    }
};

}  // namespace

ServiceClock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace ai_services
