/*
 * Decides whether a key can carry a word by comparing counts; it does not check that a syllable
 * fits its character.
 */
#include "engine/dictionaries/pinyin_user_words.h"

#include <utf8.h>

#include "engine/schemes/code_points.h"
#include "engine/schemes/typed_pinyin.h"

namespace quanpin {

bool can_add_word(const std::string& key, const std::vector<std::string>& split, const std::string& initials,
                  const std::string& word, bool two_letter_codes) {
    const std::string letters = pinyin::strip_apostrophes(key);
    if (letters.empty() || word.empty() || !utf8::is_valid(word.begin(), word.end())) return false;
    const std::size_t characters = schemes::utf8_code_point_count(word);
    if (characters != initials.size()) return false;
    // nihk has no split; its four letters make two pairs, enough for 你好, while nih fails.
    if (split.empty()) return two_letter_codes && letters.size() == 2 * characters;
    return split.size() == characters;
}

}  // namespace quanpin
