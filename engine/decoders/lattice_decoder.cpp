#include "engine/decoders/lattice_decoder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "app/text.h"

namespace quanpin {
namespace {

constexpr std::size_t kContextCharacters = 8;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes a character takes by its first byte; whatever follows is taken, well-formed or not.
std::size_t character_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

// The text from the start of its `count`-th last character on, a character starting at every
// byte that is not a continuation byte; the whole text when it has fewer.
std::string last_characters(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = text.size(); i > 0; --i)
        if (!is_continuation(text[i - 1]) && ++seen == count) return text.substr(i - 1);
    return text;
}

const ngram::NgramModel* usable_model(const DecodeOptions& options) {
    return options.model != nullptr && options.model->loaded() ? options.model : nullptr;
}

struct RelevantFilter {
    const decoders::PositionFilter* filter;
    std::size_t offset;
};

// The lowest of the best `width` scores that reached one position so far. Once `width` states
// are there, a state that does not beat it would be cut when the search reaches the position.
class BeamFloor {
public:
    double floor() const {
        return width_ > 0 && scores_.size() == width_ ? scores_.front() : -std::numeric_limits<double>::infinity();
    }
    void set_width(std::size_t width) { width_ = width; }
    void add(double score) {
        if (width_ == 0) return;
        if (scores_.size() == width_) {
            if (score <= scores_.front()) return;
            std::pop_heap(scores_.begin(), scores_.end(), std::greater<>{});
            scores_.pop_back();
        }
        scores_.push_back(score);
        std::push_heap(scores_.begin(), scores_.end(), std::greater<>{});
    }

private:
    std::size_t width_ = 0;
    std::vector<double> scores_;  // a min-heap
};

}  // namespace

double lexeme_score(const LatticeLexeme& lexeme, std::int64_t key_total, std::size_t span, const ngram::NgramModel* model,
                 const DecodeOptions& options) {
    const auto weight = static_cast<double>(std::max<std::int64_t>(lexeme.weight, 1));
    if (model != nullptr) {
        const double base = options.lm_scale * std::log10(weight);
        double penalty = 0.0;
        if (options.relative_factor > 0 && key_total >= 1) {
            const double threshold = options.relative_threshold > 0 ? options.relative_threshold : 1.0;
            const double share = (static_cast<double>(std::max<std::int64_t>(lexeme.weight, 0)) + 1.0) /
                                 (static_cast<double>(key_total) + 1.0);
            if (share < threshold) {
                const double floor = options.relative_floor > 0 ? -options.relative_floor
                                                                : -std::numeric_limits<double>::infinity();
                penalty = std::max(floor, std::log10(share / threshold)) * options.relative_factor;
            }
        }
        return base + penalty - lexeme.cost;
    }
    double base = std::log(weight);
    if (span >= 2) {
        base += static_cast<double>(span) * options.syllable_bonus;
    } else {
        base -= std::log(options.unigram_normaliser > 1 ? options.unigram_normaliser : 1e6);
    }
    return base - lexeme.cost;
}

std::string join_syllables(const std::vector<std::string>& syllables) {
    return app::join_strings(syllables, "'");
}

std::vector<std::string> split_characters(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = std::min(character_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
        out.emplace_back(text.substr(pos, length));
        pos += length;
    }
    return out;
}

std::size_t count_characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

namespace {

// Makes the arcs of the words over one span of syllables; spans without filters are looked
// up once per maker.
class ArcMaker {
public:
    ArcMaker(const std::vector<std::string>& syllables, const LatticeLookup& lookup, const DecodeOptions& options)
        : syllables_(syllables),
          lookup_(lookup),
          filtered_lookup_(options.filtered_lookup ? options.filtered_lookup : lookup),
          options_(options),
          model_(usable_model(options)),
          per_span_(static_cast<std::size_t>(std::max(options.max_words_per_span, 0))),
          longest_(options.max_syllables_per_word < 2 ? 1 : static_cast<std::size_t>(options.max_syllables_per_word)) {}

