#pragma once
// Points the lifecycle posters at the server-wide state they consult from other threads: the
// client of the last candidate build and the English-word and mixed-candidate tickets. Called
// once at start-up, before the workers that post run. Learning's request for session
// maintenance goes to the queue.

#include "session/editing/learning_jobs.h"

namespace lifecycle {

class QueuedMaintenance final : public MaintenanceRequests {
public:
    void session_maintenance() override;
};

void install_global_state_sources();

}  // namespace lifecycle
