#pragma once
// How long the watchdog pauses before it starts the server again: a pure function of how the
// last attempt went, so that every sequence of ends can be checked without waiting.

#include <chrono>
#include <optional>

namespace watchdog {

inline constexpr std::chrono::milliseconds kFirstDelay{1000};
inline constexpr std::chrono::milliseconds kLongestDelay{30000};
inline constexpr std::chrono::milliseconds kCrashDelay{2000};
inline constexpr std::chrono::milliseconds kRestartDelay{250};
// A server that ran this long is no longer crashing quickly.
inline constexpr std::chrono::milliseconds kLongRun{30000};

struct BackoffState {
    std::chrono::milliseconds delay = kFirstDelay;
    // The server being waited for was started because the one before it asked for a restart.
    bool restarted_on_request = false;
};

// How a server ended: its exit status (0 when it could not be read) and how long the watchdog
// waited for it.
struct ServerEnd {
    int status = 0;
    std::chrono::milliseconds ran{0};
};

struct BackoffStep {
    bool stop = false;  // the server asked to stop for good: no pause, no restart
    std::chrono::milliseconds pause{0};
    BackoffState next{};
};

// The step after a failed launch (`end` empty) or after a server ended.
// - A failed launch pauses for the delay, which then doubles up to 30 s.
// - platform::kExitStop stops, and so does an end of start-up that a new start would repeat
//   (platform::ends_for_good).
// - platform::kExitRestart pauses 250 ms, unless the server was itself started on request and
//   asks again within 30 s: then it takes the crash back-off, so a server that keeps asking is
//   not restarted four times a second.
// - Any other end is a crash: 2 s after a run of 30 s or more, else twice the delay the server
//   was started under, at least 2 s and at most 30 s.
BackoffStep next_pause(const BackoffState& state, const std::optional<ServerEnd>& end);

}  // namespace watchdog