    // The last end of a span that starts at `i`.
    std::size_t last_end(std::size_t i) const { return std::min(i + longest_, syllables_.size()); }

    // Appends the arcs of the words over syllables [i, e).
    template <typename Arcs>
    void append(std::size_t i, std::size_t e, Arcs& arcs) {
        const std::vector<std::string> span(syllables_.begin() + static_cast<std::ptrdiff_t>(i),
                                            syllables_.begin() + static_cast<std::ptrdiff_t>(e));
        const std::string span_key = join_syllables(span);

        relevant_.clear();
        for (const decoders::PositionFilter& filter : options_.position_filters)
            if (filter.accept && filter.position >= i && filter.position < e)
                relevant_.push_back({&filter, static_cast<std::size_t>(filter.position - i)});

        const std::vector<LatticeLexeme>* lexemes = nullptr;
        if (!relevant_.empty()) {
            // Filtered spans bypass the cache: their words depend on the filters.
            filtered_.clear();
            for (LatticeLexeme& lexeme : filtered_lookup_(span)) {
                const std::vector<std::string> characters = split_characters(lexeme.value);
                if (characters.size() != e - i) continue;
                const bool accepted = std::all_of(relevant_.begin(), relevant_.end(), [&](const RelevantFilter& r) {
                    return r.filter->accept(characters[r.offset]);
                });
                if (accepted) filtered_.push_back(std::move(lexeme));
            }
            lexemes = &filtered_;
        } else {
            auto found = cache_.find(span_key);
            if (found == cache_.end()) found = cache_.emplace(span_key, lookup_(span)).first;
            lexemes = &found->second;
        }

        const std::size_t used = std::min(per_span_, lexemes->size());
        std::map<std::string, std::int64_t> key_totals;
        for (std::size_t k = 0; k < used; ++k)
            key_totals[(*lexemes)[k].key] += std::max<std::int64_t>((*lexemes)[k].weight, 0);

        for (std::size_t k = 0; k < used; ++k) {
            const LatticeLexeme& lexeme = (*lexemes)[k];
            if (lexeme.value.empty()) continue;
            LatticeArc arc;
            arc.end = e;
            arc.text = lexeme.value;
            arc.key = lexeme.key.empty() ? span_key : lexeme.key;
            arc.weight = lexeme.weight;
            arc.score = lexeme_score(lexeme, key_totals[lexeme.key], e - i, model_, options_);
            arc.word = model_ != nullptr ? model_->word_index(lexeme.value) : 0;
            arcs.push_back(std::move(arc));
        }
    }

private:
    const std::vector<std::string>& syllables_;
    const LatticeLookup& lookup_;
    const LatticeLookup& filtered_lookup_;
    const DecodeOptions& options_;
    const ngram::NgramModel* model_;
    std::size_t per_span_;
    std::size_t longest_;
    std::unordered_map<std::string, std::vector<LatticeLexeme>> cache_;
    std::vector<RelevantFilter> relevant_;
    std::vector<LatticeLexeme> filtered_;
};

// The settings that make the arcs and states: a memo serves only a search with the same ones.
bool same_scoring(const DecodeOptions& a, const DecodeOptions& b) {
    return a.beam_width == b.beam_width && a.max_words_per_span == b.max_words_per_span &&
           a.max_syllables_per_word == b.max_syllables_per_word && a.model == b.model && a.lm_scale == b.lm_scale &&
           a.relative_factor == b.relative_factor && a.relative_threshold == b.relative_threshold &&
           a.relative_floor == b.relative_floor && a.unigram_normaliser == b.unigram_normaliser &&
           a.syllable_bonus == b.syllable_bonus;
}

std::size_t shared_prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto [at, ignored] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(at - a.begin());
}

}  // namespace

