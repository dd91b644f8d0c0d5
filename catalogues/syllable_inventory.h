#pragma once
// The fixed full-pinyin syllable inventory and the spelling rules of single syllables.
// Pinyin text here is lower-case ASCII, v for ü.

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace pinyin {

// The 429 syllables in byte order; a syllable's position is its index.
const std::vector<std::string>& syllable_list();
const std::unordered_set<std::string>& syllable_set();
// Every non-empty prefix of every syllable, the syllables included (517).
const std::unordered_set<std::string>& syllable_prefix_set();

// Longest syllable of the list, in letters.
constexpr std::size_t max_syllable_length = 6;

// jv, qvan, xve, yvn: a written ü after j, q, x or y.
bool is_jqxy_v_form(const std::string& syllable);
// The spelling the dictionary databases store: ju for jv, lve for lue, nve for nue.
std::string alternate_ue_spelling(std::string syllable);

}  // namespace pinyin
