#pragma once
// Romaji to hiragana, with the unconverted tail and the step boundaries that map kana back to
// the romaji that produced them; also katakana, completions of a partial syllable and the
// reverse direction.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace japanese {

struct RomajiConversion {
    std::string kana;       // UTF-8 hiragana, small kana and "ー"
    std::string rest;       // the lower-cased input from the first byte no rule converted
    bool complete = false;  // kana not empty and rest empty
    // Per step: (input bytes consumed so far, kana bytes so far); both only grow.
    std::vector<std::pair<std::size_t, std::size_t>> boundaries;

    // Exactly one hiragana (ぁ..ゖ), fully converted.
    bool is_single_hiragana() const;
    // Input bytes that produced the first `kana_bytes` bytes of kana, when a step ends there.
    std::optional<std::size_t> romaji_length_for_kana(std::size_t kana_bytes) const;
};

// Romaji key (1 to 4 lower-case bytes) -> kana.
const std::unordered_map<std::string, std::string>& romaji_table();
// (kana, its longest romaji), longest kana first; one pair per kana.
const std::vector<std::pair<std::string, std::string>>& kana_romaji_table();

RomajiConversion romaji_to_hiragana(std::string_view romaji);
// Hiragana become katakana; everything else is kept. Ill-formed UTF-8 throws.
std::string to_katakana(std::string_view kana);
// Every kana a partial romaji syllable can still become, in byte order ("ts": つ, つぁ, ...).
std::vector<std::string> romaji_completions(std::string_view prefix);
// Katakana are read as hiragana; a small tsu doubles the next consonant. Ill-formed UTF-8 throws.
std::string kana_to_romaji(std::string_view kana);

}  // namespace japanese