BeamSearchMemo& BeamSearchMemos::closest(const std::vector<std::string>& syllables) {
    // A memo continues only the reading it grew from: that one shares all its syllables but
    // the last one or two. One that shares only a start belongs to another reading, which
    // comes back at the next key stroke.
    BeamSearchMemo* best = nullptr;
    std::size_t best_shared = 0;
    for (BeamSearchMemo& memo : memos_) {
        const std::size_t shared = shared_prefix(memo.syllables, syllables);
        if (shared > best_shared && shared + 2 >= memo.syllables.size()) {
            best = &memo;
            best_shared = shared;
        }
    }
    if (best == nullptr) {
        for (BeamSearchMemo& memo : memos_)
            if (best == nullptr || memo.last_use < best->last_use) best = &memo;
    }
    best->last_use = ++uses_;
    return *best;
}

void BeamSearchMemos::clear() {
    for (BeamSearchMemo& memo : memos_) memo = BeamSearchMemo{};
}

std::vector<std::vector<LatticeArc>> expand_lattice(const std::vector<std::string>& syllables,
                                                    const LatticeLookup& lookup, const DecodeOptions& options) {
    ArcMaker maker(syllables, lookup, options);
    std::vector<std::vector<LatticeArc>> lattice(syllables.size());
    for (std::size_t i = 0; i < syllables.size(); ++i)
        for (std::size_t e = i + 1; e <= maker.last_end(i); ++e) maker.append(i, e, lattice[i]);
    return lattice;
}

