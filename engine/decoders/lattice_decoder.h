#pragma once
// The lattice beam decoder: every run of syllables is looked up as a word, every word becomes
// an arc, and a beam search over syllable positions keeps the best-scoring sentences.
// It keeps no state between calls; callers cache the results.

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decoders/lattice_lexeme.h"
#include "engine/decoders/position_filter.h"
#include "engine/ngram/ngram_model.h"

namespace quanpin {

// One decoded sentence.
struct LatticePath {
    std::string text;                 // the arcs' texts concatenated
    std::string key;                  // the arcs' keys joined with apostrophes
    double score = 0.0;               // higher is better
    std::vector<std::string> pieces;  // the arcs' texts in order
};

// Score of `word` following the text `context`; is_final: the word ends the input.
using ScoreFn = std::function<double(std::string_view context, std::string_view word, bool is_final)>;

class BeamSearchMemos;

struct DecodeOptions {
    std::int32_t beam_width = 32;
    std::int32_t max_results = 5;
    bool emit_lattice_sentence = true;
    bool emit_scored_sentence = false;
    bool show_next_on_duplicate = false;
    std::int32_t max_words_per_span = 32;     // below 0 counts as 0
    std::int32_t max_syllables_per_word = 7;  // below 2 counts as 1
    ngram::NgramModel* model = nullptr;       // used only when loaded
    double lm_scale = 0.01;
    double relative_factor = 1.0;      // 0 or less: no relative-weight penalty
    double relative_threshold = 0.01;  // 0 or less means 1.0
    double relative_floor = 5.0;       // 0 or less: no limit
    double unigram_normaliser = 1e6;   // 1 or less means 1e6
    double syllable_bonus = 3.0;
    std::vector<decoders::PositionFilter> position_filters;  // positions are syllable indices
    LatticeLookup filtered_lookup;  // for spans holding a filter; empty: the caller's
    ScoreFn scorer;
    double scorer_weight = 0.0;  // the scorer is used only above 0
    std::vector<LatticePath> seed_paths;
    // Where a search without filters or scorer leaves its work for the next one over the same
    // leading syllables; none: every search starts afresh. The results are the same either way.
    BeamSearchMemos* memos = nullptr;
};

struct LatticeArc {
    std::uint64_t end = 0;  // exclusive; the arc starts at the position whose list holds it
    std::string text;
    std::string key;
    std::int64_t weight = 0;
    double score = 0.0;
    std::uint32_t word = 0;  // vocabulary index of the text; 0 without a model
};

struct BeamState {
    double score = -std::numeric_limits<double>::infinity();
    std::int32_t back_position = -1;
    std::int32_t back_index = -1;
    const LatticeArc* arc = nullptr;  // the word that ends here, in the search's own lattice
    ngram::NgramState lm_state;
    std::string context;  // at most the last 8 characters; only while the scorer is used
};

// What one search leaves for the next over the same leading syllables, as the next key
// stroke's is: the arcs and states of the shared positions, so that only the positions after
// them are searched again.
struct BeamSearchMemo {
    BeamSearchMemo() = default;
    // A copy's states would point at the original's arcs.
    BeamSearchMemo(const BeamSearchMemo&) = delete;
    BeamSearchMemo& operator=(const BeamSearchMemo&) = delete;
    BeamSearchMemo(BeamSearchMemo&&) = default;
    BeamSearchMemo& operator=(BeamSearchMemo&&) = default;

    std::vector<std::string> syllables;  // of the last search; empty: nothing kept
    DecodeOptions settings;              // its scoring settings
    std::vector<std::deque<LatticeArc>> lattice;  // a deque keeps the states' arc pointers valid
    std::vector<std::vector<BeamState>> beams;
    std::uint64_t last_use = 0;
};

// A few memos, so that the searches of several readings of one input (its other splits) each
// find their own. The owner empties them whenever its look-up may give other words.
class BeamSearchMemos {
public:
    explicit BeamSearchMemos(std::size_t count = 4) : memos_(count) {}
    // The memo of the search these syllables continue (sharing all of its syllables but the
    // last one or two, and most of all); without one, the one used least lately.
    BeamSearchMemo& closest(const std::vector<std::string>& syllables);
    void clear();

private:
    std::vector<BeamSearchMemo> memos_;
    std::uint64_t uses_ = 0;
};

// At most max_results paths with distinct texts, best first; none for empty syllables or lookup.
std::vector<LatticePath> beam_search(const std::vector<std::string>& syllables, const LatticeLookup& lookup,
                                     const DecodeOptions& options);
// The arcs by start position.
std::vector<std::vector<LatticeArc>> expand_lattice(const std::vector<std::string>& syllables,
                                                    const LatticeLookup& lookup, const DecodeOptions& options);

// The score of a word arc over `span` syllables: from its weight and its share of the weight
// of its reading (`key_total`) with a model, from its weight and length without one; less the
// lexeme's cost. Only the option fields that weigh words are read.
double lexeme_score(const LatticeLexeme& lexeme, std::int64_t key_total, std::size_t span,
                    const ngram::NgramModel* model, const DecodeOptions& options);

std::string join_syllables(const std::vector<std::string>& syllables);
// One string per UTF-8 character, its length read from its first byte alone (1 below 0x80,
// 2 for 110xxxxx, 3 for 1110xxxx, 4 for any other) and the bytes that follow taken as they are;
// a character cut short by the end keeps the bytes that remain.
std::vector<std::string> split_characters(std::string_view text);
// The number of bytes that are not continuation bytes (0x80 to 0xBF).
std::size_t count_characters(std::string_view text);

}  // namespace quanpin
