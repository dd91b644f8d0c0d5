#include "ipc/lifecycle/worker_results.h"

#include <optional>
#include <utility>
#include <variant>

#include "ipc/lifecycle/lifecycle_queue.h"
#include "session/results/late_results.h"

namespace lifecycle {
namespace {

// One handler per result record.
void handle(std::monostate&) {}
void handle(CloudCandidateResult& r) { on_cloud_result(r.candidate, r.input, r.generation, std::nullopt); }
void handle(AiCandidateResult& r) { on_ai_result(r.candidate, r.input, r.generation, r.state_token); }
void handle(EnglishWordsResult& r) { on_english_words(std::move(r.words), r.input, r.generation); }
void handle(GlossBatchResult& r) { on_gloss_results(std::move(r.results), r.generation, r.from_translation); }
void handle(MixedCandidatesResult& r) { on_mixed_result(std::move(r.result), r.input, r.generation); }
void handle(RerankFinished&) { on_rerank_done(); }

}  // namespace

void run_result_task(LifecycleTask& task) {
    std::visit([](auto& record) { handle(record); }, task.result);
}

}  // namespace lifecycle
