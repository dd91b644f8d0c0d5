/*
 * Cuts pinyin letters into syllables, either as one preferred split or as a list of splits. The
 * work runs from the end of the text to its start, so whether the rest can be finished is known
 * before a piece is chosen. The two listing functions then walk forward over those results with
 * their own stack and stop at the requested count. Apostrophes are handled by is_valid_pinyin,
 * which cuts at them first; syllable_graph gives such text no edges.
 */
#include "engine/schemes/syllables.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "app/text.h"

namespace pinyin {

namespace {

const std::unordered_set<std::string>& pieces_for(bool whole_only) {
    return whole_only ? syllable_set() : syllable_prefix_set();
}

}  // namespace

// Each stretch between apostrophes must split by itself, so a leading, trailing or doubled
// apostrophe leaves an empty piece and fails.
bool is_valid_pinyin(const std::string& text) {
    if (text.empty()) return false;
    if (text.find('\'') == std::string::npos) return !split_syllables(text, true).empty();
    for (const auto& piece : app::split_on_char(text, '\'')) {
        if (piece.empty() || split_syllables(piece, true).empty()) return false;
    }
    return true;
}

SyllableSplit split_syllables(const std::string& text, bool whole_only) {
    const auto& pieces = pieces_for(whole_only);
    const std::size_t n = text.size();
    // Empty text and text that cannot be cut give the same empty result.
    if (n == 0) return {};
    // count[p]: pieces in the chosen split of the suffix at p (0 = none); next[p]: end of its
    // first piece. The suffix at n is the empty split.
    std::vector<std::size_t> count(n + 1, 0);
    std::vector<std::size_t> next(n + 1, 0);
    std::string piece;
    // The test lowers p before the body runs, so the unsigned index ends at 0 without wrapping.
    for (std::size_t p = n; p-- > 0;) {
        const std::size_t last = std::min(n, p + max_syllable_length);
        // For "fangan" at 0, "fang" comes first with a count of 2 ("an" follows); "fan" then also
        // gives 2 ("gan" follows) and replaces it, so the split is "fan", "gan".
        for (std::size_t end = last; end > p; --end) {
            piece.assign(text, p, end - p);
            if (!pieces.contains(piece)) continue;
            // A zero means a dead end except at n, where it stands for the empty rest; hence the
            // separate test for the end.
            if (end < n && count[end] == 0) continue;
            const std::size_t candidate = (end < n ? count[end] : 0) + 1;
            // Longest pieces come first, so an equal count with a later (shorter) piece wins.
            if (count[p] == 0 || candidate <= count[p]) {
                count[p] = candidate;
                next[p] = end;
            }
        }
    }
    SyllableSplit split;
    if (count[0] == 0) return split;
    split.reserve(count[0]);
    for (std::size_t p = 0; p < n; p = next[p]) split.push_back(text.substr(p, next[p] - p));
    return split;
}

SyllableSplitList fewest_syllable_splits(const std::string& text, std::uint64_t max_count) {
    SyllableSplitList result;
    const std::size_t n = text.size();
    if (n == 0 || max_count == 0) return result;
    const auto& set = syllable_set();
    // An empty optional marks a position that cannot be finished, which leaves 0 free for the end
    // of the text.
    std::vector<std::optional<std::size_t>> need(n + 1);
    need[n] = 0;
    for (std::size_t p = n; p-- > 0;) {
        for (std::size_t len = 1; len <= max_syllable_length && p + len <= n; ++len) {
            const auto& rest = need[p + len];
            if (!rest || !set.contains(text.substr(p, len))) continue;
            if (!need[p] || *rest + 1 < *need[p]) need[p] = *rest + 1;
        }
    }
    if (!need[0]) return result;

    // Depth-first, shorter syllables first, with an explicit stack (one frame per syllable of
    // the split being built) so that long texts are safe on small stacks.
    struct Frame {
        std::size_t position;
        // The length to try when the walk comes back to this frame.
        std::size_t next_length;
    };
    SyllableSplit current;
    // The first frame has no syllable in the current split, so the stack is always one longer than
    // the split; the guard on the last pop relies on this.
    std::vector<Frame> stack{{0, 1}};
    while (!stack.empty() && result.size() < max_count) {
        Frame& frame = stack.back();
        if (frame.position == n) {
            result.push_back(current);
        } else {
            const std::size_t p = frame.position;
            bool descended = false;
            while (frame.next_length <= max_syllable_length && p + frame.next_length <= n) {
                // The length moves on before the push, because the push may reallocate the stack
                // and leave the frame reference dangling.
                const std::size_t len = frame.next_length++;
                const auto& rest = need[p + len];
                // A step must lower the need by exactly one, which keeps the walk on minimal
                // splits and out of dead ends. In "fangan" the need is 2 at 0 and 1 at both 3 and
                // 4, so "fan" and "fang" both pass.
                if (!rest || *rest + 1 != *need[p]) continue;
                std::string piece = text.substr(p, len);
                if (!set.contains(piece)) continue;
                current.push_back(std::move(piece));
                stack.push_back({p + len, 1});
                descended = true;
                break;
            }
            if (descended) continue;
        }
        stack.pop_back();
        if (!stack.empty()) current.pop_back();
    }
    return result;
}

bool all_valid_syllables(const std::vector<std::string>& syllables) {
    // all_of would accept an empty list, so it is refused first.
    if (syllables.empty()) return false;
    const auto& set = syllable_set();
    return std::all_of(syllables.begin(), syllables.end(),
                       [&](const auto& s) { return set.contains(s); });
}

SyllableGraph syllable_graph(const std::string& text) {
    SyllableGraph graph;
    graph.length = text.size();
    // One list per letter plus one for the end; enumerate_splits refuses a graph of another size.
    graph.edges.resize(text.size() + 1);
    if (text.empty() || text.find('\'') != std::string::npos) return graph;
    const auto& set = syllable_set();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = std::min(i + max_syllable_length, n); j > i; --j) {
            std::string piece = text.substr(i, j - i);
            if (set.contains(piece)) graph.edges[i].push_back(SyllableEdge{j, std::move(piece)});
        }
    }
    // Keep only edges that reach a position from which the text can be completed.
    std::vector<bool> complete(n + 1, false);
    complete[n] = true;
    // Edges point forward, so the end of each edge has been settled before its start is pruned.
    // The start of the text is not considered: in "fangan" the "an" at 1 stays, though no split
    // arrives there.
    for (std::size_t i = n; i-- > 0;) {
        auto& list = graph.edges[i];
        std::erase_if(list, [&](const SyllableEdge& e) { return !complete[e.end]; });
        complete[i] = !list.empty();
    }
    return graph;
}

