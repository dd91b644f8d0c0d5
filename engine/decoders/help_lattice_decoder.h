#pragma once
// The best reading of a help-code lattice: chains of edges become word arcs when a dictionary
// word fits both their syllables and their help letters, and a beam search over byte positions
// picks the best-scoring path from the start of the input to its end.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/decoders/help_lattice.h"
#include "engine/decoders/lattice_decoder.h"
#include "engine/decoders/lattice_lexeme.h"

namespace ngram {
class NgramModel;
}

namespace direct_helpcode {

struct DecodeOptions {
    std::int32_t beam_width = 32;              // states kept per position
    std::int32_t max_words_per_span = 32;      // scored words kept per edge chain
    std::int32_t max_syllables_per_word = 7;   // longest chain looked up as one word
    std::int32_t expansion_budget = 256;       // chains tried per start position
    ngram::NgramModel* model = nullptr;        // used only when loaded
    double lm_scale = 0.01;
    double relative_factor = 1.0;
    double relative_threshold = 0.01;
    double relative_floor = 5.0;
    double unigram_normaliser = 1e6;
    double syllable_bonus = 3.0;
    double raw_edge_score = -12.0;  // an edge that no word covers
    quanpin::ScoreFn scorer;
    double scorer_weight = 0.0;  // the scorer is used only above 0
};

// One word that covers an edge chain.
struct ScoredWord {
    std::string text;
    std::string key;  // its reading
    double score = 0.0;
    std::uint32_t word_index = 0;  // in the model's vocabulary; 0 without a model
};

// Scored words by chain_key; kept by the caller between calls.
using WordCache = std::unordered_map<std::string, std::vector<ScoredWord>>;

// The words of a run of syllables; `wide` asks for many more when the run carries help letters.
using LexemeLookup = std::function<std::vector<quanpin::LatticeLexeme>(const std::vector<std::string>& syllables, bool wide)>;
// Does the character's help code start with `first` (then `second`, unless it is 0)?
using CharacterFilter = std::function<bool(const std::string& character, char first, char second)>;

struct DecodeResult {
    std::vector<LatticeEdge> path;    // the edges of every arc, in order
    std::string text;                 // every arc's text
    std::string key;                  // the word arcs' readings joined with apostrophes
    std::vector<std::string> pieces;  // the word arcs' texts
    double score = 0.0;
    bool all_words = true;  // no arc stands for an edge without a word
};

// Without a filter no word passes a chain that carries help letters. None when the end of
// the input cannot be reached.
std::optional<DecodeResult> decode_lattice(const HelpLattice& lattice, const LexemeLookup& lookup,
                                           const CharacterFilter& filter, const DecodeOptions& options,
                                           WordCache* word_cache);

// For each edge its syllable, its help letters ("-" for none) and "|".
std::string chain_key(const std::vector<const LatticeEdge*>& chain);

}  // namespace direct_helpcode
