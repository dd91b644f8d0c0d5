#pragma once
// The toolkit's one time base: monotonic nanoseconds, not tied to the wall clock. Animations,
// the renderer's frame times and picture timelines all read it, so a test that installs a
// ManualClock steps every one of them together.

#include <cstdint>

namespace orvelui {

using SteadyNs = std::int64_t;

SteadyNs SteadyNow();

// While alive, SteadyNow() answers this clock's time; it moves only when told to. One at a time.
class ManualClock {
public:
    explicit ManualClock(SteadyNs start = 1'000'000'000);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    SteadyNs Now() const;
    void Set(SteadyNs now);
    void AdvanceMs(std::int64_t ms);

private:
    std::int64_t now_;
};

}  // namespace orvelui
