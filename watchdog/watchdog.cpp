#include "watchdog/watchdog.h"

#include <signal.h>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include "app/server_records.h"
#include "platform/exit_status.h"
#include "platform/input_profile.h"
#include "platform/named_lock.h"
#include "platform/runtime_dir.h"
#include "server/server.h"
#include "watchdog/backoff.h"

namespace watchdog {

WatchdogClock system_clock() {
    return {.now =
                [] {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch());
                },
            .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

bool is_profile_enabled() { return platform::is_input_profile_enabled(); }

bool wait_for_profile(const WatchdogClock& clock, const std::function<bool()>& enabled) {
    const std::chrono::milliseconds deadline = clock.now() + kProfileWait;
    for (;;) {
        if (enabled()) return true;
        const std::chrono::milliseconds now = clock.now();
        if (now >= deadline) return false;
        clock.sleep(std::min(kProfilePoll, deadline - now));
    }
}

std::filesystem::path module_directory() {
    const std::filesystem::path self = platform::current_executable_path();
    return self.empty() ? std::filesystem::path() : self.parent_path();
}

namespace {

// The program file a process runs is the server's, also when the file was replaced or removed
// after the process started (an upgrade): the kernel then adds " (deleted)" to the name.
bool runs_server_program(int pid, const std::filesystem::path& server_path) {
    const std::string program = platform::process_executable(pid).string();
    return program == server_path.string() || program == server_path.string() + " (deleted)";
}

// The recorded server is this process: the pid has not passed to another since.
bool is_recorded_process(const app::ServerInstance& recorded) {
    return platform::process_start_time(recorded.pid) == recorded.start_time;
}

}  // namespace

std::optional<SupervisedServer> find_running_server(const std::filesystem::path& server_path,
                                                    const std::filesystem::path& runtime_folder) {
    const std::optional<app::ServerInstance> recorded = app::read_server_instance(runtime_folder);
    if (!recorded || recorded->pid == platform::current_process_id()) return std::nullopt;
    if (!is_recorded_process(*recorded) || !runs_server_program(recorded->pid, server_path)) return std::nullopt;
    std::optional<platform::ProcessHandle> held = platform::ProcessHandle::open(recorded->pid);
    // Held by a pidfd from here on; it is the recorded process only if that still runs now.
    if (!held || !is_recorded_process(*recorded) || !held->running()) return std::nullopt;
    return SupervisedServer{recorded->pid, std::move(held)};
}

std::optional<SupervisedServer> launch_server(const std::filesystem::path& server_path,
                                              const std::filesystem::path& folder) {
    const platform::SpawnResult started = platform::spawn_process(
        server_path, {std::string(server::kWatchdogManagedSwitch)}, {.working_folder = folder});
    if (!started.started) return std::nullopt;
    return SupervisedServer{started.pid, std::nullopt};
}

int wait_for_server(SupervisedServer& server, const std::filesystem::path& runtime_folder) {
    if (!server.adopted) {
        const int status = platform::wait_process(server.pid).value_or(0);
        // A stop signal that came while the server was still loading, before it could take the
        // signal and end with the stop status itself, ended it all the same: a stop.
        return status == 128 + SIGTERM || status == 128 + SIGINT ? platform::kExitStop : status;
    }
    server.adopted->wait_for_end();
    return app::take_server_exit(runtime_folder, server.pid).value_or(0);
}

namespace {

// Finds or starts the server, waits for it, pauses and does it again until it asks to stop.
void supervise(const std::filesystem::path& folder, const std::filesystem::path& runtime_folder,
               const WatchdogClock& clock) {
    const std::filesystem::path server_path = folder / kServerFileName;
    BackoffState backoff;
    for (;;) {
        std::optional<SupervisedServer> server = find_running_server(server_path, runtime_folder);
        while (!server) {
            server = launch_server(server_path, folder);
            if (server) break;
            const BackoffStep step = next_pause(backoff, std::nullopt);
            backoff = step.next;
            clock.sleep(step.pause);
            // Someone else may have started one meanwhile.
            server = find_running_server(server_path, runtime_folder);
        }
        const std::chrono::milliseconds started = clock.now();
        const int status = wait_for_server(*server, runtime_folder);
        const BackoffStep step = next_pause(backoff, ServerEnd{status, clock.now() - started});
        if (step.stop) return;
        backoff = step.next;
        clock.sleep(step.pause);
    }
}

}  // namespace

int run(const WatchdogOptions& options) {
    std::filesystem::path runtime_folder;
    std::optional<platform::SingleInstanceLock> instance;
    try {
        // Resolved first: the lock lives there, and an unusable folder means no lock at all,
        // not a lock that another watchdog holds.
        runtime_folder = platform::runtime_directory();
        instance = platform::SingleInstanceLock::try_take(kSingleInstanceName);
    } catch (const std::exception&) {
        return 1;
    }
    if (!instance) return 0;  // another watchdog keeps this session's server
    if (!wait_for_profile(options.clock, options.profile_enabled)) return 0;
    if (options.folder.empty()) return 1;
    supervise(options.folder, runtime_folder, options.clock);
    return 0;
}

}  // namespace watchdog
