/*
 * Turns typed keys into a graph of readings and prunes it to the edges that lie on complete paths.
 * make_lattice runs build_lattice strictly and, if that leaves nothing, once more with relaxed
 * rules. build_lattice collects the candidate edges at each byte, drops the fallback kinds when
 * the others can cover the input, then cuts dead ends with a forward and a backward sweep.
 * unique_path counts the readings of such a lattice from the end backwards. Edges and separator
 * steps lead only to higher positions, which is why one pass in either direction is enough.
 */
#include "engine/decoders/help_lattice.h"

#include <algorithm>

#include "catalogues/shuangpin_layout.h"
#include "catalogues/shuangpin_text.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/typed_pinyin.h"
#include "platform/ascii.h"

namespace direct_helpcode {
namespace {

// Positions reachable from the start through separators and the edges the test admits.
template <class Admit>
std::vector<bool> reachable_from_start(const HelpLattice& lattice, Admit admit) {
    // When the loop gets to position i its flag is final, because nothing leads backwards. Slot n
    // stands for the end of the input, hence the extra element.
    const std::uint64_t n = lattice.length;
    std::vector<bool> reached(n + 1, false);
    reached[0] = true;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!reached[i]) continue;
        if (lattice.separators[i]) reached[i + 1] = true;
        for (const LatticeEdge& edge : lattice.edges[i])
            if (admit(edge)) reached[edge.end] = true;
    }
    return reached;
}

}  // namespace

std::uint64_t HelpLattice::next_position(std::uint64_t position) const {
    while (position < length && is_separator(position)) ++position;
    // The clamp matters for a position already past the end, which the loop leaves as it is.
    return std::min(position, length);
}

HelpLattice build_lattice(const std::string& input, const shuangpin::ShuangpinLayout& layout,
                          const SyllableHelpTest& has_helpcode, HelpFlags flags, bool relaxed) {
    const std::uint64_t n = input.size();
    const bool uppercase_trigger = flags.uppercase && !relaxed;
    // A letter that may start an edge or be a first help letter.
    auto plain_letter = [&](std::uint64_t i) {
        return platform::is_ascii_letter(input[i]) && !(uppercase_trigger && platform::is_ascii_upper(input[i]));
    };

    HelpLattice lattice;
    lattice.length = n;
    lattice.edges.resize(n);
    lattice.separators.assign(n, false);
    for (std::uint64_t i = 0; i < n; ++i) {
        const char c = input[i];
        lattice.separators[i] = c == '\'' || (relaxed && (c == '/' || c == ';'));
        if (!plain_letter(i)) continue;
        std::vector<LatticeEdge>& out = lattice.edges[i];
        const char k1 = platform::to_lower_ascii(c);

        // A ';' can be the second key of a pair even in the relaxed pass, where the same byte is
        // also a separator.
        if (i + 1 < n && (plain_letter(i + 1) || input[i + 1] == ';')) {
            const std::string keys{k1, platform::to_lower_ascii(input[i + 1])};
            const std::string syllable =
                shuangpin_text::is_valid_pair(keys, layout) ? shuangpin_text::decode_pair(keys, layout) : std::string();
            if (!syllable.empty()) {
                out.push_back({i, i + 2, keys, syllable, 0, 0, EdgeKind::syllable});
                if (has_helpcode && i + 2 < n && plain_letter(i + 2)) {
                    const char h1 = platform::to_lower_ascii(input[i + 2]);
                    if (has_helpcode(syllable, h1, 0))
                        out.push_back({i, i + 3, keys, syllable, h1, 0, EdgeKind::one_letter});
                    // The test here is is_ascii_letter, not plain_letter: this is the one place
                    // where an upper-case letter passes in the strict pass with the uppercase flag
                    // on.
                    if (i + 3 < n && platform::is_ascii_letter(input[i + 3])) {
                        const char h2 = platform::to_lower_ascii(input[i + 3]);
                        if (has_helpcode(syllable, h1, h2)) {
                            // The shorter edge is added as well. From position 0 the slash edge
                            // ends at 5 and the other at 4; in the strict pass nothing leads on
                            // from the '/' at 4, so the sweep below removes the shorter one.
                            if (flags.slash && i + 4 < n && input[i + 4] == '/')
                                out.push_back({i, i + 5, keys, syllable, h1, h2, EdgeKind::slash_terminated});
                            const EdgeKind kind = flags.uppercase && platform::is_ascii_upper(input[i + 3]) ? EdgeKind::uppercase_marked
                                                                                            : EdgeKind::two_letters;
                            out.push_back({i, i + 4, keys, syllable, h1, h2, kind});
                        }
                    }
                }
            }
        }
        const std::string key(1, k1);
        // Every plain letter gets this edge, so a strict input of plain letters and apostrophes
        // always has a complete path. The strict pass comes out empty only when some other byte
        // cannot be covered.
        out.push_back({i, i + 1, key, shuangpin_text::pairs_to_quanpin(key, layout), 0, 0, EdgeKind::single_key});
    }

    auto fallback_kind = [](const LatticeEdge& edge) {
        return edge.kind == EdgeKind::two_letters || edge.kind == EdgeKind::single_key;
    };
    // One complete path without fallback edges is enough to drop them at every position, so they
    // add no rival readings for unique_path to count.
    if (reachable_from_start(lattice, [&](const LatticeEdge& edge) { return !fallback_kind(edge); })[n])
        for (std::vector<LatticeEdge>& list : lattice.edges) std::erase_if(list, fallback_kind);

    const std::vector<bool> reached = reachable_from_start(lattice, [](const LatticeEdge&) { return true; });
    if (!reached[n]) return {};

    std::vector<bool> reaches_end(n + 1, false);
    reaches_end[n] = true;
    for (std::uint64_t i = n; i-- > 0;) {
        bool reaches = lattice.separators[i] && reaches_end[i + 1];
        for (const LatticeEdge& edge : lattice.edges[i]) reaches = reaches || reaches_end[edge.end];
        reaches_end[i] = reaches;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!reached[i]) {
            lattice.edges[i].clear();
        } else {
            // A reachable start and an end that leads to n together put an edge on a complete
            // path. Lists may become empty, but the outer vector keeps its n slots, so empty()
            // stays false.
            std::erase_if(lattice.edges[i], [&](const LatticeEdge& edge) { return !reaches_end[edge.end]; });
        }
    }
    return lattice;
}

