/*
 * Unpacks a finished worker's result and passes its fields to the matching late-result handler.
 * The task holds one record in a variant, and its type alone picks the handle overload. Input and
 * generation travel with most results, so the handler can relate them to the state they were
 * computed for.
 */
#include "ipc/lifecycle/worker_results.h"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "ipc/lifecycle/lifecycle_queue.h"
#include "session/results/late_results.h"

namespace lifecycle {
namespace {

using Sides = Global::SessionSides;

// One handler per result record.
void handle(const Sides&, std::monostate&) {}
// A cloud record brings no state token, so nullopt goes where the AI handler gets one.
void handle(const Sides& s, CloudCandidateResult& r) {
    on_cloud_result(s, r.candidate, r.input, r.generation, std::nullopt);
}
void handle(const Sides& s, AiCandidateResult& r) {
    on_ai_result(s, r.candidate, r.input, r.generation, r.state_token);
}
// The words are moved out, so the task's record is spent after this call.
void handle(const Sides& s, EnglishWordsResult& r) {
    on_english_words(s, std::move(r.words), r.input, r.generation);
}
void handle(const Sides& s, GlossBatchResult& r, GlossTranslator* translator) {
    on_gloss_results(s, std::move(r.results), r.generation, r.from_translation, translator);
}
void handle(const Sides& s, MixedCandidatesResult& r) {
    on_mixed_result(s, std::move(r.result), r.input, r.generation);
}
void handle(const Sides& s, RerankFinished&, std::u16string_view request_text) {
    on_rerank_done(s, request_text);
}

}  // namespace

void run_result_task(const Global::SessionSides& sides, LifecycleTask& task,
                     GlossTranslator* translator, std::u16string_view request_text) {
    std::visit(
        [&sides, translator, request_text](auto& record) {
            using Record = std::decay_t<decltype(record)>;
            // The branch must be chosen at compile time: these two overloads take an extra
            // argument, and a plain if would not compile for the other records.
            if constexpr (std::is_same_v<Record, GlossBatchResult>)
                handle(sides, record, translator);
            else if constexpr (std::is_same_v<Record, RerankFinished>)
                handle(sides, record, request_text);
            else
                handle(sides, record);
        },
        task.result);
}

}  // namespace lifecycle
