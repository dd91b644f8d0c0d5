/*
 * Finds the best-scoring division of a lattice into words. decode_lattice first has ArcBuilder
 * chain edges into words from each start position, then runs a beam search over byte positions
 * from left to right, and follows the back links from the end to assemble the result. Scores add
 * up along a path: each arc's own score, plus the language model and the optional scorer for word
 * arcs. Arcs point into the lattice and beam states point into the arcs, so both must stay in
 * place until the result has been copied out.
 */
#include "engine/decoders/help_lattice_decoder.h"

#include <algorithm>
#include <map>

#include "app/text.h"
#include "app/utf8_walk.h"
#include "engine/ngram/ngram_model.h"

namespace direct_helpcode {
namespace {

// Bounds the context string, which is copied into every new beam state.
constexpr std::size_t kContextCharacters = 8;

// One step of the search: a word, or with `raw` set a single edge passed over without text. The
// score is fixed before the search starts, so it cannot depend on the words before it. The edges
// are borrowed from the lattice.
struct WordArc {
    std::uint64_t end = 0;
    std::string text;
    std::string key;
    double score = 0.0;
    std::uint32_t word_index = 0;
    bool raw = false;
    std::vector<const LatticeEdge*> edges;
};

// A partial decoding that ends at the position whose list holds it. prev_position and prev_index
// name the state it grew from; both are -1 for the start.
struct BeamState {
    double score = 0.0;
    std::int32_t prev_position = -1;
    std::int32_t prev_index = -1;
    const WordArc* arc = nullptr;  // null for the start and for a step over a separator
    ngram::NgramState lm_state;
    std::string context;  // the last characters decoded, for the scorer
};

// Keeps references to the lattice, lookup, filter and options, so it must not outlive them. The
// arcs it returns depend on the lattice but not on the builder, which may therefore be a
// temporary.
class ArcBuilder {
public:
    ArcBuilder(const HelpLattice& lattice, const LexemeLookup& lookup, const CharacterFilter& filter,
               const DecodeOptions& options, const ngram::NgramModel* model, WordCache* word_cache)
        : lattice_(lattice), lookup_(lookup), filter_(filter), options_(options), model_(model), word_cache_(word_cache) {
        scoring_.lm_scale = options.lm_scale;
        scoring_.relative_factor = options.relative_factor;
        scoring_.relative_threshold = options.relative_threshold;
        scoring_.relative_floor = options.relative_floor;
        scoring_.unigram_normaliser = options.unigram_normaliser;
        scoring_.syllable_bonus = options.syllable_bonus;
    }

    std::vector<std::vector<WordArc>> build_arcs() {
        std::vector<std::vector<WordArc>> arcs(lattice_.length);
        for (std::uint64_t j = 0; j < lattice_.length; ++j) {
            // `arcs` already has its full size, so this pointer stays valid. The counter restarts
            // at each position, so a start with many chains takes nothing from the budget of later
            // ones.
            out_ = &arcs[j];
            counter_ = 0;
            for (const LatticeEdge& edge : lattice_.edges[j]) {
                // Lone keys do not use up the budget, but build_lattice lists them last, so a
                // budget spent on the edges before them drops them too.
                if (counter_ >= options_.expansion_budget) break;
                if (edge.kind == EdgeKind::single_key) {
                    out_->push_back(raw_arc(edge, options_.raw_edge_score));
                    continue;
                }
                grow(edge);
            }
        }
        return arcs;
    }

private:
    static WordArc raw_arc(const LatticeEdge& edge, double score) {
        WordArc arc;
        arc.end = edge.end;
        arc.score = score;
        arc.raw = true;
        arc.edges = {&edge};
        return arc;
    }

    // Goes depth first: the words of the current chain are emitted before it is lengthened, and
    // the pop restores chain_ for the caller's next edge. Edges 0-2 and 2-4 give the chains 0-2
    // and 0-2-4, which cost two units of budget whether or not they have words.
    void grow(const LatticeEdge& edge) {
        ++counter_;
        chain_.push_back(&edge);
        emit_arcs();
        if (static_cast<std::int64_t>(chain_.size()) < options_.max_syllables_per_word)
            extend(lattice_.next_position(edge.end));
        chain_.pop_back();
    }

    // Words may so span apostrophes and other separators.
    void extend(std::uint64_t position) {
        if (position >= lattice_.length) return;
        for (const LatticeEdge& edge : lattice_.edges[position]) {
            if (counter_ >= options_.expansion_budget) return;
            // Lone keys never join a word; build_arcs gives them raw arcs of their own.
            if (edge.kind == EdgeKind::single_key) continue;
            grow(edge);
        }
    }

