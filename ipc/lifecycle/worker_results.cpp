#include "ipc/lifecycle/worker_results.h"

#include <utility>

#include "ipc/lifecycle/lifecycle_queue.h"
#include "session/results/late_results.h"

namespace lifecycle {

void run_result_task(LifecycleTask& task) {
    switch (task.type) {
        case LifecycleTaskType::CloudResult:
            on_cloud_result(task.cloud_candidate, task.cloud_input, task.cloud_generation, task.state_token);
            break;
        case LifecycleTaskType::AiResult:
            on_ai_result(task.ai_candidate, task.ai_input, task.ai_generation, task.state_token);
            break;
        case LifecycleTaskType::EnglishWords:
            on_english_words(std::move(task.english_words), task.english_input, task.english_generation);
            break;
        case LifecycleTaskType::GlossResults:
            on_gloss_results(std::move(task.gloss_results), task.gloss_generation, task.gloss_from_translation);
            break;
        case LifecycleTaskType::MixedResult:
            on_mixed_result(std::move(task.mixed_result), task.mixed_input, task.mixed_generation);
            break;
        case LifecycleTaskType::RerankDone: on_rerank_done(); break;
        default: break;
    }
}

}  // namespace lifecycle
