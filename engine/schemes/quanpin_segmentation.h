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

// The memoised search over one apostrophe-free piece. The positions reachable from the start
// are solved from the end of the piece backwards, without recursion, so a piece of any length
// is safe on a small thread stack. Each position keeps at most 32 splits, each stored as its
// first syllable and a link to a kept split of the position where that syllable ends, so
// memory grows with the piece rather than with its square.
class SegmentSearch {
public:
    SegmentSearch(std::string piece, const SegmentTypoTable& typos,
                  const std::unordered_set<std::string>& syllables);
    std::vector<SegmentSplit> splits_from(std::size_t start);

private:
    static constexpr std::uint32_t no_node = UINT32_MAX;  // the empty split at the end

    // One kept split: its first syllable, then the kept split `tail` where that one ends.
    struct Node {
        std::uint32_t syllable = 0;  // index into syllable_texts_
        std::uint32_t length = 0;    // letters the first syllable consumed
        std::uint32_t choice = 0;
        std::uint32_t tail = no_node;
        std::uint32_t tail_index = 0;    // position of `tail` in its list
        std::uint32_t count = 0;         // syllables of the whole split
        std::uint32_t lengths_rank = 0;  // equal for neighbours of a list with equal lengths
        std::uint32_t sequence = 0;      // equal exactly for splits with equal syllables
    };
    // A letter run at some position that is a syllable or a typo of some.
    struct Run {
        std::uint32_t end;
        std::uint32_t first_alternative;  // into alternatives_, which holds syllable ids
        std::uint32_t alternatives;
    };

    void solve_position(std::size_t start, const Run* runs, std::size_t run_count);
    std::uint32_t syllable_id(const std::string& text);
    std::uint32_t sequence_id(std::uint32_t syllable, std::uint32_t tail_sequence);

    std::string piece_;
    const SegmentTypoTable& typos_;
    const std::unordered_set<std::string>& syllables_;
    std::size_t longest_run_;  // no letter run longer than this can match
    std::vector<Node> nodes_;
    std::vector<bool> solved_;
    std::vector<std::vector<std::uint32_t>> lists_;  // per solved position, its kept splits
    std::vector<std::uint32_t> alternatives_;
    std::vector<std::string> syllable_texts_;
    std::unordered_map<std::string, std::uint32_t> syllable_ids_;
    std::unordered_map<std::uint64_t, std::uint32_t> sequence_ids_;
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
