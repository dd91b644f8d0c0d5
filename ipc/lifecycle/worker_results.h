#pragma once
// Hands the result tasks of the background workers to the late-result handlers of the session
// layer. Lifecycle worker only.

namespace lifecycle {

struct LifecycleTask;

// Runs the handler of a CloudResult, AiResult, EnglishWords, GlossResults, MixedResult or
// RerankDone task; other tasks are ignored.
void run_result_task(LifecycleTask& task);

}  // namespace lifecycle
