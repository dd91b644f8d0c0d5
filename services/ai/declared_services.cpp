#include "services/ai/declared_services.h"

#include <string>
#include <utility>
#include <vector>

#include "ipc/lifecycle/lifecycle_queue.h"
#include "services/ai/ai_candidates.h"
#include "services/ai/translation_service.h"

namespace ai_candidates {

app::Service declare_ai_service() {
    return app::Service{
        .name = "ai",
        .start_step = "ai-candidate worker",
        .start =
            [](const app::DataPaths&, app::ServerEnd&) {
                process_service().start([](const std::string& text, const std::string& input, std::uint64_t generation) {
                    lifecycle::post_ai_result(text, input, generation);
                });
            },
        .stop_step = "stop ai-candidate worker",
        .stop = [] { process_service().stop(); }};
}

}  // namespace ai_candidates

namespace translation {

app::Service declare_translation_service() {
    return app::Service{
        .name = "translation",
        .start_step = "translation worker",
        .start =
            [](const app::DataPaths& data, app::ServerEnd&) {
                process_service().start(data.file("english.db").string(),
                                        [](std::vector<english_ime::TranslationResult> results, std::uint64_t tag) {
                                            lifecycle::post_gloss_results(std::move(results), tag, true);
                                        });
            },
        .stop_step = "stop translation worker",
        .stop = [] { process_service().stop(); }};
}

}  // namespace translation
