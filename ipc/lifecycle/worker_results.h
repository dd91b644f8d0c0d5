#pragma once
// Hands the result records of the background workers to the late-result handlers of the
// session layer, one handler per record. Lifecycle worker only.

namespace Global {
struct SessionSides;
}

namespace lifecycle {

struct LifecycleTask;
class GlossTranslator;

// Runs the handler of the task's result record with `sides`; a task without one is ignored.
// Glosses the English worker lacks go on to `translator` (none: they stay empty).
void run_result_task(const Global::SessionSides& sides, LifecycleTask& task,
                     GlossTranslator* translator);

}  // namespace lifecycle
