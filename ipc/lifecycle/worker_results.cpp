#include "ipc/lifecycle/worker_results.h"

#include <optional>
#include <type_traits>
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
void handle(GlossBatchResult& r, GlossTranslator* translator) {
    on_gloss_results(std::move(r.results), r.generation, r.from_translation, translator);
}
void handle(MixedCandidatesResult& r) { on_mixed_result(std::move(r.result), r.input, r.generation); }
void handle(RerankFinished&) { on_rerank_done(); }

}  // namespace

void run_result_task(LifecycleTask& task, GlossTranslator* translator) {
    std::visit(
        [translator](auto& record) {
            if constexpr (std::is_same_v<std::decay_t<decltype(record)>, GlossBatchResult>)
                handle(record, translator);
            else
                handle(record);
        },
        task.result);
}

}  // namespace lifecycle
