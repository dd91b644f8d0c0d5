/*
 * Scores candidate texts by the summed log probability of their characters after a shared context.
 * Text becomes vocabulary ids, the candidates become one padded batch, and the context runs
 * through the transformer once into a cache that the batch then continues. That cache and the ids
 * it was built from are kept between calls as a pair under a mutex, so concurrent calls take turns
 * for the transformer work.
 */
#include <mutex>

#include "engine/neural/sentence_model.h"

namespace neural {

std::vector<std::uint32_t> SentenceModel::encode(std::string_view text) const {
    std::vector<std::uint32_t> ids = decode_utf8(text);
    for (std::uint32_t& id : ids) {
        const auto found = vocabulary.find(id);
        id = found == vocabulary.end() ? kUnknownToken : found->second;
    }
    return ids;
}

std::vector<double> SentenceModel::forward(std::string_view context, const std::vector<std::string>& candidates) const {
    if (candidates.empty()) return {};
    const std::size_t limit = context_length;
    std::vector<double> scores(candidates.size(), 0.0);
    if (limit <= 1) return scores;

    std::vector<std::vector<std::uint32_t>> encoded;
    encoded.reserve(candidates.size());
    std::size_t longest = 0;
    for (const std::string& candidate : candidates) {
        std::vector<std::uint32_t> ids = encode(candidate);
        // Keeps the last ids, so that together with the id fed before them they span at most
        // limit: with limit 16, a candidate of 30 loses its first 15.
        if (ids.size() > limit - 1) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(limit - 1));
        longest = std::max(longest, ids.size());
        encoded.push_back(std::move(ids));
    }
    if (longest == 0) return scores;

    // The context that fits before the longest candidate: the start token, then its last ids.
    std::vector<std::uint32_t> rest{kContextStartToken};
    const std::vector<std::uint32_t> context_ids = encode(context);
    rest.insert(rest.end(), context_ids.begin(), context_ids.end());
    // Held out of the prefix because it is the input that predicts each candidate's first id.
    const std::uint32_t last = rest.back();
    rest.pop_back();
    // With limit 16 and a longest candidate of 5, 10 ids stay in the prefix.
    const std::size_t room = longest + 1 < limit ? limit - longest - 1 : 0;
    if (rest.size() > room) rest.erase(rest.begin(), rest.end() - static_cast<std::ptrdiff_t>(room));

    // Row i predicts candidate i's ids, each from the context and the ids before it.
    const std::size_t batch = candidates.size();
    // Padding sits after a candidate's ids, where causal attention keeps it from changing their
    // scores.
    std::vector<std::uint32_t> inputs(batch * longest, 0);
    std::vector<std::uint32_t> targets(batch * longest, kNoTarget);
    for (std::size_t i = 0; i < batch; ++i) {
        const std::vector<std::uint32_t>& ids = encoded[i];
        for (std::size_t t = 0; t < ids.size(); ++t) {
            inputs[i * longest + t] = t == 0 ? last : ids[t - 1];
            targets[i * longest + t] = ids[t];
        }
    }

    std::vector<float> log_probs;
    {
        const std::lock_guard lock(prefix_mutex);
        // Compared after trimming, so contexts that differ only before the kept ids share the
        // cache.
        if (prefix_ids != rest) {
            KvCache fresh;
            if (!rest.empty()) run_transformer(rest, 1, rest.size(), nullptr, &fresh);
            prefix_cache = std::move(fresh);
            prefix_ids = rest;
            ++prefix_passes;
        }
        const KvCache* past = prefix_cache.length > 0 ? &prefix_cache : nullptr;
        const std::vector<float> hidden = run_transformer(inputs, batch, longest, past, nullptr);
        log_probs = target_log_probs(hidden, batch * longest, targets);
    }
    for (std::size_t i = 0; i < batch; ++i)
        for (std::size_t t = 0; t < encoded[i].size(); ++t) scores[i] += log_probs[i * longest + t];
    return scores;
}

}  // namespace neural
