#pragma once
// ASCII classes and case of codes, keys, ids, tags and file extensions. No locale applies: only
// 'A' to 'Z' change case, and every other unit (a UTF-8 byte, a UTF-16 unit, a code point) stays
// as it is, so text in any script passes through intact.

#include <concepts>
#include <string>
#include <string_view>

namespace platform {

constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_letter(char c) { return is_ascii_lower(c) || is_ascii_upper(c); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// 0 to 15 for '0' to '9', 'a' to 'f' and 'A' to 'F'; -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }
// Not empty, and nothing but 'a' to 'z'.
constexpr bool is_lowercase_ascii_word(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!is_ascii_lower(c)) return false;
    return true;
}

// One unit of any width: char, char16_t, char32_t.
template <std::integral Unit>
constexpr Unit to_lower_ascii(Unit unit) {
    return unit >= Unit('A') && unit <= Unit('Z') ? static_cast<Unit>(unit - Unit('A') + Unit('a')) : unit;
}
template <std::integral Unit>
constexpr Unit to_upper_ascii(Unit unit) {
    return unit >= Unit('a') && unit <= Unit('z') ? static_cast<Unit>(unit - Unit('a') + Unit('A')) : unit;
}

// A copy with 'A' to 'Z' lowered (raised); every other byte unchanged.
inline std::string ascii_lowercase_copy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower_ascii(c);
    return out;
}
inline std::string ascii_uppercase_copy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_upper_ascii(c);
    return out;
}

namespace ascii_detail {
template <typename Char>
constexpr bool equal_ignoring_case(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
    return true;
}
}  // namespace ascii_detail

// Equal once 'A' to 'Z' are lowered on both sides.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return ascii_detail::equal_ignoring_case(a, b);
}
constexpr bool equal_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
    return ascii_detail::equal_ignoring_case(a, b);
}

}  // namespace platform
