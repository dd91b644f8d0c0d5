#include "engine/decoders/lattice_decoder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "app/text.h"
#include "app/utf8_walk.h"

namespace quanpin {
namespace {

constexpr std::size_t kContextCharacters = 8;

const ngram::NgramModel* usable_model(const DecodeOptions& options) {
    return options.model != nullptr && options.model->loaded() ? options.model : nullptr;
}

struct RelevantFilter {
    const decoders::PositionFilter* filter;
    std::size_t offset;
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
        const std::size_t length = app::utf8_walk::piece_at(text, pos).length;
        out.emplace_back(text.substr(pos, length));
        pos += length;
    }
    return out;
}

std::size_t count_characters(std::string_view text) { return app::utf8_walk::piece_count(text); }

std::vector<std::vector<LatticeArc>> expand_lattice(const std::vector<std::string>& syllables,
                                                    const LatticeLookup& lookup, const DecodeOptions& options) {
    const std::size_t n = syllables.size();
    const std::size_t longest =
        options.max_syllables_per_word < 2 ? 1 : static_cast<std::size_t>(options.max_syllables_per_word);
    const std::size_t per_span = static_cast<std::size_t>(std::max(options.max_words_per_span, 0));
    const ngram::NgramModel* model = usable_model(options);
    const LatticeLookup& filtered_lookup = options.filtered_lookup ? options.filtered_lookup : lookup;

    std::vector<std::vector<LatticeArc>> lattice(n);
    std::unordered_map<std::string, std::vector<LatticeLexeme>> cache;
    std::vector<RelevantFilter> relevant;
    std::vector<LatticeLexeme> filtered;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t e = i + 1; e <= std::min(i + longest, n); ++e) {
            const std::vector<std::string> span(syllables.begin() + static_cast<std::ptrdiff_t>(i),
                                                syllables.begin() + static_cast<std::ptrdiff_t>(e));
            const std::string span_key = join_syllables(span);

            relevant.clear();
            for (const decoders::PositionFilter& filter : options.position_filters)
                if (filter.accept && filter.position >= i && filter.position < e)
                    relevant.push_back({&filter, static_cast<std::size_t>(filter.position - i)});

            const std::vector<LatticeLexeme>* lexemes = nullptr;
            if (!relevant.empty()) {
                // Filtered spans bypass the cache: their words depend on the filters.
                filtered.clear();
                for (LatticeLexeme& lexeme : filtered_lookup(span)) {
                    const std::vector<std::string> characters = split_characters(lexeme.value);
                    if (characters.size() != e - i) continue;
                    const bool accepted = std::all_of(relevant.begin(), relevant.end(), [&](const RelevantFilter& r) {
                        return r.filter->accept(characters[r.offset]);
                    });
                    if (accepted) filtered.push_back(std::move(lexeme));
                }
                lexemes = &filtered;
            } else {
                auto found = cache.find(span_key);
                if (found == cache.end()) found = cache.emplace(span_key, lookup(span)).first;
                lexemes = &found->second;
            }

            const std::size_t used = std::min(per_span, lexemes->size());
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
                arc.score = lexeme_score(lexeme, key_totals[lexeme.key], e - i, model, options);
                arc.word = model != nullptr ? model->word_index(lexeme.value) : 0;
                lattice[i].push_back(std::move(arc));
            }
        }
    }
    return lattice;
}

std::vector<LatticePath> beam_search(const std::vector<std::string>& syllables, const LatticeLookup& lookup,
                                     const DecodeOptions& options) {
    if (syllables.empty() || !lookup) return {};
    const ngram::NgramModel* model = usable_model(options);
    const bool use_scorer = options.scorer && options.scorer_weight > 0;
    const std::vector<std::vector<LatticeArc>> lattice = expand_lattice(syllables, lookup, options);
    const std::size_t n = syllables.size();
    const auto width = static_cast<std::size_t>(std::max(options.beam_width, 0));
    // States are large, so sorts order their indices and move each kept state once.
    std::vector<std::size_t> order;
    auto sort_order = [&order](const std::vector<BeamState>& beam, std::size_t keep) {
        order.resize(beam.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        auto by_score = [&beam](std::size_t a, std::size_t b) { return beam[a].score > beam[b].score; };
        if (keep < order.size()) {
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), by_score);
            order.resize(keep);
        } else {
            std::sort(order.begin(), order.end(), by_score);
        }
    };

    std::vector<std::vector<BeamState>> beams(n + 1);
    BeamState start;
    start.score = 0.0;
    if (model != nullptr) start.lm_state = model->null_context_state();
    beams[0].push_back(std::move(start));

    for (std::size_t f = 0; f < n; ++f) {
        std::vector<BeamState>& beam = beams[f];
        if (beam.size() > width) {
            sort_order(beam, width);
            std::vector<BeamState> kept;
            kept.reserve(width);
            for (const std::size_t i : order) kept.push_back(std::move(beam[i]));
            beam = std::move(kept);
        }
        for (std::size_t j = 0; j < beam.size(); ++j) {
            const BeamState& s = beam[j];
            for (const LatticeArc& arc : lattice[f]) {
                BeamState t;
                t.score = s.score + arc.score;
                if (model != nullptr) t.score += model->score(s.lm_state, arc.word, t.lm_state);
                if (use_scorer) {
                    t.score += options.scorer_weight * options.scorer(s.context, arc.text, arc.end == n);
                    t.context = app::utf8_walk::last_pieces(s.context + arc.text, kContextCharacters);
                }
                t.back_position = static_cast<std::int32_t>(f);
                t.back_index = static_cast<std::int32_t>(j);
                t.arc = &arc;  // no copies of the word's strings per expansion
                beams[arc.end].push_back(std::move(t));
            }
        }
    }

    const std::vector<BeamState>& final_beam = beams[n];
    if (final_beam.empty()) return {};
    sort_order(final_beam, final_beam.size());

    const std::size_t want =
        std::min(final_beam.size(), static_cast<std::size_t>(std::max(options.max_results, 0)));
    std::vector<LatticePath> paths;
    std::unordered_set<std::string> seen;
    for (std::size_t rank = 0; rank < order.size() && paths.size() < want; ++rank) {
        const BeamState& last = final_beam[order[rank]];
        std::vector<std::string> texts;
        std::vector<std::string> keys;
        const BeamState* state = &last;
        for (;;) {
            texts.push_back(state->arc->text);
            keys.push_back(state->arc->key);
            if (state->back_position < 1) break;
            state = &beams[static_cast<std::size_t>(state->back_position)][static_cast<std::size_t>(state->back_index)];
        }
        std::reverse(texts.begin(), texts.end());
        std::reverse(keys.begin(), keys.end());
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

}  // namespace quanpin
