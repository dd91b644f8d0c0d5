#pragma once
// Hands the result records of the background workers to the late-result handlers of the
// session layer, one handler per record. Lifecycle worker only.

namespace lifecycle {

struct LifecycleTask;

// Runs the handler of the task's result record; a task without one is ignored.
void run_result_task(LifecycleTask& task);

}  // namespace lifecycle