    void emit_arcs() {
        std::vector<ScoredWord> computed;
        const std::vector<ScoredWord>* words = nullptr;
        if (word_cache_ != nullptr) {
            // The key holds syllables and help letters but no position, so the same chain
            // elsewhere reuses its words. It also leaves out the lookup, filter, options and
            // model, so a cache must not be carried over to a call where these would give other
            // words or scores.
            const std::string key = chain_key(chain_);
            auto found = word_cache_->find(key);
            if (found == word_cache_->end()) found = word_cache_->emplace(key, score_words()).first;
            words = &found->second;
        } else {
            computed = score_words();
            words = &computed;
        }
        for (const ScoredWord& word : *words) {
            WordArc arc;
            // The arc stops at its last edge. Separators after it are left to the search, which
            // steps over them one by one.
            arc.end = chain_.back()->end;
            arc.text = word.text;
            arc.key = word.key;
            arc.score = word.score;
            arc.word_index = word.word_index;
            arc.edges = chain_;
            out_->push_back(std::move(arc));
        }
        // A lone syllable without words still lets the search pass, at a double penalty.
        if (words->empty() && chain_.size() == 1) out_->push_back(raw_arc(*chain_.front(), 2 * options_.raw_edge_score));
    }

    // The '#' keeps wide and narrow results for the same syllables apart. The returned reference
    // survives later insertions, since an unordered_map does not move its elements.
    const std::vector<quanpin::LatticeLexeme>& lexemes_for(const std::vector<std::string>& syllables, bool wide) {
        std::string key = quanpin::join_syllables(syllables);
        if (wide) key += '#';
        auto found = lexemes_.find(key);
        if (found == lexemes_.end())
            found = lexemes_.emplace(std::move(key), lookup_ ? lookup_(syllables, wide) : std::vector<quanpin::LatticeLexeme>{})
                        .first;
        return found->second;
    }

    // Filters first and scores second, because lexeme_score needs the total weight of a key before
    // the first word with that key can be scored.
    std::vector<ScoredWord> score_words() {
        std::vector<std::string> syllables;
        bool carries_help = false;
        for (const LatticeEdge* edge : chain_) {
            syllables.push_back(edge->syllable);
            carries_help = carries_help || edge->help1 != 0;
        }
        // Help letters cannot be checked without a filter, so such a chain gets no words;
        // emit_arcs then turns a lone syllable into a raw arc.
        if (carries_help && !filter_) return {};
        const std::vector<quanpin::LatticeLexeme>& lexemes = lexemes_for(syllables, carries_help);

        // A negative setting counts as 0. The limit applies to words that passed the filter, in
        // lookup order, so misfits do not use it up.
        const auto limit = static_cast<std::size_t>(std::max(options_.max_words_per_span, 0));
        std::vector<const quanpin::LatticeLexeme*> matched;
        for (const quanpin::LatticeLexeme& lexeme : lexemes) {
            if (matched.size() >= limit) break;
            if (lexeme.value.empty()) continue;
            const std::vector<std::string> characters = quanpin::split_characters(lexeme.value);
            // One character per syllable is required, which lets k index both the characters and
            // the chain below.
            if (characters.size() != chain_.size()) continue;
            bool fits = true;
            for (std::size_t k = 0; k < chain_.size() && fits; ++k)
                if (chain_[k]->help1 != 0) fits = filter_(characters[k], chain_[k]->help1, chain_[k]->help2);
            if (fits) matched.push_back(&lexeme);
        }

        // Only matched lexemes count towards a total, and negative weights count as 0: weights 30,
        // 10 and -5 under one key give 40.
        std::map<std::string, std::int64_t> key_totals;
        for (const quanpin::LatticeLexeme* lexeme : matched)
            key_totals[lexeme->key] += std::max<std::int64_t>(lexeme->weight, 0);
        std::vector<ScoredWord> words;
        words.reserve(matched.size());
        for (const quanpin::LatticeLexeme* lexeme : matched) {
            ScoredWord word;
            word.text = lexeme->value;
            word.key = lexeme->key.empty() ? quanpin::join_syllables(syllables) : lexeme->key;
            word.score = quanpin::lexeme_score(*lexeme, key_totals[lexeme->key], chain_.size(), model_, scoring_);
            word.word_index = model_ != nullptr ? model_->word_index(lexeme->value) : 0;
            words.push_back(std::move(word));
        }
        return words;
    }

