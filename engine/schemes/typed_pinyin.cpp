/*
 * Works on pinyin as bytes in which the apostrophe separates segments and everything else counts
 * as a letter. Counts and offsets pass over apostrophes, so positions in letters can be turned
 * into positions in the text.
 */
#include "engine/schemes/typed_pinyin.h"

#include <algorithm>

#include "platform/ascii.h"

namespace pinyin {

std::string apply_typed_case(const std::string& segmented, const std::string& typed) {
    if (segmented.empty() || typed.empty()) return {};
    // Only the typed side is lowered, so segmented is expected in lower case; a capital in it
    // makes the texts differ and it is returned as it is.
    if (strip_apostrophes(segmented) != platform::ascii_lowercase_copy(strip_apostrophes(typed))) return segmented;
    std::string result;
    result.reserve(segmented.size());
    std::size_t t = 0;
    // Apostrophes come from segmented and letters from typed, whose own apostrophes are skipped.
    // For "zh'ang" and "ZHang", Z and H are taken, the apostrophe is copied without moving t, then
    // a, n and g follow.
    for (char c : segmented) {
        if (c == '\'') {
            result += c;
            continue;
        }
        while (t < typed.size() && typed[t] == '\'') ++t;
        if (t >= typed.size()) return segmented;
        const char typed_char = typed[t++];
        result += typed_char == c || typed_char == c - 32 ? typed_char : c;
    }
    return result;
}

std::string strip_apostrophes(const std::string& text) {
    std::string result = text;
    std::erase(result, '\'');
    return result;
}

std::size_t letter_count(const std::string& text) {
    return text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), '\''));
}

// For "vh'go" and 3 the third letter is g at index 3, so the result is 4.
std::size_t letters_offset(const std::string& text, std::size_t count) {
    if (count == 0) return 0;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\'' && ++seen == count) return i + 1;
    return text.size();
}

// Counts from the end: "ab'c" less 1 gives "ab'". Asking for more letters than there are gives an
// empty text.
std::string drop_trailing_letters(const std::string& text, std::size_t count) {
    if (count == 0) return text;
    std::size_t seen = 0;
    for (std::size_t i = text.size(); i > 0; --i)
        if (text[i - 1] != '\'' && ++seen == count) return text.substr(0, i - 1);
    return {};
}

std::size_t segment_count(const std::string& text) {
    if (text.empty()) return 0;
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\'')) + 1;
}

}  // namespace pinyin

std::size_t utf8_first_char_length(std::string text) {
    if (text.empty()) return 1;
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 1;
    if ((lead & 0xF8) == 0xF0) length = 4;
    else if ((lead & 0xF0) == 0xE0) length = 3;
    else if ((lead & 0xE0) == 0xC0) length = 2;
    // A character cut short counts as one byte, so the length returned for a non-empty text stays
    // within it.
    return text.size() < length ? 1 : length;
}
