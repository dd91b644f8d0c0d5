/*
 * Wraps a sentence model in a function that looks up a finished order for the current paths and
 * applies it, or returns false and leaves them as they are when there is none to apply.
 */
#include "engine/decoders/neural_reranker.h"

#include <system_error>

#include "engine/neural/rerank_worker.h"

namespace quanpin {

PathReranker make_neural_reranker(const neural::SentenceModel* model, const std::string& context,
                                  const neural::RerankOptions& options, neural::NeuralRerankWorker* worker) {
    if (model == nullptr) return {};
    if (worker == nullptr) worker = &neural::NeuralRerankWorker::instance();
    // The model and the worker are held as raw pointers, so both must outlive the returned
    // function; the options and the shortened context are its own copies.
    return [model, worker, options, context = neural::utf8_tail(context, options.context_chars)](
               std::vector<LatticePath>& paths) {
        if (paths.size() < 2) return false;
        std::vector<std::string> texts;
        std::vector<double> scores;
        texts.reserve(paths.size());
        scores.reserve(paths.size());
        for (const LatticePath& path : paths) {
            texts.push_back(path.text);
            scores.push_back(path.score);
        }
        std::optional<neural::RerankOrder> order;
        try {
            order = worker->lookup(model, context, texts, scores, options);
        } catch (const std::system_error&) {
            return false;  // no thread to score it: the decoder's order stands
        }
        if (!order || order->size() != paths.size()) return false;
        // Built aside, so that an index out of range found halfway still returns with the paths
        // untouched.
        std::vector<LatticePath> reordered;
        reordered.reserve(paths.size());
        for (const std::size_t index : *order) {
            if (index >= paths.size()) return false;
            reordered.push_back(paths[index]);
        }
        paths = std::move(reordered);
        return true;
    };
}

}  // namespace quanpin
