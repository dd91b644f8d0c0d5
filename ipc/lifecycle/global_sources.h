#pragma once
// Learning's request for session maintenance goes to the lifecycle queue.

#include "session/editing/learning_jobs.h"

namespace lifecycle {

class QueuedMaintenance final : public MaintenanceRequests {
public:
    void session_maintenance() override;
};

}  // namespace lifecycle
