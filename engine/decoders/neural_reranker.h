#pragma once
// A path reranker backed by the sentence model and the background rerank worker: it applies the
// finished order for exactly these texts after this context, or asks the worker to compute it
// and leaves the list alone until the rebuilt query asks again.

#include <string>

#include "engine/decoders/lattice_sentences.h"
#include "engine/neural/rerank.h"

namespace neural {
class NeuralRerankWorker;
}

namespace quanpin {

// Empty for a null model. The context is cut to its last options.context_chars characters
// here. Without a worker, the process's worker serves.
PathReranker make_neural_reranker(const neural::SentenceModel* model, const std::string& context,
                                  const neural::RerankOptions& options, neural::NeuralRerankWorker* worker = nullptr);

}  // namespace quanpin
