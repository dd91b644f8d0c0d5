#include "ipc/lifecycle/declared_services.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/candidates/cloud/cloud_candidates.h"
#include "engine/candidates/english/english_ime.h"
#include "engine/neural/rerank_worker.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "session/global/mixed_candidates.h"

namespace lifecycle {

app::Service declare_cloud_service() {
    return app::Service{
        .name = "cloud",
        .start_step = "cloud worker",
        .start =
            [](const app::DataPaths&, app::ServerEnd&) {
                cloud_candidates::start(
                    [](const std::string& candidate, const std::string& input, std::uint64_t generation) {
                        post_cloud_result(candidate, input, generation);
                    });
            },
        .stop_step = "stop cloud worker",
        .stop = [] { cloud_candidates::stop(); }};
}

app::Service declare_reranker_service() {
    return app::Service{
        .name = "reranker",
        .start_step = "reranker callback",
        .start =
            [](const app::DataPaths&, app::ServerEnd&) {
                neural::NeuralRerankWorker::instance().set_result_callback([] { post_rerank_done(); });
            },
        .stop_step = "remove reranker callback",
        .stop = [] { neural::NeuralRerankWorker::instance().set_result_callback({}); }};
}

app::Service declare_english_service() {
    return app::Service{
        .name = "english",
        .start_step = "english worker",
        .start =
            [](const app::DataPaths& data, app::ServerEnd&) {
                english_ime::start_worker(
                    data.file("english.db").string(),
                    [](std::vector<schemes::WordItem> words, const std::string& input, std::uint64_t generation) {
                        post_english_words(std::move(words), input, generation);
                    },
                    [](std::vector<english_ime::TranslationResult> results, std::uint64_t generation) {
                        post_gloss_results(std::move(results), generation, false);
                    });
            },
        .stop_step = "stop english worker",
        .stop = [] { english_ime::stop_worker(); }};
}

app::Service declare_mixed_service() {
    return app::Service{
        .name = "mixed",
        .start_step = "mixed-candidate worker",
        .start =
            [](const app::DataPaths& data, app::ServerEnd&) {
                mixed_candidates::start_worker(
                    data, [](mixed_query::Result result, const std::string& input, std::uint64_t generation) {
                        post_mixed_result(std::move(result), input, generation);
                    });
            },
        .stop_step = "stop mixed-candidate worker",
        .stop = [] { mixed_candidates::stop_worker(); }};
}

}  // namespace lifecycle
