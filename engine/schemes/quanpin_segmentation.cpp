#include "engine/schemes/quanpin_segmentation.h"

#include <algorithm>
#include <stdexcept>

#include "app/text.h"
#include "engine/schemes/syllables.h"

namespace quanpin {

namespace {

void add_direct(SegmentTypoTable& table, const std::string& typed, const std::string& syllable) {
    auto& list = table[typed];
    if (std::find(list.begin(), list.end(), syllable) == list.end()) list.push_back(syllable);
}

bool split_before(const SegmentSplit& a, const SegmentSplit& b) {
    if (a.syllables.size() != b.syllables.size()) return a.syllables.size() < b.syllables.size();
    if (a.lengths != b.lengths) return a.lengths < b.lengths;
    return a.choices < b.choices;
}

}  // namespace

void add_suffix_typo(SegmentTypoTable& table, const std::string& correct,
                     const std::string& typed) {
    for (const auto& syllable : pinyin::syllable_list()) {
        if (!syllable.ends_with(correct)) continue;
        add_direct(table, syllable.substr(0, syllable.size() - correct.size()) + typed, syllable);
    }
}

SegmentTypoTable build_typo_pairs() {
    SegmentTypoTable table;
    add_suffix_typo(table, "iang", "aing");
    add_suffix_typo(table, "uang", "aung");
    add_suffix_typo(table, "ian", "ain");
    add_suffix_typo(table, "uan", "aun");
    add_suffix_typo(table, "iao", "aio");
    add_suffix_typo(table, "ing", "ihng");
    add_suffix_typo(table, "ang", "agn");
    add_suffix_typo(table, "eng", "egn");
    add_direct(table, "egn", "eng");
    add_direct(table, "jv", "ju");
    add_suffix_typo(table, "ong", "on");
    add_suffix_typo(table, "hang", "ahng");
    add_suffix_typo(table, "ang", "ahng");
    add_suffix_typo(table, "heng", "ehng");
    add_suffix_typo(table, "eng", "ehng");
    return table;
}

SegmentTypoTable build_typo_variants() { return SegmentTypoTable{{"jv", {"ju"}}}; }

const SegmentTypoTable& typo_pair_table() {
    static const SegmentTypoTable table = build_typo_pairs();
    return table;
}

const SegmentTypoTable& typo_variant_table() {
    static const SegmentTypoTable table = build_typo_variants();
    return table;
}

SegmentSearch::SegmentSearch(std::string piece, const SegmentTypoTable& typos,
                             const std::unordered_set<std::string>& syllables)
    : piece_(std::move(piece)),
      typos_(typos),
      syllables_(syllables),
      longest_run_(pinyin::max_syllable_length) {
    for (const auto& entry : typos_) longest_run_ = std::max(longest_run_, entry.first.size());
}

std::vector<SegmentSplit> SegmentSearch::splits_from(std::size_t start) {
    if (start >= piece_.size()) return {SegmentSplit{}};
    if (auto found = memo_.find(start); found != memo_.end()) return found->second;

    std::vector<SegmentSplit> collected;
    for (std::size_t end = std::min(piece_.size(), start + longest_run_); end > start; --end) {
        const std::string run = piece_.substr(start, end - start);
        std::vector<std::string> alternatives;
        if (auto typo = typos_.find(run); typo != typos_.end()) {
            alternatives = typo->second;
        } else if (syllables_.contains(run)) {
            alternatives.push_back(run);
        } else {
            continue;
        }
        const auto rest = splits_from(end);
        for (std::size_t choice = 0; choice < alternatives.size(); ++choice) {
            for (const auto& tail : rest) {
                SegmentSplit split;
                split.syllables.reserve(tail.syllables.size() + 1);
                split.syllables.push_back(alternatives[choice]);
                split.syllables.insert(split.syllables.end(), tail.syllables.begin(),
                                       tail.syllables.end());
                split.lengths.push_back(run.size());
                split.lengths.insert(split.lengths.end(), tail.lengths.begin(), tail.lengths.end());
                split.choices.push_back(choice);
                split.choices.insert(split.choices.end(), tail.choices.begin(), tail.choices.end());
                collected.push_back(std::move(split));
            }
        }
    }
    std::stable_sort(collected.begin(), collected.end(), split_before);
    collected.erase(std::unique(collected.begin(), collected.end(),
                                [](const SegmentSplit& a, const SegmentSplit& b) {
                                    return a.syllables == b.syllables;
                                }),
                    collected.end());
    if (!collected.empty()) {
        const std::size_t fewest = collected.front().syllables.size();
        auto more = std::find_if(collected.begin(), collected.end(), [&](const SegmentSplit& s) {
            return s.syllables.size() != fewest;
        });
        collected.erase(more, collected.end());
    }
    if (collected.size() > max_correction_splits) collected.resize(max_correction_splits);
    memo_[start] = collected;
    return collected;
}

std::vector<std::vector<std::string>> segment_piece(const std::string& piece,
                                                    bool typo_correction) {
    const auto& typos = typo_correction ? typo_pair_table() : typo_variant_table();
    SegmentSearch search(piece, typos, pinyin::syllable_set());
    std::vector<std::vector<std::string>> out;
    for (auto& split : search.splits_from(0)) out.push_back(std::move(split.syllables));
    return out;
}

std::vector<std::string> segment_greedy(const std::string& input, bool whole_only) {
    if (input.empty()) return {};
    if (input.find('\'') == std::string::npos) return pinyin::split_syllables(input, whole_only);
    std::vector<std::string> result;
    for (const auto& piece : split_on_char(input, '\'')) {
        if (piece.empty()) continue;
        auto syllables = pinyin::split_syllables(piece, whole_only);
        if (syllables.empty()) {
            if (whole_only) return {};
            result.push_back(piece);
            continue;
        }
        result.insert(result.end(), std::make_move_iterator(syllables.begin()),
                      std::make_move_iterator(syllables.end()));
    }
    return result;
}

std::vector<std::vector<std::string>> segment_correction(const std::string& input,
                                                         bool typo_correction) {
    std::vector<std::vector<std::string>> current{{}};
    for (const auto& piece : split_on_char(input, '\'')) {
        const auto piece_splits = segment_piece(piece, typo_correction);
        if (piece_splits.empty()) return {};
        std::vector<std::vector<std::string>> next;
        for (const auto& head : current) {
            for (const auto& tail : piece_splits) {
                if (next.size() >= max_correction_splits) break;
                auto& joined = next.emplace_back(head);
                joined.insert(joined.end(), tail.begin(), tail.end());
            }
            if (next.size() >= max_correction_splits) break;
        }
        current = std::move(next);
    }
    return current;
}

std::vector<std::vector<std::string>> segment_input(const std::string& input,
                                                    const std::string& mode, bool typo_correction) {
    const bool greedy = mode == "greedy";
    if (!greedy && mode != "correction")
        throw std::invalid_argument("mode must be one of: greedy, correction");
    if (!greedy) {
        auto splits = segment_correction(input, typo_correction);
        if (!splits.empty()) return splits;
    }
    auto split = segment_greedy(input, false);
    if (split.empty()) return {};
    return {std::move(split)};
}

}  // namespace quanpin
