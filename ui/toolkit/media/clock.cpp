/*
 * Backs the shared clock with std::chrono::steady_clock; the one stateless instance is built on
 * the first call and handed out by reference.
 */
#include "ui/toolkit/media/clock.h"

#include <chrono>

namespace orvelui {

namespace {

class SystemSteadyClock final : public Clock {
public:
    SteadyNs Now() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

const Clock& SteadyClock() {
    static const SystemSteadyClock clock;
    return clock;
}

}  // namespace orvelui