namespace {

// With a memo, the positions of the leading syllables the last search shared keep their arcs
// and states: a state there depends only on the syllables before it. Either search's end is
// searched again, since an end keeps other states than the positions before it. Returns how
// many positions stay, and empties the memo of what does not.
std::size_t reusable_positions(BeamSearchMemo& memo, bool kept_memo, const std::vector<std::string>& syllables,
                               const DecodeOptions& options) {
    const std::size_t n = syllables.size();
    std::size_t shared = 0;
    if (kept_memo && !memo.syllables.empty() && same_scoring(memo.settings, options))
        shared = std::min({shared_prefix(memo.syllables, syllables), n - 1, memo.syllables.size() - 1});
    // Until this search ends the memo holds nothing another could use.
    memo.syllables.clear();
    if (shared == 0) {
        memo.lattice.clear();
        memo.beams.clear();
    }
    return shared;
}

// The arcs that end after the shared positions are new; the others stay, in the same order as
// a fresh search makes them, since arcs come by their end. Returns, per position, the index of
// its first new arc.
std::vector<std::size_t> extend_lattice(const std::vector<std::string>& syllables, const LatticeLookup& lookup,
                                       const DecodeOptions& options, std::size_t shared,
                                       std::vector<std::deque<LatticeArc>>& lattice) {
    const std::size_t n = syllables.size();
    ArcMaker maker(syllables, lookup, options);
    lattice.resize(n);
    std::vector<std::size_t> first_new(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        std::deque<LatticeArc>& arcs = lattice[i];
        while (!arcs.empty() && (i >= shared || arcs.back().end > shared)) arcs.pop_back();
        first_new[i] = arcs.size();
        for (std::size_t e = std::max(i, shared) + 1; e <= maker.last_end(i); ++e) maker.append(i, e, arcs);
    }
    return first_new;
}

// States are large, so sorts order their indices and move each kept state once.
class StateOrder {
public:
    // The indices of the best `keep` states of `beam`, best first.
    void sort(const std::vector<BeamState>& beam, std::size_t keep) {
        order_.resize(beam.size());
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        // Ties keep their order of arrival, so that a partial order agrees with the whole one.
        auto by_score = [&beam](std::size_t a, std::size_t b) {
            return beam[a].score > beam[b].score || (beam[a].score == beam[b].score && a < b);
        };
        if (keep < order_.size()) {
            const auto kept_end = order_.begin() + static_cast<std::ptrdiff_t>(keep);
            std::nth_element(order_.begin(), kept_end, order_.end(), by_score);
            order_.resize(keep);
            std::sort(order_.begin(), order_.end(), by_score);
        } else {
            std::sort(order_.begin(), order_.end(), by_score);
        }
    }
    const std::vector<std::size_t>& indices() const { return order_; }

private:
    std::vector<std::size_t> order_;
};

// Beams for every position; a fresh search puts the start state into the first.
void start_beams(std::vector<std::vector<BeamState>>& beams, std::size_t n, std::size_t shared, std::size_t width,
                 const ngram::NgramModel* model) {
    beams.resize(shared + 1);
    beams.resize(n + 1);
    for (std::size_t e = shared + 1; e <= n; ++e) beams[e].reserve(4 * width);  // states are costly to move
    if (shared == 0) {
        beams[0].clear();
        BeamState start;
        start.score = 0.0;
        if (model != nullptr) start.lm_state = model->null_context_state();
        beams[0].push_back(std::move(start));
    }
}

// The end keeps every state when several paths are asked for, since their distinct texts may
// lie beyond the best `width` paths; for one path only the best state counts.
std::vector<BeamFloor> beam_floors(std::size_t n, std::size_t shared, std::size_t width, std::int32_t max_results) {
    std::vector<BeamFloor> floors(n + 1);
    for (std::size_t e = shared + 1; e < n; ++e) floors[e].set_width(width);
    if (max_results == 1) floors[n].set_width(1);
    return floors;
}

// Keeps the best `width` states of a beam, best first, so that the floors ahead rise early and
// spare the model most states.
void prune_beam(std::vector<BeamState>& beam, std::size_t width, StateOrder& order) {
    if (beam.size() > 1) {
        order.sort(beam, std::min(width, beam.size()));
        std::vector<BeamState> kept;
        kept.reserve(order.indices().size());
        for (const std::size_t i : order.indices()) kept.push_back(std::move(beam[i]));
        beam = std::move(kept);
    } else if (width == 0) {
        beam.clear();
    }
}

struct Expansion {
    const std::vector<std::deque<LatticeArc>>& lattice;
    const std::vector<std::size_t>& first_new;
    std::vector<std::vector<BeamState>>& beams;
    std::vector<BeamFloor>& floors;
    const ngram::NgramModel* model;
    const DecodeOptions& options;
    bool use_scorer;
    std::size_t n;
};

// Extends every state of position f by every new arc that starts there, into the beam where
// the arc ends, unless the state could not stay in that beam.
void expand_position(const Expansion& x, std::size_t f) {
    const std::vector<BeamState>& beam = x.beams[f];
    const std::deque<LatticeArc>& arcs = x.lattice[f];
    const ngram::NgramModel* model = x.model;
    const bool use_scorer = x.use_scorer;
    const std::size_t n = x.n;
    for (std::size_t j = 0; j < beam.size(); ++j) {
        const BeamState& s = beam[j];
        for (std::size_t a = x.first_new[f]; a < arcs.size(); ++a) {
            const LatticeArc& arc = arcs[a];
            BeamFloor& floor = x.floors[arc.end];
            double score = s.score + arc.score;
            // A log10 probability is never above 0, so the model can only lower the score.
            if (!use_scorer && score <= floor.floor()) continue;
            BeamState t;
            if (model != nullptr) score += model->score(s.lm_state, arc.word, t.lm_state);
            if (use_scorer) {
                score += x.options.scorer_weight * x.options.scorer(s.context, arc.text, arc.end == n);
                t.context = last_characters(s.context + arc.text, kContextCharacters);
            }
            if (score <= floor.floor()) continue;
            floor.add(score);
            t.score = score;
            t.back_position = static_cast<std::int32_t>(f);
            t.back_index = static_cast<std::int32_t>(j);
            t.arc = &arc;  // no copies of the word's strings per expansion
            x.beams[arc.end].push_back(std::move(t));
        }
    }
}

// The texts and keys of the arcs that lead to `last`, first arc first.
void trace_back(const BeamState& last, const std::vector<std::vector<BeamState>>& beams,
                std::vector<std::string>& texts, std::vector<std::string>& keys) {
    const BeamState* state = &last;
    for (;;) {
        texts.push_back(state->arc->text);
        keys.push_back(state->arc->key);
        if (state->back_position < 1) break;
        state = &beams[static_cast<std::size_t>(state->back_position)][static_cast<std::size_t>(state->back_index)];
    }
    std::reverse(texts.begin(), texts.end());
    std::reverse(keys.begin(), keys.end());
}

// The paths of the best final states with distinct texts, best first.
std::vector<LatticePath> collect_paths(const std::vector<std::vector<BeamState>>& beams, std::size_t n,
                                       std::int32_t max_results, StateOrder& order) {
    const std::vector<BeamState>& final_beam = beams[n];
    if (final_beam.empty()) return {};
    const std::size_t want = std::min(final_beam.size(), static_cast<std::size_t>(std::max(max_results, 0)));
    // The end may hold thousands of states, and the distinct texts are nearly always among the
    // first few: those are ordered first, the rest only when they are needed.
    order.sort(final_beam, std::min(final_beam.size(), std::max<std::size_t>(64, want * 8)));

    std::vector<LatticePath> paths;
    std::unordered_set<std::string> seen;
    for (std::size_t rank = 0; rank < final_beam.size() && paths.size() < want; ++rank) {
        if (rank == order.indices().size()) order.sort(final_beam, final_beam.size());
        const BeamState& last = final_beam[order.indices()[rank]];
        std::vector<std::string> texts;
        std::vector<std::string> keys;
        trace_back(last, beams, texts, keys);
        LatticePath path;
        for (const std::string& text : texts) path.text += text;
        if (path.text.empty() || !seen.insert(path.text).second) continue;
        path.key = app::join_strings(keys, "'");
        path.score = last.score;
        path.pieces = std::move(texts);
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace

std::vector<LatticePath> beam_search(const std::vector<std::string>& syllables, const LatticeLookup& lookup,
                                     const DecodeOptions& options) {
    if (syllables.empty() || !lookup) return {};
    const ngram::NgramModel* model = usable_model(options);
    const bool use_scorer = options.scorer && options.scorer_weight > 0;
    const std::size_t n = syllables.size();
    const auto width = static_cast<std::size_t>(std::max(options.beam_width, 0));

    const bool memo_usable =
        options.memos != nullptr && !use_scorer && options.position_filters.empty() && !options.filtered_lookup;
    BeamSearchMemo scratch;
    BeamSearchMemo& memo = memo_usable ? options.memos->closest(syllables) : scratch;
    const std::size_t shared = reusable_positions(memo, &memo != &scratch, syllables, options);
    std::vector<std::deque<LatticeArc>>& lattice = memo.lattice;
    std::vector<std::vector<BeamState>>& beams = memo.beams;

    const std::vector<std::size_t> first_new = extend_lattice(syllables, lookup, options, shared, lattice);
    StateOrder order;
    start_beams(beams, n, shared, width, model);
    std::vector<BeamFloor> floors = beam_floors(n, shared, width, options.max_results);
    const Expansion expansion{.lattice = lattice,
                              .first_new = first_new,
                              .beams = beams,
                              .floors = floors,
                              .model = model,
                              .options = options,
                              .use_scorer = use_scorer,
                              .n = n};
    for (std::size_t f = 0; f < n; ++f) {
        const bool searched = shared > 0 && f <= shared;  // cut to the beam by the last search
        if (!searched) prune_beam(beams[f], width, order);
        expand_position(expansion, f);
    }
    if (&memo != &scratch) {
        memo.syllables = syllables;
        memo.settings = options;
        memo.settings.memos = nullptr;
    }
    return collect_paths(beams, n, options.max_results, order);
}

}  // namespace quanpin
