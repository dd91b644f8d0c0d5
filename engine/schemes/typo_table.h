#pragma once
// Which syllables a mistyped run of three to six letters may stand for, and how it went wrong.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pinyin {

// Bits of a typing error, leading from the syllable to the typed text.
struct TypoKind {
    static constexpr std::uint32_t transposition = 1;  // two adjacent letters swapped
    static constexpr std::uint32_t substitution = 2;   // one letter replaced
    static constexpr std::uint32_t omission = 4;       // one letter left out
    static constexpr std::uint32_t extra_letter = 8;   // one letter too many
};

// 10, 13, 11, 12 for the four single bits; 0 for anything else.
std::int32_t typo_kind_penalty(std::uint32_t kind);
// The smallest penalty among the kinds in a mask (bits visited 1, 4, 8, 2); INT_MAX for none.
std::int32_t min_typo_penalty(std::uint32_t mask);
// What a generated substitution costs instead of its kind's penalty.
constexpr std::int32_t generated_substitution_penalty = 15;

struct TypoEntry {
    std::string_view syllable;  // into syllable_list()
    std::uint32_t kind = 0;     // TypoKind bits
    bool generated = false;     // from generated_substitutions(), not from the row tables
};

// Keys are views into the constant row data; no key is a syllable.
using TypoTable = std::unordered_map<std::string_view, std::vector<TypoEntry>>;

struct TypoRow {
    std::string typed;
    std::uint16_t syllable = 0;  // index into syllable_list()
};

struct GeneratedSubstitution {
    std::string typed;
    std::string_view syllable;  // into syllable_list()
    std::int32_t kind = TypoKind::substitution;
};

// The row tables, each sorted by typed text, then syllable index.
const std::vector<TypoRow>& transposition_rows();
const std::vector<TypoRow>& neighbour_substitution_rows();
const std::vector<TypoRow>& omission_rows();
const std::vector<TypoRow>& extra_letter_rows();
// Every other one-letter substitution, in syllable, position, letter order.
const std::vector<GeneratedSubstitution>& generated_substitutions();

const TypoTable& typo_table();

// Fresh builds behind the cached tables above, for measuring the one-time cost.
// kind is one TypoKind bit; the table's keys point into the cached rows.
std::vector<TypoRow> build_typo_rows(std::uint32_t kind);
std::vector<GeneratedSubstitution> build_generated_substitutions();
TypoTable build_typo_table();

// The QWERTY keys next to a letter ("" for anything but a-z).
std::string_view keyboard_neighbours(char key);
// True when c sits next to k on the keyboard.
bool is_keyboard_neighbour(char c, char key);

}  // namespace pinyin
