/*
 * Queues session maintenance as a task instead of running it in the caller.
 */
#include "ipc/lifecycle/global_sources.h"

#include "ipc/lifecycle/lifecycle_queue.h"

namespace lifecycle {

void QueuedMaintenance::session_maintenance() { post_session_maintenance(); }

}  // namespace lifecycle
