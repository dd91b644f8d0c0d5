#pragma once
// Reading mistyped full pinyin as the syllables most likely meant: a beam search over the
// input positions, allowing up to three corrections from the typo table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pinyin {

struct SyllableSegment {
    std::string syllable;  // the syllable meant
    std::string typed;     // the input letters it covers
    std::uint64_t offset = 0;
    bool corrected = false;
    std::int32_t penalty = 0;
};

// One reading of a whole input; empty segments and zero fields mean "no correction found".
struct SyllableSegmentation {
    std::vector<SyllableSegment> segments;
    std::uint64_t corrections = 0;
    std::int32_t penalty = 0;
    bool uses_generated = false;
};

// Longest input the search takes on.
constexpr std::size_t max_typo_input_length = 64;
constexpr std::size_t max_typo_corrections = 3;

// At most `beam_width` readings, each with at least one correction, best first. Readings from
// generated substitutions survive only when nothing else is found.
std::vector<SyllableSegmentation> typo_lattice_columns(const std::string& input,
                                                       std::uint32_t kind_mask,
                                                       std::uint64_t beam_width);

// The single best reading, or an empty segmentation.
SyllableSegmentation best_typo_segmentation(const std::string& input, std::uint32_t kind_mask);

// The best reading whose leading syllables are exactly `syllables`.
std::optional<SyllableSegmentation> typo_segmentation_matching(
    const std::string& input, const std::vector<std::string>& syllables, std::uint32_t kind_mask);

// How many input letters the selected leading syllables cover, corrections allowed. No value
// when the selection needs no correction to be placed, or cannot be placed.
std::optional<std::uint64_t> split_for_selection(const std::string& input,
                                                 const std::vector<std::string>& selected,
                                                 std::uint32_t kind_mask);

// Corrections for an input that already splits into `syllables` but has a syllable starting
// with a, o or e after the first one (xi'an-like readings), plus lia/dia -> lai/dai swaps.
std::vector<SyllableSegmentation> typo_lattice_for_dictionary(
    const std::string& input, const std::vector<std::string>& syllables, std::uint32_t kind_mask,
    std::uint64_t limit);

}  // namespace pinyin
