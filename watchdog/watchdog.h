#pragma once
// CorvaneWatchdog: keeps the session's server running. It waits for the input profile to be
// enabled, adopts the server of its runtime folder already running from its own folder or starts
// one, waits for it to end and starts it again after a pause that the server's exit status steers.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/process.h"

namespace watchdog {

inline constexpr std::string_view kSingleInstanceName = "Local\\CorvaneWatchdog.SingleInstance";
inline constexpr std::string_view kServerFileName = "CorvaneServer";
// How long the watchdog waits for the input profile to be enabled, and its longest poll.
inline constexpr std::chrono::milliseconds kProfileWait{30000};
inline constexpr std::chrono::milliseconds kProfilePoll{1000};

// Time as the watchdog sees it: a monotonic clock and a sleep. Tests pass their own, so no pause
// takes real time there.
struct WatchdogClock {
    std::function<std::chrono::milliseconds()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
// Its sleep ends early once `stop_descriptor` is readable (-1: none).
WatchdogClock system_clock(int stop_descriptor = -1);

// A server under supervision. One the watchdog started is its child, whose exit status it reads;
// one it adopted is held by a pidfd, and its status comes from the record it leaves.
struct SupervisedServer {
    int pid = -1;
    std::optional<platform::ProcessHandle> adopted;
};

// Whether the system's input profile is enabled (platform/input_profile.h).
bool is_profile_enabled();
// Polls until the profile is enabled (true) or 30 s have passed or `stopped` says so (false).
bool wait_for_profile(const WatchdogClock& clock, const std::function<bool()>& enabled,
                      const std::function<bool()>& stopped = [] { return false; });

// The folder of the running executable, or empty.
std::filesystem::path module_directory();

// The server that `runtime_folder`'s record names (app/server_records.h), when that process
// still runs, started at the recorded time, and runs the program file `server_path` (compared
// case-sensitively, as Linux paths are), or what was that file before it was replaced or removed
// while the server ran. A server of another runtime folder, or from another folder, is not found.
std::optional<SupervisedServer> find_running_server(const std::filesystem::path& server_path,
                                                    const std::filesystem::path& runtime_folder);

// Starts the server with "--watchdog-managed" in `folder`; nullopt when it cannot be started.
std::optional<SupervisedServer> launch_server(const std::filesystem::path& server_path,
                                              const std::filesystem::path& folder);

// Returns once the server has ended: its exit status (128 + signal for a child killed by one,
// but the stop status for a child that SIGTERM or SIGINT ended); for an adopted server the status
// its record in `runtime_folder` holds for its pid (the record then removed), else 0. nullopt as
// soon as `stop_descriptor` is readable first (-1: none); the server is then left as it is.
std::optional<int> wait_for_server(SupervisedServer& server, const std::filesystem::path& runtime_folder,
                                   int stop_descriptor = -1);

// The status of the server that `runtime_folder`'s record names when that server has ended
// without a watchdog seeing it end (it started this watchdog and ended before it was adopted):
// its recorded exit status, else 0, a crash. Both records of it are then removed. nullopt when
// there is no such record or the server it names still runs.
std::optional<int> take_unseen_server_end(const std::filesystem::path& runtime_folder);

struct WatchdogOptions {
    std::filesystem::path folder;  // the watchdog's own folder, where the server lies
    WatchdogClock clock = system_clock();
    std::function<bool()> profile_enabled = &is_profile_enabled;
    // Readable once the watchdog is asked to stop (platform::StopSignals); -1: never.
    int stop_descriptor = -1;
};

// The whole program: 1 when the single-instance lock cannot be made or the folder is empty;
// otherwise 0, once another watchdog is found running, the profile is not enabled within 30 s,
// the server asked to stop or could not start for a cause that another start would meet again,
// or the watchdog itself was asked to stop (its server is then left running, as a server ended
// by the session gets the session's own stop).
int run(const WatchdogOptions& options);

}  // namespace watchdog
