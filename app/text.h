#pragma once
// String helpers of the engine; the UTF-8 <-> UTF-16 conversion is platform/utf16.h, ASCII
// classes and case are platform/ascii.h.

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

// Percent-encoding for URL queries and form bodies: every byte but A-Z, a-z, 0-9 and "-._~" as
// "%XX" with upper-case digits.
std::string url_encode(std::string_view text);

// The USERNAME environment variable, or "" when unset.
std::string current_user_name();

}  // namespace app
