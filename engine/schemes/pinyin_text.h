#pragma once
// Small tests and rewrites of typed full pinyin shared by the schemes, dictionaries and session.

#include <string>
#include <vector>

namespace pinyin {

// Other readings of a few ambiguous leading syllables (dia, biang, gei, yo); empty when the
// first syllable has none.
std::vector<std::vector<std::string>> alternative_splits(const std::vector<std::string>& syllables);

// How many trailing capitals of the typed text are help-code letters (0, 1 or 2). `input` is
// the composition in lower case, `raw` as typed (may be empty).
int trailing_helpcode_length(const std::string& input, const std::string& raw);
// The lower-case input without its help letters.
std::string strip_trailing_helpcode(const std::string& input, const std::string& raw);
// The text as typed (`raw`, or `input` when it is empty) without its help letters.
std::string strip_trailing_helpcode_raw(const std::string& input, const std::string& raw);

// jv -> ju, lve -> lue, per apostrophe-separated syllable; apostrophes keep their places.
std::string normalize_ue_spelling(const std::string& text);

// Valid pinyin, or close to it: a stray initial before valid pinyin, or valid pinyin followed
// by the start of a next syllable.
bool looks_like_pinyin(const std::string& input);

// The input is the first letters of every syllable of the candidate (zgr for zhong'guo'ren).
bool matches_as_initials(const std::string& input, const std::string& key,
                         const std::string& reading);

// The candidate mixes whole and abbreviated syllables and answers the input:
// 0 no match, 1 match, 2 match followed by a partial syllable.
int matches_ignoring_apostrophes(const std::string& input, const std::string& key,
                                 const std::string& reading);

}  // namespace pinyin
