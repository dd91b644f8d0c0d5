#pragma once
// Reordering decoded sentences by the sentence model: each of the leading candidates gets the
// mean (by default) of its lattice score and the model's log-probability of its text after the
// context, and those candidates are stably sorted by it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace neural {

struct SentenceModel;

struct RerankOptions {
    double weight = 0.5;                // share of the model's score; 0 turns reranking off
    std::uint64_t max_candidates = 12;  // leading candidates scored and reordered
    std::uint64_t context_chars = 64;   // trailing characters of the context the model sees
};

// A permutation of the candidate indices.
using RerankOrder = std::vector<std::size_t>;

// The last `count` characters of a UTF-8 text, every byte that is not a continuation byte
// counting as one; a shorter text from its first such byte on.
std::string utf8_tail(std::string_view text, std::uint64_t count);

// A lattice score (base-10 log) mixed with a model score (natural log), in natural log.
double combined_score(double lattice_log10, double neural, double weight);

// The new order of the candidates, or empty when no reranking applies (fewer than two
// candidates, scores not one per text, weight 0, one candidate to score, no model). Runs the
// model: call it off the query thread.
RerankOrder rerank_scores(const SentenceModel* model, const std::string& context, const std::vector<std::string>& texts,
                          const std::vector<double>& lattice, const RerankOptions& options);

}  // namespace neural
