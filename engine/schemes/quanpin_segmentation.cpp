/*
 * Cuts typed pinyin into syllables, either greedily or by a search for the splits with the fewest
 * syllables that can also repair typos. segment_input picks the way; the search handles each piece
 * between apostrophes by itself and segment_correction combines the results. SegmentSearch first
 * sweeps forward to find the runs that can start at each reachable position, then solves positions
 * from the end backwards, each one building on the solved ones after it. Splits share their tails
 * as linked nodes and become lists of strings only at the end.
 */
#include "engine/schemes/quanpin_segmentation.h"

#include <algorithm>
#include <stdexcept>

#include "app/text.h"
#include "engine/schemes/syllables.h"

namespace quanpin {

namespace {

// The place of a syllable in its list becomes the choice number that ranks splits, so the order of
// the calls sets the preference. A repeated pair is skipped and keeps its first place.
void add_direct(SegmentTypoTable& table, const std::string& typed, const std::string& syllable) {
    auto& list = table[typed];
    if (std::find(list.begin(), list.end(), syllable) == list.end()) list.push_back(syllable);
}

}  // namespace

void add_suffix_typo(SegmentTypoTable& table, const std::string& correct,
                     const std::string& typed) {
    for (const auto& syllable : pinyin::syllable_list()) {
        if (!syllable.ends_with(correct)) continue;
        // jiang with iang mistyped as aing is stored as jaing, pointing back to jiang.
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
    // Makes sure of the bare egn; if the syllable list has already supplied it, add_direct drops
    // the repeat.
    add_direct(table, "egn", "eng");
    add_direct(table, "jv", "ju");
    add_suffix_typo(table, "ong", "on");
    // hang goes before ang, and heng before eng, because both can yield one typed form: cahng gets
    // chang as its first choice and cang as its second.
    add_suffix_typo(table, "hang", "ahng");
    add_suffix_typo(table, "ang", "ahng");
    add_suffix_typo(table, "heng", "ehng");
    add_suffix_typo(table, "eng", "ehng");
    return table;
}

// Used when typo correction is off, so jv is still read as ju.
SegmentTypoTable build_typo_variants() { return SegmentTypoTable{{"jv", {"ju"}}}; }

const SegmentTypoTable& typo_pair_table() {
    static const SegmentTypoTable table = build_typo_pairs();
    return table;
}

const SegmentTypoTable& typo_variant_table() {
    static const SegmentTypoTable table = build_typo_variants();
    return table;
}

// The vectors are sized from piece_ because the parameter has been moved from by then, so piece_
// has to be declared ahead of them.
SegmentSearch::SegmentSearch(std::string piece, const SegmentTypoTable& typos,
                             const std::unordered_set<std::string>& syllables)
    : piece_(std::move(piece)),
      typos_(typos),
      syllables_(syllables),
      longest_run_(pinyin::max_syllable_length),
      solved_(piece_.size(), false),
      lists_(piece_.size()) {
    // Node links are 32-bit and a position keeps at most 32 splits.
    if (piece_.size() >= UINT32_MAX / (2 * max_correction_splits))
        throw std::length_error("input too long to segment");
    // A typed form can be longer than its syllable: shuang mistyped with ahng is the seven-letter
    // shuahng. The window of the forward sweep has to cover such forms.
    for (const auto& entry : typos_) longest_run_ = std::max(longest_run_, entry.first.size());
}

// Equal texts get equal ids, counted up from 0 as indexes into syllable_texts_, so splits can be
// compared by number.
std::uint32_t SegmentSearch::syllable_id(const std::string& text) {
    if (auto found = syllable_ids_.find(text); found != syllable_ids_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(syllable_texts_.size());
    syllable_texts_.push_back(text);
    syllable_ids_.emplace(text, id);
    return id;
}

std::uint32_t SegmentSearch::sequence_id(std::uint32_t syllable, std::uint32_t tail_sequence) {
    // 0 stands for the empty split at the end of the piece.
    const std::uint64_t key = (std::uint64_t{syllable} << 32) | tail_sequence;
    // Ids start at 1 because 0 is taken. The new id is used only if the pair was not there yet;
    // two splits with the same syllables in the same order therefore end up with the same id.
    const auto next = static_cast<std::uint32_t>(sequence_ids_.size() + 1);
    return sequence_ids_.try_emplace(key, next).first->second;
}

// The splits from `start`: each run there followed by each kept split of the position where it
// ends (every such position is solved). Ordered by fewest syllables, then by the lengths list,
// then by the choices list (both lexicographically); adjacent splits with equal syllables
// merged; only those with the fewest syllables kept; at most 32.
void SegmentSearch::solve_position(std::size_t start, const Run* runs, std::size_t run_count) {
    struct Candidate {
        Node node;
        std::uint32_t tail_rank;
        std::uint32_t tail_sequence;
    };
    std::vector<Candidate> candidates;
    for (std::size_t r = 0; r < run_count; ++r) {
        const Run& run = runs[r];
        const bool last = run.end == piece_.size();
        // The run ends where the rest cannot be cut, so it leads nowhere.
        if (!last && lists_[run.end].empty()) continue;
        for (std::uint32_t choice = 0; choice < run.alternatives; ++choice) {
            Node head;
            head.syllable = alternatives_[run.first_alternative + choice];
            head.length = static_cast<std::uint32_t>(run.end - start);
            head.choice = choice;
            if (last) {
                head.count = 1;
                // The last run has no tail: it counts as one syllable, with rank 0 and the empty
                // sequence.
                candidates.push_back({head, 0, 0});
                continue;
            }
            const auto& tails = lists_[run.end];
            for (std::size_t i = 0; i < tails.size(); ++i) {
                const Node& tail = nodes_[tails[i]];
                Node node = head;
                node.tail = tails[i];
                node.tail_index = static_cast<std::uint32_t>(i);
                node.count = tail.count + 1;
                candidates.push_back({node, tail.lengths_rank, tail.sequence});
            }
        }
    }
    // Tails that start at one place sit in one list, which is already in this order: the rank
    // of a tail there orders its lengths, and among equal lengths its index orders its choices.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.node.count != b.node.count) return a.node.count < b.node.count;
        // With equal counts the shorter first run wins: fangan gives fan'gan, cut 3 and 3, before
        // fang'an, cut 4 and 2.
        if (a.node.length != b.node.length) return a.node.length < b.node.length;
        if (a.tail_rank != b.tail_rank) return a.tail_rank < b.tail_rank;
        if (a.node.choice != b.node.choice) return a.node.choice < b.node.choice;
        return a.node.tail_index < b.node.tail_index;
    });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) {
                                     // The sequence id covers the whole tail, so two comparisons
                                     // settle whether complete splits spell the same syllables.
                                     // The earlier one in the order stays.
                                     return a.node.syllable == b.node.syllable &&
                                            a.tail_sequence == b.tail_sequence;
                                 }),
                     candidates.end());
    if (!candidates.empty()) {
        // The sort has put the smallest count in front: for xian the whole syllable has 1 and
        // xi'an with 2 is dropped. Positions before this one lose nothing they need, since a split
        // with the fewest syllables also has a tail with the fewest.
        const std::uint32_t fewest = candidates.front().node.count;
        auto more = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const Candidate& c) { return c.node.count != fewest; });
        candidates.erase(more, candidates.end());
    }
    if (candidates.size() > max_correction_splits) candidates.resize(max_correction_splits);

    auto& list = lists_[start];
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Node node = candidates[i].node;
        if (i > 0) {
            const Candidate& before = candidates[i - 1];
            const bool same_lengths = node.length == before.node.length &&
                                      candidates[i].tail_rank == before.tail_rank;
            // Equal lengths lists share a rank and the next different list gets one more, so an
            // earlier position can compare whole lists by one number. Tail ranks are only
            // comparable when the first runs are equally long, as the tails then start at the same
            // place.
            node.lengths_rank = nodes_[list.back()].lengths_rank + (same_lengths ? 0 : 1);
        }
        node.sequence = sequence_id(node.syllable, candidates[i].tail_sequence);
        // Splits are referred to by index because nodes_ moves its elements when it grows.
        list.push_back(static_cast<std::uint32_t>(nodes_.size()));
        nodes_.push_back(node);
    }
    // Set even when the list stayed empty, so a dead end is remembered and not searched again.
    solved_[start] = true;
}

