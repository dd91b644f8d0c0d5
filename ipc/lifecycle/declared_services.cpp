/*
 * Describes background workers as services, each with a named start and stop step that the server
 * can run. Starting one installs callbacks that do no more than post a finished result to the
 * lifecycle queue, so no candidate list is changed from within them. Where a callback receives the
 * input text and generation, it passes them on, since they tell a current answer from a stale one.
 */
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

// Both closures hold a share of the worker, so it lives at least as long as the returned service.
// The post also needs the worker itself, not just its result.
app::Service declare_cloud_service(std::shared_ptr<cloud_candidates::CloudWorker> worker) {
    return app::Service{
        .name = "cloud",
        .start_step = "cloud worker",
        .start =
            [worker](const app::DataPaths&, app::ServerEnd&) {
                // The worker holds its callback: a reference, not a share of itself.
                worker->start([&cloud = *worker](const std::string& candidate, const std::string& input,
                                                 std::uint64_t generation) {
                    post_cloud_result(cloud, candidate, input, generation);
                });
            },
        .stop_step = "stop cloud worker",
        .stop = [worker] { worker->stop(); }};
}

// This worker is a process-wide instance, so the closures capture nothing. Stopping does not end
// it: an empty callback replaces the posting one, and a rerank that finishes later posts nothing
// through it.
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

// One worker delivers two kinds of result, so it gets two callbacks. Words come with their input
// text and generation, glosses with the generation alone. Both lists are moved on into the post to
// spare a copy.
app::Service declare_english_service(std::shared_ptr<english_ime::EnglishWorker> worker) {
    return app::Service{
        .name = "english",
        .start_step = "english worker",
        .start =
            [worker](const app::DataPaths& data, app::ServerEnd&) {
                worker->start(
                    data.english_database().string(),
                    [](std::vector<schemes::WordItem> words, const std::string& input, std::uint64_t generation) {
                        post_english_words(std::move(words), input, generation);
                    },
                    [](std::vector<english_ime::TranslationResult> results, std::uint64_t generation) {
                        post_gloss_results(std::move(results), generation, false);
                    });
            },
        .stop_step = "stop english worker",
        .stop = [worker] { worker->stop(); }};
}

// Unlike the English worker, which gets one database path as a string, this one is given all the
// data paths.
app::Service declare_mixed_service(std::shared_ptr<Global::MixedCandidates> worker) {
    return app::Service{
        .name = "mixed",
        .start_step = "mixed-candidate worker",
        .start =
            [worker](const app::DataPaths& data, app::ServerEnd&) {
                worker->start(
                    data, [](english_ime::MixedLookupResult result, const std::string& input, std::uint64_t generation) {
                        post_mixed_result(std::move(result), input, generation);
                    });
            },
        .stop_step = "stop mixed-candidate worker",
        .stop = [worker] { worker->stop(); }};
}

}  // namespace lifecycle
