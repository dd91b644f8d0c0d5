#pragma once
// Expanding syllables into their fuzzy-pinyin variants.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/schemes/fuzzy_pinyin_options.h"

namespace tarnwick {

// The syllable first, then every other syllable the enabled equivalences reach (initials
// vary slowest). A text that is not a syllable has no alternatives.
std::vector<std::string> fuzzy_syllable_alternatives(const std::string& syllable,
                                                     FuzzyPinyinOptions options);

// The first `cap` combinations of the syllables' alternatives, minus the unchanged sequence.
std::vector<std::vector<std::string>> fuzzy_sequence_variants(
    const std::vector<std::string>& syllables, FuzzyPinyinOptions options, std::size_t cap);

}  // namespace tarnwick