    const HelpLattice& lattice_;
    const LexemeLookup& lookup_;
    const CharacterFilter& filter_;
    const DecodeOptions& options_;
    const ngram::NgramModel* model_;
    WordCache* word_cache_;
    quanpin::DecodeOptions scoring_;  // the word-weighing numbers, in the sentence decoder's form
    std::unordered_map<std::string, std::vector<quanpin::LatticeLexeme>> lexemes_;  // this call only
    std::vector<const LatticeEdge*> chain_;
    std::vector<WordArc>* out_ = nullptr;
    std::int32_t counter_ = 0;
};

}  // namespace

// The fixed '-' places keep help letters from being read as part of a syllable: "ni" with help
// letter 'a' gives "nia-|", while a plain syllable "nia" gives "nia--|".
std::string chain_key(const std::vector<const LatticeEdge*>& chain) {
    std::string key;
    for (const LatticeEdge* edge : chain) {
        key += edge->syllable;
        key += edge->help1 != 0 ? edge->help1 : '-';
        key += edge->help2 != 0 ? edge->help2 : '-';
        key += '|';
    }
    return key;
}

std::optional<DecodeResult> decode_lattice(const HelpLattice& lattice, const LexemeLookup& lookup,
                                           const CharacterFilter& filter, const DecodeOptions& options,
                                           WordCache* word_cache) {
    const std::uint64_t n = lattice.length;
    if (lattice.empty() || n == 0) return std::nullopt;
    // A model that is not loaded is treated as none, so the code below need only test for null.
    const ngram::NgramModel* model = options.model != nullptr && options.model->loaded() ? options.model : nullptr;
    const bool use_scorer = options.scorer && options.scorer_weight > 0;

    const std::vector<std::vector<WordArc>> arcs =
        ArcBuilder(lattice, lookup, filter, options, model, word_cache).build_arcs();

    // Sized once and never resized, so the reference to one position's list stays valid while
    // states are added to later positions.
    std::vector<std::vector<BeamState>> states(n + 1);
    BeamState start;
    if (model != nullptr) start.lm_state = model->null_context_state();
    states[0].push_back(std::move(start));

    const auto width = static_cast<std::size_t>(std::max(options.beam_width, 0));
    auto by_score = [](const BeamState& a, const BeamState& b) { return a.score > b.score; };
    for (std::uint64_t d = 0; d < n; ++d) {
        std::vector<BeamState>& here = states[d];
        // The cut must come before any state here is extended, because it reorders the list and
        // prev_index refers to the order after it. Arcs only lead forward, so no state can still
        // arrive at d. A width of 0 leaves no states and thus no result.
        if (here.size() > width) {
            std::partial_sort(here.begin(), here.begin() + static_cast<std::ptrdiff_t>(width), here.end(), by_score);
            here.resize(width);
        }
        for (std::size_t i = 0; i < here.size(); ++i) {
            const BeamState& s = here[i];
            // Stepping over a separator costs nothing and keeps the language model state and the
            // context.
            if (lattice.is_separator(d)) {
                BeamState step = s;
                step.prev_position = static_cast<std::int32_t>(d);
                step.prev_index = static_cast<std::int32_t>(i);
                step.arc = nullptr;
                states[d + 1].push_back(std::move(step));
            }
            for (const WordArc& arc : arcs[d]) {
                BeamState next;
                next.score = s.score + arc.score;
                next.prev_position = static_cast<std::int32_t>(d);
                next.prev_index = static_cast<std::int32_t>(i);
                next.arc = &arc;
                next.lm_state = s.lm_state;
                next.context = s.context;
                // A raw arc adds only its own score and hands on the model state and context
                // unchanged, so the next word is scored as if it followed the last real one.
                if (!arc.raw) {
                    if (model != nullptr) next.score += model->score(s.lm_state, arc.word_index, next.lm_state);
                    if (use_scorer) {
                        // Trailing separators do not hide the end: in an input of 5 bytes closed
                        // by an apostrophe, a word ending at 4 still counts as the last.
                        const bool at_end = lattice.next_position(arc.end) == n;
                        next.score += options.scorer_weight * options.scorer(s.context, arc.text, at_end);
                        next.context = std::string(app::utf8_walk::last_pieces(s.context + arc.text, kContextCharacters));
                    }
                }
                states[arc.end].push_back(std::move(next));
            }
        }
    }

    const std::vector<BeamState>& last = states[n];
    if (last.empty()) return std::nullopt;
    // The final list was never cut or sorted, so it is searched in full; on equal scores the
    // earlier state wins.
    std::size_t best = 0;
    for (std::size_t i = 1; i < last.size(); ++i)
        if (last[i].score > last[best].score) best = i;

    std::vector<const WordArc*> path;
    std::int64_t position = static_cast<std::int64_t>(n);
    std::int64_t index = static_cast<std::int64_t>(best);
    // The links lead from the end to the start, hence the reversal afterwards. Separator steps
    // have no arc and leave no trace in the path.
    while (position > 0 && index >= 0) {
        const BeamState& state = states[static_cast<std::size_t>(position)][static_cast<std::size_t>(index)];
        if (state.arc != nullptr) path.push_back(state.arc);
        position = state.prev_position;
        index = state.prev_index;
    }
    std::reverse(path.begin(), path.end());

    DecodeResult result;
    result.score = last[best].score;
    for (const WordArc* arc : path) {
        result.text += arc->text;
        for (const LatticeEdge* edge : arc->edges) result.path.push_back(*edge);
        // A raw arc has no text but its edge is still in result.path, so the path covers all the
        // typed keys. Skipping the rest keeps empty entries out of the key and pieces: words with
        // keys "a" and "b" around it give "a'b".
        if (arc->raw) {
            result.all_words = false;
            continue;
        }
        if (!result.key.empty()) result.key += '\'';
        result.key += arc->key;
        result.pieces.push_back(arc->text);
    }
    return result;
}

}  // namespace direct_helpcode
