#pragma once
// How the full-pinyin dictionary reads typed letters before it looks anything up: as they were
// segmented, or, when they do not read as pinyin, as a typo-corrected syllable sequence with its
// alternatives. The reading also names the key its finished candidate list is cached under.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/schemes/typo_segmentation.h"

namespace quanpin {

struct InputAnalysis {
    std::string pinyin;     // the syllables read, joined with apostrophes (or the input)
    std::string cache_key;  // of the candidate cache: "C:"/"L:", "A:"/"M:", the pinyin, for "C:" 0x1F + input
    std::vector<std::string> corrected_syllables;  // best corrected reading, a cut-off tail last
    std::vector<std::vector<std::string>> alternatives;  // same corrections and penalty as the best
    std::vector<std::vector<std::string>> further;       // other corrected readings
    std::int32_t correction_cost = 0;
    std::vector<std::int32_t> further_costs;  // parallel to `further`
    std::vector<bool> further_clean;          // parallel to `further`: no segment penalty above 12
    std::vector<pinyin::SyllableSegmentation> typo_columns;
    bool corrected = false;
};

// Pure apart from the syllable splitter's tables. `mask` holds the typo repair kinds; 0 reads
// the input as segmented.
InputAnalysis analyze_input(const std::string& input, const std::vector<std::string>& syllables, std::uint32_t mask);

}  // namespace quanpin
