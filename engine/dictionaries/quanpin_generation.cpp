// Candidate generation for full pinyin: how one typed input becomes its ranked list, and how a
// chosen candidate is placed in a cached list.

#include <algorithm>
#include <unordered_set>

#include "app/text.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/dictionaries/shuangpin_candidates.h"
#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typed_pinyin.h"

namespace quanpin {

using schemes::WordItem;
namespace CandidateKind = schemes::CandidateKind;

namespace {

// Further syllable sequences one generation weighs at most.
constexpr std::size_t kExtraSequences = 32;
// Other splits of a short input are weighed only below this many syllables.
constexpr std::size_t kSplitsBelowSyllables = 5;
// A fuzzy word goes before an exact one of the same length only when a fifth of its weight is more.
constexpr double kFuzzyShare = 0.2;

constexpr char kUnitSeparator = '\x1F';

bool asks_correction(std::uint32_t mask) { return (mask & 3u) != 0; }

std::size_t letter_count(const std::string& key) {
    return static_cast<std::size_t>(std::count_if(key.begin(), key.end(), [](char c) { return c != '\''; }));
}

std::string generation_key(std::uint32_t mask, const std::string& input, const std::string& pinyin) {
    return std::to_string(mask) + kUnitSeparator + input + kUnitSeparator + pinyin;
}

}  // namespace

std::vector<WordItem> merge_fuzzy_candidates(std::vector<WordItem> list, std::vector<WordItem> fuzzy,
                                             FuzzyKeyLength measure) {
    const auto length = [measure](const std::string& key) {
        return measure == FuzzyKeyLength::Letters ? letter_count(key) : key.size();
    };
    std::unordered_set<std::string> seen;
    for (const WordItem& item : list) seen.insert(item.text);
    std::erase_if(fuzzy, [&](const WordItem& item) { return !seen.insert(item.text).second; });
    std::stable_sort(fuzzy.begin(), fuzzy.end(), [&length](const WordItem& a, const WordItem& b) {
        const std::size_t la = length(a.key), lb = length(b.key);
        return la != lb ? la > lb : a.weight > b.weight;
    });
    // A fuzzy word goes first when its key is longer, or as long and it outweighs the word clearly.
    std::vector<WordItem> merged;
    merged.reserve(list.size() + fuzzy.size());
    std::size_t i = 0, j = 0;
    while (i < list.size() || j < fuzzy.size()) {
        if (j == fuzzy.size()) {
            merged.push_back(std::move(list[i++]));
            continue;
        }
        if (i == list.size()) {
            merged.push_back(std::move(fuzzy[j++]));
            continue;
        }
        const WordItem& exact = list[i];
        const WordItem& other = fuzzy[j];
        if (!schemes::CandidateKind::is_word(exact.kind) || exact.fuzzy) {
            merged.push_back(std::move(list[i++]));
            continue;
        }
        const std::size_t le = length(exact.key), lf = length(other.key);
        const bool fuzzy_first =
            lf > le || (lf == le && kFuzzyShare * static_cast<double>(other.weight) > static_cast<double>(exact.weight));
        if (fuzzy_first)
            merged.push_back(std::move(fuzzy[j++]));
        else
            merged.push_back(std::move(list[i++]));
    }
    return merged;
}

std::vector<WordItem> QuanpinDictionary::query_candidates(const std::string& input, const std::string& pinyin,
                                                          std::uint32_t mask, std::uint32_t fuzzy_mask) {
    set_fuzzy_options(fuzzy_mask);
    set_typo_correction(asks_correction(mask));
    std::vector<WordItem> list = generate_candidates(input, pinyin, mask);
    if (fuzzy_mask != 0 && !input.empty()) {
        const std::string key =
            pinyin.empty() ? app::join_strings(syllables_for(input, "", typo_correction()), "'") : pinyin;
        list = merge_fuzzy_candidates(std::move(list), fuzzy_candidates(key, fuzzy_mask), FuzzyKeyLength::Letters);
        order_by_input_match(list, input);
    }
    list = finish_candidates(std::move(list), input);
    last_candidates = list;
    return list;
}

std::vector<WordItem> QuanpinDictionary::generate_candidates(const std::string& input, const std::string& pinyin,
                                                             std::uint32_t mask) {
    if (input.empty()) {
        last_candidates.clear();
        return {};
    }
    poll_engine_open();
    const auto scope = read_transaction();
    last_input = input;
    const bool correction = asks_correction(mask);
    const std::vector<std::string> S = syllables_for(input, pinyin, correction);

    const std::string generation = generation_key(mask, input, pinyin);
    InputAnalysis analysis;
    if (const InputAnalysis* hit = analysis_cache.find(generation)) {
        analysis = *hit;
    } else {
        analysis = analyze_input(input, S, mask);
        analysis_cache.put(generation, analysis);
    }

    last_pinyin = analysis.pinyin;
    last_segmentations.clear();
    for (const auto& alternative : analysis.alternatives) last_segmentations.push_back(app::join_strings(alternative, "'"));
    for (const auto& further : analysis.further) last_segmentations.push_back(app::join_strings(further, "'"));

    if (candidate_cache.find(analysis.cache_key)) {
        poll_data_version();
        if (const auto* hit = candidate_cache.find(analysis.cache_key)) {
            last_candidates = *hit;
            return last_candidates;
        }
    }

    // Other readings of the same letters, each once, none that the analysis already reads.
    std::vector<std::vector<std::string>> Y;
    std::unordered_set<std::string> offered{analysis.pinyin};
    for (const auto& further : analysis.further) offered.insert(app::join_strings(further, "'"));
    auto offer = [&](const std::vector<std::string>& sequence) {
        std::vector<std::string> normalized = normalize_syllables(sequence);
        std::string joined = app::join_strings(normalized, "'");
        if (joined.empty() || !offered.insert(std::move(joined)).second) return;
        if (Y.size() < kExtraSequences) Y.push_back(std::move(normalized));
    };
    if (mask != 0) {
        for (const auto& alternative : analysis.alternatives) offer(alternative);
        for (const auto& split : segment_input(input, "correction", correction)) offer(split);
    }
    if (input.find('\'') == std::string::npos && S.size() < kSplitsBelowSyllables && pinyin::all_valid_syllables(S))
        for (const auto& split : pinyin::enumerate_splits(input, kExtraSequences)) offer(split);

    // Letters that split into no syllables (nihaoi, woV: a capital or a v taken as a letter) have
    // no words to look up; only the engine's sentence may read them.
    const auto series_of = [&](const std::string& reading, const std::vector<std::string>& syllables) {
        return syllables.empty() ? engine_sentence_fallback(input, reading, {}) : query_series(input, reading, syllables);
    };

    std::vector<WordItem> P;
    std::vector<WordItem> O;  // dictionary words that answer the letters as typed
    if (analysis.corrected) {
        const std::vector<std::string>& corrected = analysis.corrected_syllables;
        P = series_of(analysis.pinyin, corrected);
        const std::string typed = pinyin.empty() ? app::join_strings(S, "'") : pinyin;
        const std::vector<WordItem> X = series_of(typed, S);
        for (const WordItem& item : X)
            if (schemes::CandidateKind::is_word(item.kind) && (pinyin::matches_ignoring_apostrophes(input, item.key, item.pinyin) != 0 ||
                                             pinyin::matches_as_initials(input, item.key, item.pinyin)))
                O.push_back(item);
        append_unique_texts(P, X);
        if (auto switched = resegmented_candidates(input, analysis, Y, P)) {
            P = std::move(*switched);
        } else if (!Y.empty()) {
            P = alternative_candidates(input, last_pinyin, corrected, Y, P);
        }
        for (const auto& further : analysis.further)
            append_unique_texts(P, query_series(input, app::join_strings(further, "'"), further));
    } else {
        P = series_of(analysis.pinyin, S);
        for (const WordItem& item : P)
            if (schemes::CandidateKind::is_word(item.kind) && pinyin::matches_ignoring_apostrophes(input, item.key, item.pinyin) != 0)
                O.push_back(item);
        if (!Y.empty()) P = alternative_candidates(input, analysis.pinyin, S, Y, P);
        SplitChoice split = split_candidates(input, S, std::move(P));
        P = std::move(split.candidates);
        if (!analysis.typo_columns.empty())
            P = typo_lattice_candidates(input, split.syllables, analysis.typo_columns, std::move(P));
        promote_exact_reading(P, input);
    }

    if (!O.empty()) {
        order_by_input_match(O, input);
        append_unique_texts(O, P);
        P = std::move(O);
    }
    candidate_cache.put(analysis.cache_key, P);
    last_candidates = P;
    return P;
}

int QuanpinDictionary::adjust_word(const std::string& code, const std::string& text, std::int32_t kind) {
    if (code.empty() || text.empty()) return -1;
    // Split with its apostrophes, as the generation did: xi'an must find the list cached as xi'an.
    std::string base = app::join_strings(first_segmentation(code, typo_correction()), "'");
    if (base.empty()) base = code;
    const std::string prefix = code.find('\'') == std::string::npos ? "A:" : "M:";
    return pin_candidate(prefix + base, code, text, kind);
}

int QuanpinDictionary::adjust_word_in_query(const std::string& input, const std::string& pinyin, std::uint32_t mask,
                                            const std::string& text, std::int32_t kind) {
    if (input.empty() || text.empty()) return -1;
    // Polled before the placing, which would go with the caches; the list they held is made
    // again, so that the candidate joins it instead of standing alone.
    const bool emptied = poll_engine_open();
    const std::vector<std::string> syllables = syllables_for(input, pinyin, asks_correction(mask));
    const std::string key = analyze_input(input, syllables, mask).cache_key;
    if (emptied) generate_candidates(input, pinyin, mask);
    return pin_candidate(key, input, text, kind);
}

int QuanpinDictionary::pin_candidate(const std::string& cache_key, const std::string& key, const std::string& text,
                                     std::int32_t kind) {
    std::vector<WordItem> list = candidate_cache.get(cache_key).value_or(std::vector<WordItem>{});
    place_candidate(list, key, text, kind);
    // A cloud word never pushes the AI answer out of its slot.
    if (kind == CandidateKind::Cloud) settle_late_candidate(list);
    candidate_cache.put(cache_key, std::move(list));
    return 0;
}

}  // namespace quanpin
