#pragma once
// Whole-sentence candidates for a pinyin query: the decoder's best paths, each sentence model's
// reordering of them, and the PinyinIME engine's sentence, placed right after the words that
// cover the whole input. No inserted text repeats one already in the list.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/decoders/lattice_decoder.h"
#include "engine/schemes/word_item.h"

namespace quanpin {

// Reorders its copy of the decoded paths and returns true when that copy is its answer; false
// when it has none yet. An empty function counts as false.
using PathReranker = std::function<bool(std::vector<LatticePath>&)>;

struct RerankerEntry {
    PathReranker rerank;
    std::int32_t kind = 0;  // of this reranker's sentence: 11 keyboard model, 10 desktop model
};

// The length of the leading run of dictionary words that read as the whole syllable sequence
// (by their pinyin, or by their character count when they have none).
std::size_t count_full_cover_candidates(const std::vector<schemes::WordItem>& candidates,
                                        const std::vector<std::string>& syllables);

// Decodes the syllables (or takes the options' seed paths), lets each reranker reorder the
// paths, and inserts the sentence candidates; `key` is what they are filed under. Does nothing
// for fewer than two syllables, a syllable that is not a whole one, or an empty lookup.
// Exceptions of the lookup, scorer or rerankers pass through.
void decode_lattice_sentences(std::vector<schemes::WordItem>& candidates, const std::vector<std::string>& syllables,
                              const LatticeLookup& lookup, const std::string& key, const DecodeOptions& options,
                              const std::vector<RerankerEntry>& rerankers);

// The candidate of one path: weight is the score x 1000 truncated toward zero, held to
// -max_weight … max_weight of the user dictionary (a score that is not a number, to the lowest).
schemes::WordItem sentence_candidate(const LatticePath& path, const std::string& key, std::int32_t kind);

}  // namespace quanpin
