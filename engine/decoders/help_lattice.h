#pragma once
// Every reading of a double-pinyin input typed with direct help codes: key pairs, key pairs
// followed by one or two help letters, and lone keys, as edges between byte positions. A path
// of edges and separators from 0 to the end is one complete reading.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace shuangpin {
struct ShuangpinLayout;
}

namespace direct_helpcode {

enum class EdgeKind : std::int32_t {
    syllable = 0,          // two keys
    one_letter = 1,        // two keys and one help letter
    slash_terminated = 2,  // two keys, two help letters and a closing "/"
    uppercase_marked = 3,  // two keys and two help letters, the second typed in upper case
    two_letters = 4,       // two keys and two help letters
    single_key = 5,        // one key
};

struct LatticeEdge {
    std::uint64_t start = 0;  // byte position of the first key
    std::uint64_t end = 0;    // just after the last byte covered
    std::string keys;         // lower case; one key for a single-key edge
    std::string syllable;     // full pinyin of the keys
    char help1 = 0;           // lower case, 0 when none
    char help2 = 0;
    EdgeKind kind = EdgeKind::syllable;

    // Covers nothing beyond its keys: no help letters, no slash.
    bool is_plain() const { return start + keys.size() == end; }
    friend bool operator==(const LatticeEdge&, const LatticeEdge&) = default;
};

struct HelpLattice {
    std::uint64_t length = 0;                    // input bytes
    std::vector<std::vector<LatticeEdge>> edges;  // by start position; none at all: empty
    std::vector<bool> separators;                // positions that may be stepped over

    bool empty() const { return edges.empty(); }
    bool is_separator(std::uint64_t position) const { return position < separators.size() && separators[position]; }
    // The first position at or after the given one that is no separator; `length` when none.
    std::uint64_t next_position(std::uint64_t position) const;
};

// Does some character read as `syllable` have a help code starting with `first` (and then
// `second`, unless it is 0)?
using SyllableHelpTest = std::function<bool(const std::string& syllable, char first, char second)>;

struct HelpFlags {
    bool slash = true;       // a two-letter code may be closed with "/"
    bool uppercase = false;  // the second help letter may be typed in upper case

    friend bool operator==(const HelpFlags&, const HelpFlags&) = default;
};

// Strict: only apostrophes separate, and with the uppercase flag an upper-case letter can only
// be a second help letter. Relaxed: "/" and ";" separate too, and case does not matter.
// Readings needing an untriggered two-letter code or a lone key count only when nothing else
// reads the whole input. Edges that lie on no complete path are dropped; no complete path at
// all gives the empty lattice.
HelpLattice build_lattice(const std::string& input, const shuangpin::ShuangpinLayout& layout,
                          const SyllableHelpTest& has_helpcode, HelpFlags flags, bool relaxed);
// The strict lattice, or the relaxed one when the strict one is empty.
HelpLattice make_lattice(const std::string& input, const shuangpin::ShuangpinLayout& layout,
                         const SyllableHelpTest& has_helpcode, HelpFlags flags);

// True, with its edges in `out`, when the lattice holds exactly one complete path.
bool unique_path(const HelpLattice& lattice, std::vector<LatticeEdge>& out);

}  // namespace direct_helpcode
