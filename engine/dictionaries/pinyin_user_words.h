#pragma once
// What both pinyin dictionaries share for the words users add, delete and promote.

#include <cstdint>
#include <string>
#include <vector>

namespace quanpin {

// The weight of a word the user adds, in orvel.db and in the journal.
inline constexpr std::int64_t user_word_weight = 10000;

// Whether a key suits a word: the key has letters, the word is well-formed UTF-8 with one
// character per initial, and `split` (the first split of the key's letters, empty when there
// is none) has one syllable per character. With `two_letter_codes`, a key without a split
// passes instead when it holds exactly two letters per character (a double-pinyin code).
bool can_add_word(const std::string& key, const std::vector<std::string>& split, const std::string& initials,
                  const std::string& word, bool two_letter_codes);

}  // namespace quanpin
