/*
 * Wraps the two workers as app::Service records, each a pair of start and stop closures with step
 * names. Both closures hold a copy of the shared_ptr, so the worker lives at least as long as its
 * record. Starting a worker gives it a callback that posts to the lifecycle queue, which is how
 * results leave it.
 */
#include "services/ai/declared_services.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ipc/lifecycle/lifecycle_queue.h"
#include "services/ai/ai_candidates.h"
#include "services/ai/translation_service.h"

namespace ai_candidates {

app::Service declare_ai_service(std::shared_ptr<CandidateService> service) {
    return app::Service{
        .name = "ai",
        .start_step = "ai-candidate worker",
        .start =
            [service](const app::DataPaths&, app::ServerEnd&) {
                service->start([](const std::string& text, const std::string& input, std::uint64_t generation) {
                    lifecycle::post_ai_result(text, input, generation);
                });
            },
        .stop_step = "stop ai-candidate worker",
        .stop = [service] { service->stop(); }};
}

}  // namespace ai_candidates

namespace translation {

app::Service declare_translation_service(std::shared_ptr<TranslationService> service) {
    return app::Service{
        .name = "translation",
        .start_step = "translation worker",
        .start =
            [service](const app::DataPaths& data, app::ServerEnd&) {
                // The database path is read when the service starts, not when it is declared, and
                // is passed as a string.
                service->start(data.english_database().string(),
                               [](std::vector<english_ime::TranslationResult> results, std::uint64_t tag) {
                                   // The callback takes the vector by value, so it can be moved on
                                   // to the queue without copying the results.
                                   lifecycle::post_gloss_results(std::move(results), tag, true);
                               });
            },
        .stop_step = "stop translation worker",
        .stop = [service] { service->stop(); }};
}

}  // namespace translation
