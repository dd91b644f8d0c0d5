#include "ipc/lifecycle/global_sources.h"

#include "ipc/lifecycle/lifecycle_queue.h"
#include "session/editing/learning_jobs.h"

namespace lifecycle {

namespace {

// Learning's request for session maintenance goes to the queue.
class QueuedMaintenance final : public MaintenanceRequests {
public:
    void session_maintenance() override { post_session_maintenance(); }
};

}  // namespace

void install_global_state_sources() {
    static QueuedMaintenance maintenance;  // no state: it only posts
    start_learning_jobs(maintenance);
}

}  // namespace lifecycle
