#pragma once
// String helpers of the engine; the UTF-8 <-> UTF-16 conversion is platform/utf16.h.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app {

std::string join_strings(const std::vector<std::string>& parts, const std::string& separator);
// Every separator ends a piece: empty pieces are kept, "" gives one empty piece.
std::vector<std::string> split_on_char(const std::string& text, char separator);
// Split at "'"; an empty text gives no piece at all.
std::vector<std::string> split_at_apostrophes(const std::string& text);
std::vector<std::u16string> split_on_comma(std::u16string text);

// ASCII classes for codes and keys; no locale applies to them.
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_letter(char c) { return is_ascii_lower(c) || is_ascii_upper(c); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Not empty, and nothing but 'a' to 'z'.
bool is_lowercase_ascii_word(std::string_view text);

// The fewest single-unit insertions, deletions and substitutions that turn one text into the
// other.
std::size_t edit_distance(std::string_view a, std::string_view b);
std::size_t edit_distance(std::u32string_view a, std::u32string_view b);
// The suggestions for a mistyped "section.key" name: those of `names` within a few edits of it,
// of its key part alone, or whose key part is that near the typed key part, nearest first, at
// most `limit`.
std::vector<std::string> nearest_names(std::string_view typed,
                                       const std::vector<std::string>& names,
                                       std::size_t limit = 3);

// The USERNAME environment variable, or "" when unset.
std::string current_user_name();

}  // namespace app
