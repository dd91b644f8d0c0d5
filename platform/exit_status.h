#pragma once
// Exit statuses the server ends with and the watchdog reads. Linux keeps only the low
// 8 bits of an exit code, so the server's 32-bit codes map to these. No other code uses them.

namespace platform {

inline constexpr int kExitStop = 81;     // the server's 0x4F520001: stop for good
inline constexpr int kExitRestart = 82;  // the server's 0x4F520002: restart after a pause
// Ends of start-up, as the server's own codes: a step failed (the UI apartment, or an error the
// entry point does not expect), the IPA table or an IPA font would not load, or the runtime
// folder is too long for the pipes.
inline constexpr int kExitStartupFailure = 1;
inline constexpr int kExitIpaResources = 2;
inline constexpr int kExitCannotStart = 3;
static_assert(kExitStartupFailure != kExitStop && kExitStartupFailure != kExitRestart &&
              kExitIpaResources != kExitStop && kExitIpaResources != kExitRestart &&
              kExitCannotStart != kExitStop && kExitCannotStart != kExitRestart);

// Whether the server is not to be started again after this end: a stop for good, or a start-up
// that every new start would end the same way until the user acts.
constexpr bool ends_for_good(int status) {
    return status == kExitStop || status == kExitIpaResources || status == kExitCannotStart;
}

}  // namespace platform
