#pragma once
// The toolkit's time base: monotonic nanoseconds, not tied to the wall clock. A window hands its
// clock to its renderer and its visuals, so animations, frame times and picture timelines read
// one clock, and a test that hands them a ManualClock steps every one of them together.

#include <cstdint>

namespace orvelui {

using SteadyNs = std::int64_t;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyNs Now() const = 0;
    double NowMs() const { return static_cast<double>(Now()) / 1e6; }
};

// The system's monotonic clock.
const Clock& SteadyClock();

// Moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(SteadyNs start = 1'000'000'000) : now_(start) {}

    SteadyNs Now() const override { return now_; }
    void Set(SteadyNs now) { now_ = now; }
    void AdvanceMs(std::int64_t ms) { now_ += ms * 1'000'000; }

private:
    std::int64_t now_;
};

}  // namespace orvelui