SyllableSplitList enumerate_splits(const SyllableGraph& graph, std::uint64_t max_count) {
    SyllableSplitList result;
    // The size check keeps each position up to the length a valid index into the edges.
    if (max_count == 0 || graph.length == 0 || graph.edges.size() != graph.length + 1)
        return result;
    // Depth-first in stored edge order, with an explicit stack as in fewest_syllable_splits.
    struct Frame {
        std::uint64_t position;
        std::size_t next_edge;
    };
    SyllableSplit current;
    std::vector<Frame> stack{{0, 0}};
    while (!stack.empty() && result.size() < max_count) {
        Frame& frame = stack.back();
        if (frame.position == graph.length) {
            result.push_back(current);
        } else {
            const auto& edges = graph.edges[frame.position];
            bool descended = false;
            while (frame.next_edge < edges.size()) {
                const SyllableEdge& edge = edges[frame.next_edge++];
                // A hand-built graph may hold edges that go nowhere useful.
                if (edge.end <= frame.position || edge.end > graph.length) continue;
                current.push_back(edge.syllable);
                stack.push_back({edge.end, 0});
                descended = true;
                break;
            }
            if (descended) continue;
        }
        stack.pop_back();
        if (!stack.empty()) current.pop_back();
    }
    return result;
}

SyllableSplitList enumerate_splits(const std::string& text, std::uint64_t max_count) {
    return enumerate_splits(syllable_graph(text), max_count);
}

}  // namespace pinyin