HelpLattice make_lattice(const std::string& input, const shuangpin::ShuangpinLayout& layout,
                         const SyllableHelpTest& has_helpcode, HelpFlags flags) {
    if (input.empty()) return {};
    HelpLattice strict = build_lattice(input, layout, has_helpcode, flags, false);
    if (!strict.empty()) return strict;
    return build_lattice(input, layout, has_helpcode, flags, true);
}

bool unique_path(const HelpLattice& lattice, std::vector<LatticeEdge>& out) {
    out.clear();
    const std::uint64_t n = lattice.length;
    if (lattice.empty()) return false;
    // Complete paths from each position, saturating at 2.
    std::vector<int> count(n + 1, 0);
    // Only none, one and several need telling apart, and the cap keeps the sums from overflowing.
    // With n = 4 and edges 0-2, 2-4 and 0-4, count[2] is 1 and count[0] is 2, so the answer is
    // false.
    count[n] = 1;
    for (std::uint64_t i = n; i-- > 0;) {
        int paths = lattice.separators[i] ? count[i + 1] : 0;
        for (const LatticeEdge& edge : lattice.edges[i]) paths = std::min(2, paths + count[edge.end]);
        count[i] = std::min(2, paths);
    }
    if (count[0] != 1) return false;
    for (std::uint64_t i = 0; i < n;) {
        if (lattice.separators[i]) {
            ++i;
            continue;
        }
        // With count[0] equal to 1 there is a single way on from each position of the walk, so the
        // first edge with a nonzero count is the right one.
        const auto next = std::find_if(lattice.edges[i].begin(), lattice.edges[i].end(),
                                       [&](const LatticeEdge& edge) { return count[edge.end] > 0; });
        if (next == lattice.edges[i].end()) {
            out.clear();
            return false;
        }
        out.push_back(*next);
        i = next->end;
    }
    return true;
}

}  // namespace direct_helpcode
