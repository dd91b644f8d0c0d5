/*
 * Scores the first k candidates with the model, mixes each result with the candidate's lattice
 * score, and returns a permutation in which only those k positions can change. The context is cut
 * to its tail before the model sees it, and the lattice score is converted to natural log before
 * the two are mixed. Input that cannot be reranked gives an empty order, which is not the same as
 * an unchanged one of n indices.
 */
#include "engine/neural/rerank.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "engine/neural/sentence_model.h"

namespace neural {

namespace {

constexpr double kLn10 = 2.302585092994046;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string utf8_tail(std::string_view text, std::uint64_t count) {
    if (count == 0) return {};
    std::uint64_t seen = 0;
    // The test on i-- lets the unsigned index visit 0 and then stop without wrapping.
    for (std::size_t i = text.size(); i-- > 0;) {
        if (is_continuation(text[i])) continue;
        if (++seen == count) return std::string(text.substr(i));
    }
    // Reached when the text has fewer than count characters; continuation bytes at the front
    // belong to no character and are skipped, so 80 80 61 gives just "a".
    const auto first = std::find_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); });
    return std::string(first, text.end());
}

double combined_score(double lattice_log10, double neural, double weight) {
    const double lattice = lattice_log10 * kLn10;
    // Equal to (1 - weight) * lattice + weight * neural: for -3, -5 and 0.5 the lattice becomes
    // -6.9078 and the result is -5.9539.
    return lattice + weight * (neural - lattice);
}

RerankOrder rerank_scores(const SentenceModel* model, const std::string& context, const std::vector<std::string>& texts,
                          const std::vector<double>& lattice, const RerankOptions& options) {
    const std::size_t n = texts.size();
    if (model == nullptr || n < 2 || lattice.size() != n || options.weight == 0.0) return {};
    // The minimum is taken in 64 bits, so a huge max_candidates is cut to n before the narrowing
    // cast.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(options.max_candidates, n));
    if (k <= 1) return {};

    const std::vector<std::string> leading(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(k));
    const std::string seen = options.context_chars == 0 ? std::string() : utf8_tail(context, options.context_chars);
    const std::vector<double> neural = model->forward(seen, leading);
    if (neural.size() != k) return {};

    std::vector<double> combined(k);
    for (std::size_t i = 0; i < k; ++i) {
        combined[i] = combined_score(lattice[i], neural[i], options.weight);
        // A broken score sorts last rather than breaking the sort's ordering.
        if (std::isnan(combined[i])) combined[i] = -std::numeric_limits<double>::infinity();
    }
    // Holds all n indices, so those from k on stay where they are while the sort moves the first
    // k.
    RerankOrder order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k),
                     [&](std::size_t a, std::size_t b) { return combined[a] > combined[b]; });
    return order;
}

}  // namespace neural
