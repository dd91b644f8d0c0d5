#include "ui/toolkit/media/clock.h"

#include <atomic>
#include <chrono>

namespace orvelui {
namespace {
std::atomic<ManualClock*> g_manual{nullptr};
}

SteadyNs SteadyNow() {
    if (const ManualClock* manual = g_manual.load(std::memory_order_acquire)) return manual->Now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ManualClock::ManualClock(SteadyNs start) : now_(start) { g_manual.store(this, std::memory_order_release); }
ManualClock::~ManualClock() { g_manual.store(nullptr, std::memory_order_release); }
SteadyNs ManualClock::Now() const { return now_; }
void ManualClock::Set(SteadyNs now) { now_ = now; }
void ManualClock::AdvanceMs(std::int64_t ms) { now_ += ms * 1'000'000; }

}  // namespace orvelui
