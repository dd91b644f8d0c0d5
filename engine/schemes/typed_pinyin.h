#pragma once
// Small operations on typed pinyin: apostrophes, letter counts and carrying the typed case
// over to a segmented reading. Shared by the full- and double-pinyin schemes.

#include <cstddef>
#include <string>

namespace pinyin {

// The segmented text with each letter in the case typed ("zh'ang" against "ZHang" gives
// "ZH'ang"). Unchanged when its letters differ from the typed ones; empty when either is.
std::string apply_typed_case(const std::string& segmented, const std::string& typed);

std::string strip_apostrophes(const std::string& text);
std::size_t letter_count(const std::string& text);
// Index just after the count-th non-apostrophe byte (the length when there are fewer).
std::size_t letters_offset(const std::string& text, std::size_t count);
// The text without its last `count` non-apostrophe bytes; apostrophes before them stay.
std::string drop_trailing_letters(const std::string& text, std::size_t count);
// Apostrophes plus one; 0 for an empty text.
std::size_t segment_count(const std::string& text);

}  // namespace pinyin

// Byte length of the first UTF-8 character as its first byte announces it (4 for 11110xxx, 3 for
// 1110xxxx, 2 for 110xxxxx, else 1), whatever follows; 1 when the text is shorter than that.
std::size_t utf8_first_char_length(std::string text);