std::vector<SegmentSplit> SegmentSearch::splits_from(std::size_t start) {
    const std::size_t n = piece_.size();
    // Nothing left to cut gives one empty split, not zero splits. An empty piece beside an
    // apostrophe therefore does not make segment_correction give up.
    if (start >= n) return {SegmentSplit{}};

    // Forward: the runs at every position reachable from `start` that is not solved yet.
    std::vector<Run> runs;
    std::vector<std::uint32_t> first_run(n + 1, 0);
    std::vector<bool> reached(n, false);
    reached[start] = true;
    std::string text;
    for (std::size_t p = start; p < n; ++p) {
        // Written for skipped positions too: the runs of p lie between first_run[p] and
        // first_run[p + 1], and a gap would spoil the range of the position before it.
        first_run[p] = static_cast<std::uint32_t>(runs.size());
        if (!reached[p] || solved_[p]) continue;
        for (std::size_t end = std::min(n, p + longest_run_); end > p; --end) {
            text.assign(piece_, p, end - p);
            // The start is noted before the alternatives are added, so they form one unbroken
            // stretch from there.
            Run run{static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(alternatives_.size()), 0};
            // The typo table goes before the syllable set. jv is in the set as well, yet it comes
            // out as ju because of this order.
            if (auto typo = typos_.find(text); typo != typos_.end()) {
                for (const auto& syllable : typo->second) alternatives_.push_back(syllable_id(syllable));
                run.alternatives = static_cast<std::uint32_t>(typo->second.size());
            } else if (syllables_.contains(text)) {
                alternatives_.push_back(syllable_id(text));
                run.alternatives = 1;
            } else {
                continue;
            }
            runs.push_back(run);
            // end is always past p, so this same sweep still gets to the position marked here.
            if (end < n) reached[end] = true;
        }
    }
    first_run[n] = static_cast<std::uint32_t>(runs.size());
    // Backward: each of those positions once every position after it is solved.
    for (std::size_t p = n; p-- > start;) {
        // solve_position reads the lists at the ends of its runs, which all lie after p; going
        // backwards has them ready.
        if (reached[p] && !solved_[p])
            solve_position(p, runs.data() + first_run[p], first_run[p + 1] - first_run[p]);
    }

    std::vector<SegmentSplit> splits;
    for (const std::uint32_t first : lists_[start]) {
        SegmentSplit& split = splits.emplace_back();
        const std::size_t count = nodes_[first].count;
        split.syllables.reserve(count);
        split.lengths.reserve(count);
        split.choices.reserve(count);
        // Follows the shared tails and copies each node out. The lengths count typed letters and
        // can differ from the syllable's own: don read as dong has length 3.
        for (std::uint32_t at = first; at != no_node; at = nodes_[at].tail) {
            const Node& node = nodes_[at];
            split.syllables.push_back(syllable_texts_[node.syllable]);
            split.lengths.push_back(node.length);
            split.choices.push_back(node.choice);
        }
    }
    return splits;
}

