#pragma once
// Cutting typed full pinyin into syllables: one greedy split, or up to 32 alternative splits
// with a few typed letter runs repaired.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quanpin {

// A typed letter run -> the syllables it stands for, in the order they were added.
using SegmentTypoTable = std::unordered_map<std::string, std::vector<std::string>>;

constexpr std::size_t max_correction_splits = 32;

// One split under construction; the three lists run in parallel.
struct SegmentSplit {
    std::vector<std::string> syllables;
    std::vector<std::uint64_t> lengths;  // input letters each syllable consumed
    std::vector<std::uint64_t> choices;  // which alternative of its letter run each syllable is
};

// Swapped or mistyped finals (jaing, bagn, ...), used when typo correction is on.
const SegmentTypoTable& typo_pair_table();
// Only jv -> ju, used when typo correction is off.
const SegmentTypoTable& typo_variant_table();
SegmentTypoTable build_typo_pairs();
SegmentTypoTable build_typo_variants();
// For every syllable ending in `correct`, the same syllable typed with `typed` instead.
void add_suffix_typo(SegmentTypoTable& table, const std::string& correct, const std::string& typed);

// The memoised search over one apostrophe-free piece.
class SegmentSearch {
public:
    SegmentSearch(std::string piece, const SegmentTypoTable& typos,
                  const std::unordered_set<std::string>& syllables);
    std::vector<SegmentSplit> splits_from(std::size_t start);

private:
    std::string piece_;
    std::unordered_map<std::size_t, std::vector<SegmentSplit>> memo_;
    const SegmentTypoTable& typos_;
    const std::unordered_set<std::string>& syllables_;
    std::size_t longest_run_;  // no letter run longer than this can match
};

// mode is "greedy" or "correction"; anything else throws std::invalid_argument.
std::vector<std::vector<std::string>> segment_input(const std::string& input,
                                                    const std::string& mode, bool typo_correction);
// Empty when there is no split (or, with whole_only, when some piece does not split).
std::vector<std::string> segment_greedy(const std::string& input, bool whole_only);
std::vector<std::vector<std::string>> segment_correction(const std::string& input,
                                                         bool typo_correction);
std::vector<std::vector<std::string>> segment_piece(const std::string& piece, bool typo_correction);

}  // namespace quanpin
