#pragma once
// For tests that post to the server's lifecycle queue: takes what is queued, as the worker
// would, so that each test starts from an empty queue.

#include <atomic>
#include <vector>

#include "ipc/lifecycle/lifecycle_queue.h"

namespace testsupport {

// Every task queued now, in order.
inline std::vector<lifecycle::LifecycleTask> take_queued_tasks() {
    const std::atomic<bool> taking{true};
    std::vector<lifecycle::LifecycleTask> taken;
    while (lifecycle::queued_count() > 0) taken.push_back(*lifecycle::take_task(taking));
    return taken;
}

// Takes every queued task and forgets the hides the worker was told to skip.
inline void empty_lifecycle_queue() {
    take_queued_tasks();
    lifecycle::hide_suppression() = {};
}

}  // namespace testsupport