// The result is empty when no cut covers the whole piece, while an empty piece gives one split
// without syllables.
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
    for (const auto& piece : app::split_on_char(input, '\'')) {
        if (piece.empty()) continue;
        auto syllables = pinyin::split_syllables(piece, whole_only);
        if (syllables.empty()) {
            // With whole_only one piece that cannot be cut spoils the whole input; otherwise the
            // piece is kept as typed.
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
    // Starts from one empty split for the first piece to extend; with no split at all the loops
    // below would never produce any.
    std::vector<std::vector<std::string>> current{{}};
    for (const auto& piece : app::split_on_char(input, '\'')) {
        const auto piece_splits = segment_piece(piece, typo_correction);
        // Every piece must be cut completely, so a single failure leaves the whole input to the
        // caller's fallback.
        if (piece_splits.empty()) return {};
        std::vector<std::vector<std::string>> next;
        for (const auto& head : current) {
            for (const auto& tail : piece_splits) {
                // The limit applies after each piece: three pieces with 4 splits each grow to 4,
                // 16 and then 32 instead of 64. Earlier heads are used up first, so the front
                // joins the first split of every piece.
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
    // An unknown mode is refused before any work is done.
    if (!greedy && mode != "correction")
        throw std::invalid_argument("mode must be one of: greedy, correction");
    if (!greedy) {
        auto splits = segment_correction(input, typo_correction);
        if (!splits.empty()) return splits;
    }
    // Also the fallback when correction finds nothing. Passing false lets unfinished syllables
    // through, which is what half-typed input needs.
    auto split = segment_greedy(input, false);
    if (split.empty()) return {};
    return {std::move(split)};
}

}  // namespace quanpin
