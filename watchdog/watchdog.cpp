#include "watchdog/watchdog.h"

#include <signal.h>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include "app/server_records.h"
#include "platform/exit_status.h"
#include "platform/fd_io.h"
#include "platform/input_profile.h"
#include "platform/named_lock.h"
#include "platform/runtime_dir.h"
#include "server/server.h"
#include "watchdog/backoff.h"

namespace watchdog {

WatchdogClock system_clock(int stop_descriptor) {
    return {.now =
                [] {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch());
                },
            .sleep = [stop_descriptor](std::chrono::milliseconds pause) {
                if (stop_descriptor < 0) {
                    std::this_thread::sleep_for(pause);
                } else {
                    platform::wait_readable(stop_descriptor, pause);
                }
            }};
}

bool is_profile_enabled() { return platform::is_input_profile_enabled(); }

bool wait_for_profile(const WatchdogClock& clock, const std::function<bool()>& enabled,
                      const std::function<bool()>& stopped) {
    const std::chrono::milliseconds deadline = clock.now() + kProfileWait;
    for (;;) {
        if (stopped()) return false;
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

std::optional<int> wait_for_server(SupervisedServer& server, const std::filesystem::path& runtime_folder,
                                   int stop_descriptor) {
    if (!server.adopted) {
        // Our child is not reaped before we wait for it, so its pid is still its own here.
        const std::optional<platform::ProcessHandle> child = platform::ProcessHandle::open(server.pid);
        if (child && !child->wait_for_end(stop_descriptor)) return std::nullopt;
        const int status = platform::wait_process(server.pid).value_or(0);
        // A stop signal that came while the server was still loading, before it could take the
        // signal and end with the stop status itself, ended it all the same: a stop.
        return status == 128 + SIGTERM || status == 128 + SIGINT ? platform::kExitStop : status;
    }
    if (!server.adopted->wait_for_end(stop_descriptor)) return std::nullopt;
    return app::take_server_exit(runtime_folder, server.pid).value_or(0);
}

std::optional<int> take_unseen_server_end(const std::filesystem::path& runtime_folder) {
    const std::optional<app::ServerInstance> recorded = app::read_server_instance(runtime_folder);
    if (!recorded || recorded->pid == platform::current_process_id()) return std::nullopt;
    const std::optional<platform::ProcessHandle> held = platform::ProcessHandle::open(recorded->pid);
    if (held && held->running() && is_recorded_process(*recorded)) return std::nullopt;
    const int status = app::take_server_exit(runtime_folder, recorded->pid).value_or(0);
    app::remove_server_instance(runtime_folder, recorded->pid);
    return status;
}

namespace {

bool stop_requested(int stop_descriptor) {
    return stop_descriptor >= 0 && platform::wait_readable(stop_descriptor, std::chrono::milliseconds(0));
}

// Finds or starts the server, waits for it, pauses and does it again until it asks to stop or
// the watchdog is asked to.
void supervise(const std::filesystem::path& folder, const std::filesystem::path& runtime_folder,
               const WatchdogOptions& options) {
    const std::filesystem::path server_path = folder / kServerFileName;
    const WatchdogClock& clock = options.clock;
    BackoffState backoff;
    // The server that started this watchdog may have ended before it was adopted: that end steers
    // the first start as any other would, so that a crash there is not followed by a server at once.
    if (!find_running_server(server_path, runtime_folder)) {
        if (const std::optional<int> status = take_unseen_server_end(runtime_folder)) {
            const BackoffStep step = next_pause(backoff, ServerEnd{*status, std::chrono::milliseconds(0)});
            if (step.stop) return;
            backoff = step.next;
            clock.sleep(step.pause);
        }
    }
    for (;;) {
        if (stop_requested(options.stop_descriptor)) return;
        std::optional<SupervisedServer> server = find_running_server(server_path, runtime_folder);
        while (!server) {
            server = launch_server(server_path, folder);
            if (server) break;
            const BackoffStep step = next_pause(backoff, std::nullopt);
            backoff = step.next;
            clock.sleep(step.pause);
            if (stop_requested(options.stop_descriptor)) return;
            // Someone else may have started one meanwhile.
            server = find_running_server(server_path, runtime_folder);
        }
        const std::chrono::milliseconds started = clock.now();
        const std::optional<int> status = wait_for_server(*server, runtime_folder, options.stop_descriptor);
        if (!status) return;
        // An end seen here is not taken again for one that nobody saw.
        app::remove_server_instance(runtime_folder, server->pid);
        const BackoffStep step = next_pause(backoff, ServerEnd{*status, clock.now() - started});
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
    if (!wait_for_profile(options.clock, options.profile_enabled,
                          [&options] { return stop_requested(options.stop_descriptor); }))
        return 0;
    if (options.folder.empty()) return 1;
    supervise(options.folder, runtime_folder, options);
    return 0;
}

}  // namespace watchdog
