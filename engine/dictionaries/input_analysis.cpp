/*
 * Settles how typed letters are read and builds the cache key from that reading. Input that
 * already reads as pinyin keeps its syllables and may gain typo columns; other input within the
 * length limit goes to the typo search, whose results fill_from sorts by rank. If that search
 * finds nothing, correct_without_tail repeats it on a shortened input. Text and key are put
 * together last, because both depend on whether a correction was accepted.
 */
#include "engine/dictionaries/input_analysis.h"

#include "app/text.h"
#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/syllables.h"

namespace quanpin {

namespace {

constexpr std::uint64_t kCorrectionLimit = 9;
constexpr std::uint64_t kTypoColumnLimit = 3;
constexpr std::int32_t kCleanSegmentPenalty = 12;

std::vector<std::string> syllables_of(const pinyin::SyllableSegmentation& segmentation, const std::string& tail) {
    std::vector<std::string> out;
    out.reserve(segmentation.segments.size() + 1);
    for (const auto& segment : segmentation.segments) out.push_back(segment.syllable);
    if (!tail.empty()) out.push_back(tail);
    return out;
}

// `segs` must not be empty, which both callers check first. Its first entry is taken as the best
// reading, so the order of the search's results matters.
void fill_from(InputAnalysis& a, const std::vector<pinyin::SyllableSegmentation>& segs, const std::string& tail) {
    a.corrected = true;
    const auto& best = segs.front();
    a.corrected_syllables = syllables_of(best, tail);
    a.correction_cost = best.penalty;
    for (std::size_t i = 1; i < segs.size(); ++i) {
        const auto& seg = segs[i];
        if (seg.corrections == best.corrections && seg.penalty == best.penalty) {
            a.alternatives.push_back(syllables_of(seg, tail));
            continue;
        }
        // The three `further` vectors grow together, so one index serves them all.
        a.further.push_back(syllables_of(seg, tail));
        a.further_costs.push_back(seg.penalty);
        bool clean = true;
        for (const auto& segment : seg.segments) clean = clean && segment.penalty <= kCleanSegmentPenalty;
        a.further_clean.push_back(clean);
    }
}

// The whole input reads as nothing: try it without a last letter or two that only begin a syllable.
void correct_without_tail(InputAnalysis& a, const std::string& input, std::uint32_t mask) {
    const auto& syllables = pinyin::syllable_set();
    const auto& prefixes = pinyin::syllable_prefix_set();
    std::vector<std::size_t> lengths;
    // The bound on length leaves at least one letter in the head.
    for (std::size_t length = 1; length <= 2 && length < input.size(); ++length) {
        const std::string tail = input.substr(input.size() - length);
        if (!prefixes.contains(tail) || syllables.contains(tail)) continue;
        // The letters before the tail need no repair, so lengths collected earlier are dropped
        // too: xianzh, with xian in front, stays as typed.
        if (pinyin::looks_like_pinyin(input.substr(0, input.size() - length))) {
            lengths.clear();
            break;
        }
        lengths.push_back(length);
    }
    // Shortest tail first, so as few letters as possible are cut off.
    for (const std::size_t length : lengths) {
        const std::string head = input.substr(0, input.size() - length);
        const auto segs = pinyin::typo_lattice_columns(head, mask, kCorrectionLimit);
        // Stricter than for the whole input, where a best reading with uses_generated is accepted.
        if (!segs.empty() && !segs.front().uses_generated) {
            fill_from(a, segs, input.substr(head.size()));
            return;
        }
    }
}

}  // namespace

InputAnalysis analyze_input(const std::string& input, const std::vector<std::string>& syllables, std::uint32_t mask) {
    InputAnalysis a;
    const bool apostrophe = input.find('\'') != std::string::npos;
    if (mask != 0) {
        if (apostrophe || pinyin::all_valid_syllables(syllables) || pinyin::looks_like_pinyin(input)) {
            a.typo_columns = pinyin::typo_lattice_for_dictionary(input, syllables, mask, kTypoColumnLimit);
        } else if (input.size() <= pinyin::max_typo_input_length) {
            // Longer input is never corrected: no cut-off tail brings it back into the search's range.
            const auto segs = pinyin::typo_lattice_columns(input, mask, kCorrectionLimit);
            if (!segs.empty()) {
                fill_from(a, segs, {});
            } else {
                correct_without_tail(a, input, mask);
            }
        }
    }
    if (a.corrected) {
        a.pinyin = app::join_strings(a.corrected_syllables, "'");
        a.cache_key = "C:";
    } else {
        a.pinyin = syllables.empty() ? input : app::join_strings(syllables, "'");
        if (!a.typo_columns.empty()) a.cache_key = "L:";
    }
    a.cache_key += apostrophe ? "M:" : "A:";
    a.cache_key += a.pinyin.empty() ? input : a.pinyin;
    if (a.corrected) {
        // Without the typed letters, nihoa and nihso, both read as ni'hao, would share one cached
        // list.
        a.cache_key += '\x1F';
        a.cache_key += input;
    }
    return a;
}

}  // namespace quanpin
