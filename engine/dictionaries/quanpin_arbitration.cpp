// Weighing competing readings of the same letters (other splits, typo corrections) by the
// scores of their best lattice paths.

#include <algorithm>
#include <unordered_map>

#include "app/sqlite_db.h"
#include "app/text.h"
#include "engine/decoders/lattice_sentences.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/userdict/journal.h"

namespace quanpin {

using schemes::WordItem;
using schemes::SentenceOptions;
namespace CandidateKind = schemes::CandidateKind;

namespace {

// Up to kSplitsConsidered splits are enumerated, but at most kAlternativesKept of them, besides
// the typed one, go on to be scored.
constexpr std::uint64_t kSplitsConsidered = 8;
constexpr std::size_t kAlternativesKept = 3;
// Path scores are compared by difference. A competitor at most this far behind is still shown, in
// second place, and one further behind is left out. The bound itself counts as near.
constexpr double kNearMargin = 3.0;
constexpr double kInPlaceRepair = 2.0;
constexpr double kLengthRepair = 3.0;
// The re-segmentation check: alternatives weighed, clean further readings weighed, rows read,
// and the share of a reading's correction cost taken off its score.
constexpr std::size_t kAlternativeRecords = 4;
constexpr std::size_t kCleanFurtherWeighed = 2;
constexpr std::int64_t kReadingRowLimit = 128;
constexpr double kCostShare = 0.2;

// The item reads as `reading`: by its pinyin, or as a decoder's sentence filed under it.
bool reads_as(const WordItem& item, const std::string& reading) {
    return item.pinyin == reading || (item.from_decoder && item.key == reading);
}

// The check for an empty list is needed because begin() + 1 on one would be undefined. A list of
// one item gives an empty result.
std::vector<WordItem> rest_of(const std::vector<WordItem>& list) {
    return list.empty() ? list : std::vector<WordItem>(list.begin() + 1, list.end());
}

std::vector<WordItem> first_of(const std::vector<WordItem>& list) {
    return list.empty() ? list : std::vector<WordItem>(list.begin(), list.begin() + 1);
}

}  // namespace

// Tells whether the user dictionary holds an entry under exactly this apostrophe-joined key. The
// arbitration methods ask it before another reading may displace the typed one. Without a user
// data path the answer is false, so nothing is held back.
bool QuanpinDictionary::user_knows(const std::string& key) const {
    const auto path = directories_.user_data_path("orvel_user.db");
    if (path.empty()) return false;
    return user_dictionary::has_user_entry(app::sqlite::path_text(path), user_dictionary::DictionaryKind::pinyin, key);
}

// Decodes the syllables into their single best path, without fuzzy variants. The cache stores the
// optional itself, so a sequence that has no path is remembered as well and is not searched again.
// Empty or invalid syllables return before the cache is touched and leave no entry there.
std::optional<LatticePath> QuanpinDictionary::best_path(const std::vector<std::string>& syllables) {
    if (syllables.empty() || !pinyin::all_valid_syllables(syllables)) return std::nullopt;
    const std::string key = app::join_strings(syllables, "'");
    if (const auto* hit = path_cache.find(key)) return *hit;
    DecodeOptions options;
    options.model = ngram_model_.get();
    options.max_results = 1;
    // The memos outlive this call, so searches over sequences that share parts can reuse work.
    // clear_caches() has to drop them together with path_cache.
    options.memos = &path_memos_;
    const std::vector<LatticePath> paths = beam_search(syllables, lattice_lookup(options.max_words_per_span, false), options);
    std::optional<LatticePath> best;
    if (!paths.empty()) best = paths.front();
    path_cache.put(key, best);
    return best;
}

// No path is reported as nullopt, not as a low score. Callers must test for it: a missing score
// takes an alternative out of the comparison, while a score of 0.0 would beat the negative ones.
std::optional<double> QuanpinDictionary::path_score(const std::vector<std::string>& syllables) {
    const std::optional<LatticePath> path = best_path(syllables);
    if (!path) return std::nullopt;
    return path->score;
}

// Compares the typed split with other splits of the same letters. There are three outcomes: the
// list comes back unchanged, the other split's best item is put second, or the other split takes
// the lead. Only in the last case do the returned syllables change, so the caller must go on with
// the returned syllables and not with its own.
QuanpinDictionary::SplitChoice QuanpinDictionary::split_candidates(const std::string& input,
                                                                   const std::vector<std::string>& typed,
                                                                   std::vector<WordItem> list) {
    SplitChoice unchanged{std::move(list), typed};
    const SentenceOptions& o = sentence_options_;
    const bool any_source = o.sentence_wordlattice || o.sentence_google || o.sentence_neural_desktop ||
                            o.sentence_neural_keyboard || o.collocation_active;
    // An apostrophe in the input already fixes where the syllables part, so no other split is
    // weighed. A single typed syllable is left alone too.
    if (!any_source || unchanged.candidates.empty() || typed.size() < 2 || !pinyin::all_valid_syllables(typed) ||
        input.find('\'') != std::string::npos)
        return unchanged;

    // Splits are normalized before the comparison, so `typed` has to arrive in normalized spelling
    // to be found. The loop runs on after three alternatives are kept, because the typed split may
    // come later in the enumeration. If it does not turn up at all, nothing is changed.
    bool typed_found = false;
    std::vector<std::vector<std::string>> alternatives;
    for (const auto& split : pinyin::enumerate_splits(input, kSplitsConsidered)) {
        std::vector<std::string> normalized = normalize_syllables(split);
        if (normalized == typed)
            typed_found = true;
        else if (alternatives.size() < kAlternativesKept)
            alternatives.push_back(std::move(normalized));
    }
    if (!typed_found || alternatives.empty()) return unchanged;

    // A reading that is itself a dictionary word settles the matter.
    std::vector<std::vector<std::string>> asked = alternatives;
    // The typed split is asked about along with the alternatives, and a limit of one row is
    // enough, since only the existence of a row matters. For the letters xian, a row under the key
    // xian ends the weighing.
    asked.push_back(typed);
    if (!fetch_variant_rows(asked, connection_.get(), statements_, 1).empty()) return unchanged;

    const std::optional<double> typed_score = path_score(typed);
    if (!typed_score) return unchanged;
    const std::vector<std::string>* best = nullptr;
    double best_score = 0.0;
    for (const auto& alternative : alternatives) {
        const std::optional<double> score = path_score(alternative);
        // The strict comparison leaves a tie with the alternative that was enumerated first.
        if (score && (best == nullptr || *score > best_score)) {
            best = &alternative;
            best_score = *score;
        }
    }
    if (best == nullptr) return unchanged;
    const std::vector<std::string> other = *best;
    const std::string a = app::join_strings(typed, "'");
    const std::string h = app::join_strings(other, "'");
    std::vector<WordItem>& P = unchanged.candidates;

    // When the user dictionary holds the typed key, a better alternative does not take over.
    // Control falls through to the margin test below, which a negative difference passes, so the
    // alternative is offered second instead.
    if (best_score > *typed_score && !user_knows(a)) {
        const double margin = best_score - *typed_score;
        std::vector<WordItem> F, G;
        // F takes the items that read as the whole other split, G the rest, such as words for a
        // prefix of it. If F stays empty, G stands in for it. Both must be known before P is taken
        // apart.
        for (WordItem& item : query_series(input, h, other)) (reads_as(item, h) ? F : G).push_back(std::move(item));
        if (F.empty()) F.swap(G);
        if (F.empty()) return unchanged;
        // From here on P's items are moved out, so `unchanged` can no longer be returned. E holds
        // the typed split's own readings, R everything else.
        std::vector<WordItem> E, R;
        for (WordItem& item : P) (reads_as(item, a) ? E : R).push_back(std::move(item));
        for (WordItem& item : R) {
            // A text found in both R and G keeps its place in R but takes G's item, so that its
            // key and pinyin fit the split being returned.
            const auto same = std::find_if(G.begin(), G.end(), [&](const WordItem& g) { return g.text == item.text; });
            if (same != G.end()) item = *same;
        }
        std::vector<WordItem> result = first_of(F);
        // With typed at -20.0 and the alternative at -18.5 the margin is 1.5: the order is F's
        // first, E's first, the rest of F, then the rest of E. Above 3.0 E is dropped altogether.
        // R and G follow in both cases.
        if (margin <= kNearMargin && !E.empty()) {
            append_unique_texts(result, first_of(E));
            append_unique_texts(result, rest_of(F));
            append_unique_texts(result, E);
        } else {
            append_unique_texts(result, rest_of(F));
        }
        append_unique_texts(result, R);
        append_unique_texts(result, G);
        return {std::move(result), other};
    }
    // Typed at -14.25 against -17.25 differs by exactly 3.0 and goes on to the offer; against
    // -17.26 it stops here.
    if (*typed_score - best_score > kNearMargin) return unchanged;

    std::optional<WordItem> offered;
    // With the word lattice on, the offer is built from the path that was just scored, which
    // best_path() still has cached. Otherwise the first queried item that reads as the other split
    // is taken.
    if (o.sentence_wordlattice) {
        if (const std::optional<LatticePath> path = best_path(other))
            offered = sentence_candidate(*path, h, CandidateKind::Literal);
    } else {
        for (WordItem& item : query_series(input, h, other)) {
            if (reads_as(item, h)) {
                offered = std::move(item);
                break;
            }
        }
    }
    if (!offered) return unchanged;
    // The typed split keeps first place and its syllables. P is appended whole, and its first item
    // is not repeated because texts already present are skipped.
    std::vector<WordItem> result = first_of(P);
    append_unique_texts(result, {*offered});
    append_unique_texts(result, P);
    return {std::move(result), typed};
}

// Picks the typo reading with the best penalised path score, then weighs it against the typed
// reading. The corrected words lead, follow in second place or are left out. Unlike
// split_candidates() it does not ask for an active sentence source.
std::vector<WordItem> QuanpinDictionary::typo_lattice_candidates(
    const std::string& input, const std::vector<std::string>& reading,
    const std::vector<pinyin::SyllableSegmentation>& typo_readings, std::vector<WordItem> list) {
    // True when the list already holds a word whose reading equals the typed letters. Repairs that
    // change the length are then skipped, while in-place repairs still compete.
    const bool exact = find_by_reading(list, input) != list.end();
    const pinyin::SyllableSegmentation* chosen = nullptr;
    double chosen_margin = 0.0;
    for (const pinyin::SyllableSegmentation& typo : typo_readings) {
        double penalty = 0.0;
        bool changes_length = false;
        for (const pinyin::SyllableSegment& segment : typo.segments) {
            if (!segment.corrected) continue;
            const bool resized = segment.syllable.size() != segment.typed.size();
            changes_length = changes_length || resized;
            penalty += resized ? kLengthRepair : kInPlaceRepair;
        }
        if (exact && changes_length) continue;
        std::vector<std::string> syllables;
        for (const pinyin::SyllableSegment& segment : typo.segments) syllables.push_back(segment.syllable);
        const std::optional<double> score = path_score(syllables);
        if (!score) continue;
        // `margin` is the reading's own score less its repair costs, not a distance to the typed
        // reading: -24.0 with one in-place repair becomes -26.0.
        const double margin = *score - penalty;
        if (chosen == nullptr || margin > chosen_margin) {
            chosen = &typo;
            chosen_margin = margin;
        }
    }
    if (chosen == nullptr) return list;

    const std::optional<double> typed_score = path_score(reading);
    std::vector<std::string> syllables;
    for (const pinyin::SyllableSegment& segment : chosen->segments) syllables.push_back(segment.syllable);
    const std::string joined = app::join_strings(syllables, "'");
    std::vector<WordItem> corrected = query_series(input, joined, syllables);
    if (corrected.empty()) return list;
    const std::string typed_compact = compact_reading(input);
    const std::string joined_compact = compact_reading(joined);
    // Only items that cover the whole corrected reading get the typed letters as their comment.
    // For nihai read as ni'hao, 你好 is marked, while 你, which covers a part, is not. An existing
    // comment is kept.
    for (WordItem& item : corrected)
        if (item.comment.empty() && compact_reading(item.key) == joined_compact && joined_compact != typed_compact)
            item.comment = typed_compact;

    bool first = false;
    // The corrected words lead if the typed reading has no path or scores lower, unless the user
    // dictionary holds the typed reading. In that case they can still come second, provided the
    // typed reading has a score to compare with.
    if (!typed_score || chosen_margin > *typed_score) first = !user_knows(app::join_strings(reading, "'"));
    if (!first && (!typed_score || *typed_score - chosen_margin > kNearMargin)) return list;
    const std::vector<WordItem>& leading = first ? corrected : list;
    const std::vector<WordItem>& trailing = first ? list : corrected;
    // Each list's first item comes before the remainder of either, so the runner-up reading is
    // visible in second place whichever side leads.
    std::vector<WordItem> result = first_of(leading);
    append_unique_texts(result, first_of(trailing));
    append_unique_texts(result, rest_of(leading));
    append_unique_texts(result, trailing);
    return result;
}

// Decides whether the corrected segmentation should give way to another reading from the analysis.
// nullopt tells the caller to keep what it has; a returned list has the winning reading's words
// first.
std::optional<std::vector<WordItem>> QuanpinDictionary::resegmented_candidates(
    const std::string& input, const InputAnalysis& analysis, std::vector<std::vector<std::string>> extra,
    const std::vector<WordItem>& list) {
    const SentenceOptions& o = sentence_options_;
    const bool any_source = o.sentence_wordlattice || o.sentence_google || o.sentence_neural_desktop ||
                            o.sentence_neural_keyboard || o.collocation_active;
    const std::vector<std::string>& corrected = analysis.corrected_syllables;
    if (!any_source || (analysis.alternatives.empty() && analysis.further.empty()) || corrected.size() < 2 ||
        !pinyin::all_valid_syllables(corrected))
        return std::nullopt;

    const std::optional<double> base = path_score(corrected);
    if (!base) return std::nullopt;
    const std::string corrected_key = app::join_strings(corrected, "'");
    const std::vector<WordItem> words = full_words(pinyin::strip_apostrophes(corrected_key), corrected_key, corrected);
    // With no whole word under the corrected key, top is 0, and then the weight threshold below
    // rejects no alternative that has a row of non-negative weight.
    const std::int64_t top = words.empty() ? 0 : words.front().weight;

    // The alternatives alone: further readings in the same table would push their rows past the
    // limit. A further reading weighs what its row among these weighs, else 0.
    std::unordered_map<std::string, std::int64_t> weights;
    for (const DictionaryRow& row : fetch_variant_rows(analysis.alternatives, connection_.get(),
                                                       statements_, kReadingRowLimit))
        weights.emplace(row.key, row.weight);  // rows come heaviest first

    // Records point into `analysis`, which must stay unchanged while they are in use.
    struct Record {
        std::int64_t weight;
        const std::vector<std::string>* syllables;
        double penalty;
    };
    std::vector<Record> records;
    for (const auto& alternative : analysis.alternatives) {
        const auto found = weights.find(app::join_strings(alternative, "'"));
        // An alternative needs a row of its own with at least a hundredth of the top word's
        // weight: when top is 5000, 50 passes and 49 does not.
        if (found == weights.end() || static_cast<double>(found->second) * 100.0 < static_cast<double>(top)) continue;
        records.push_back({found->second, &alternative, kCostShare * analysis.correction_cost});
    }
    // Only the heaviest four stay. The sort is stable, so equal weights keep the order of the
    // analysis.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.weight > b.weight; });
    if (records.size() > kAlternativeRecords) records.resize(kAlternativeRecords);
    std::size_t clean = 0;
    // Further readings skip the weight threshold, and at most two clean ones are added. The
    // parallel vectors may be shorter than `further`: a missing clean flag counts as not clean, a
    // missing cost as 0.
    for (std::size_t i = 0; i < analysis.further.size() && clean < kCleanFurtherWeighed; ++i) {
        if (i >= analysis.further_clean.size() || !analysis.further_clean[i]) continue;
        ++clean;
        const auto found = weights.find(app::join_strings(analysis.further[i], "'"));
        const double cost = i < analysis.further_costs.size() ? analysis.further_costs[i] : 0;
        records.push_back({found == weights.end() ? 0 : found->second, &analysis.further[i], kCostShare * cost});
    }

    const Record* best = nullptr;
    double best_margin = 0.0;
    for (const Record& record : records) {
        if (record.syllables->size() < 2) continue;
        const std::optional<double> score = path_score(*record.syllables);
        if (!score) continue;
        const double margin = *score - record.penalty;
        if (best == nullptr || margin > best_margin) {
            best = &record;
            best_margin = margin;
        }
    }
    // Both sides bear their share of the correction cost. With cost 10 the share is 2.0, so a base
    // of -30.0 counts as -32.0 and an alternative at -10.0 as -12.0, a lead of 20.0. A lead below
    // 1.0 is not enough to switch.
    if (best == nullptr || best_margin - (*base - kCostShare * analysis.correction_cost) < 1.0) return std::nullopt;
    // A corrected key held in the user dictionary stays, unless the winner's row is heavier than
    // the top word.
    if (top >= best->weight && user_knows(corrected_key)) return std::nullopt;

    const std::vector<std::string> R = *best->syllables;
    const std::string w = app::join_strings(R, "'");
    // The winning reading is queried on its own below, so it is taken out of the extra sequences
    // first.
    std::erase_if(extra, [&](const std::vector<std::string>& sequence) { return app::join_strings(sequence, "'") == w; });
    const std::vector<WordItem> A = alternative_candidates(input, last_pinyin, corrected, extra, list);
    std::vector<WordItem> F, G;
    for (WordItem& item : query_series(input, w, R)) (reads_as(item, w) ? F : G).push_back(std::move(item));
    if (F.empty()) F.swap(G);
    std::vector<WordItem> result = std::move(F);
    append_unique_texts(result, A);
    append_unique_texts(result, G);
    return result;
}

}  // namespace quanpin
