#pragma once
// A long-running part of the server, declared by the folder that holds it: a name, where it comes
// up among start-up's own steps, and how it starts and stops. The server orders the declarations
// and runs them; no folder starts itself.

#include <functional>
#include <string>

#include "app/data_paths.h"
#include "app/server_running.h"

namespace app {

// Where a service comes up among start-up's own steps.
enum class ServiceStage {
    // After the IPA resources, before the shared memory; in probe mode too.
    after_ipa_resources,
    // After the input session, before the worker threads; outside probe mode only.
    windows,
    // Where the windows would come, in probe mode only.
    probe_windows,
    // One of the worker threads: its start is the thread's body, which runs while the running
    // flag is set. It is joined after the lifecycle worker and only then stopped.
    worker_thread,
    // After the worker threads, on the way to serving; outside probe mode only.
    serving,
};

// One service: a name, a start and a stop. The steps are its lines of the diagnostic log; a step
// whose function is not there yet is logged as absent, and a service with no start step (or no
// stop step) has nothing to start (or stop). A start is handed the data folder and the server's
// orderly end, which outlives every service.
struct Service {
    std::string name{};
    ServiceStage stage = ServiceStage::serving;
    // Checked at its turn; when it says no, the service neither starts nor stops.
    std::function<bool()> when{};
    std::string start_step{};
    std::function<void(const DataPaths&, ServerEnd&)> start{};
    std::string stop_step{};
    std::function<void()> stop{};
    // Shut-down takes it down right after the service that came up before it, instead of before
    // that one: a run of such services goes down in the order it came up.
    bool stops_after_previous = false;
};

}  // namespace app
