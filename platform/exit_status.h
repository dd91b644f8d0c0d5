#pragma once
// Exit statuses the server ends with and the watchdog reads. Linux keeps only the low
// 8 bits of an exit code, so the server's 32-bit codes map to these. No other code uses them.

namespace platform {

inline constexpr int kExitStop = 81;     // the server's 0x4F520001: stop for good
inline constexpr int kExitRestart = 82;  // the server's 0x4F520002: restart after a pause
inline constexpr int kExitIpaResources = 2;  // an IPA font would not load at start-up

}  // namespace platform
