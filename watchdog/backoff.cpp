/*
 * Picks the next pause from the last delay and the way the attempt ended, and returns the state to
 * pass in next time.
 */
#include "watchdog/backoff.h"

#include <algorithm>

#include "platform/exit_status.h"

namespace watchdog {

BackoffStep next_pause(const BackoffState& state, const std::optional<ServerEnd>& end) {
    if (!end) {
        return {.pause = state.delay,
                .next = {.delay = std::min(2 * state.delay, kLongestDelay),
                         .restarted_on_request = state.restarted_on_request}};
    }
    if (platform::ends_for_good(end->status)) return {.stop = true, .next = state};
    const bool quick = end->ran < kLongRun;
    const bool restart = end->status == platform::kExitRestart;
    std::chrono::milliseconds delay = kRestartDelay;
    // After a granted restart the delay is 250 ms, so a quick crash doubles it to 500 and the
    // clamp raises that to 2000.
    if (!restart || (state.restarted_on_request && quick))
        delay = quick ? std::clamp(2 * state.delay, kCrashDelay, kLongestDelay) : kCrashDelay;
    return {.pause = delay, .next = {.delay = delay, .restarted_on_request = restart}};
}

}  // namespace watchdog
