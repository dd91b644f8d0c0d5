// Serves the client pipes the way the server brings them up and down, without the engine: the
// lifecycle tasks that the pipes queue are logged, not run. For end-to-end tests of the pipe
// layer until the server itself serves them.
#include <signal.h>

#include <cstdio>
#include <thread>

#include "app/app_paths.h"
#include "app/diagnostic_log.h"
#include "app/server_running.h"
#include "config/config.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/pipes/pipe_server.h"
#include "ipc/protocol/pipe_messages.h"
#include "ipc/protocol/shared_input.h"
#include "platform/utf16.h"

namespace {

void drain_tasks() {
    while (auto task = lifecycle::take_task(app::server_running())) {
        // As the worker does before it looks at a task: a changed or invalidated setting loads.
        if (config::reload_if_changed()) diagnostic_log::log("pipe-host settings reloaded");
        diagnostic_log::log("pipe-host task type={} client={} epoch={} caret=({},{}) text={}",
                            static_cast<int>(task->type), task->client, task->epoch,
                            task->request.body.caret_x, task->request.body.caret_y,
                            platform::utf16_to_utf8(ipc::body_text(task->request.body)));
    }
    ipc::stop_pipes();
}

// No keyboard hook and no windows here: Caps Lock reads as off and no client owns the foreground.
class NoDesktop final : public tsf_clients::ClientDesktop {
public:
    bool caps_lock_active() override { return false; }
    bool owns_foreground_focus(std::uint64_t) override { return false; }
};

}  // namespace

int main() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // every thread started below inherits it

    config::initialize(app_paths::resolve_data_paths());
    app::server_running().store(true);
    shared_memory::create_and_events();
    ipc::create_pipes_and_events();
    std::thread worker(&drain_tasks);
    app::ServerEnd end;  // a restart command ends the host at once
    NoDesktop desktop;
    ipc::PipeThreads threads;
    threads.start(end, desktop);
    std::printf("ready\n");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    app::server_running().store(false);
    lifecycle::notify_worker();
    worker.join();
    threads.join();
    shared_memory::close();
    diagnostic_log::log("pipe-host stopped");
    return 0;
}
