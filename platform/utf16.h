#pragma once
// UTF-8 <-> UTF-16, the one conversion between engine text and the text of pipes and windows.
// Lenient: ill-formed input is skipped, never an error. On the UTF-8 side a stray byte, a
// truncated or overlong sequence or an encoded surrogate goes; on the UTF-16 side a surrogate
// without its partner goes, and a high surrogate followed by anything but a low one takes that
// following unit along (the client's log lines and the replies rely on that).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// A path's bytes as UTF-16 and back without loss, for the text form of a folder: a byte that is not
// UTF-8 (a Latin-1 name) becomes a low surrogate of its own, U+DC80 to U+DCFF, which
// utf16_to_path_bytes gives back as the byte and utf16_to_utf8 drops.
std::u16string path_bytes_to_utf16(std::string_view bytes);
std::string utf16_to_path_bytes(std::u16string_view text);

// utf16_to_utf8 that also gives, for every UTF-16 offset 0 … size, the byte offset in the result
// where that unit's text begins.
std::string utf16_to_utf8_mapped(std::u16string_view text, std::vector<std::uint32_t>& byte_at_unit);

// Surrogate pairs: the only place where one is recognised, joined or counted. A unit may come
// wider than 16 bits (a \u escape read into 32 bits); only 0xD800 to 0xDFFF are surrogates.
constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The code point of a high surrogate and the low one that follows it.
constexpr char32_t join_surrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
// A high surrogate at `index` with a low one right after it.
constexpr bool pair_starts_at(std::u16string_view text, std::size_t index) {
    return index + 1 < text.size() && is_high_surrogate(text[index]) && is_low_surrogate(text[index + 1]);
}
// The code point of the pair that starts at `index`, else the unit there on its own.
constexpr char32_t code_point_at(std::u16string_view text, std::size_t index) {
    return pair_starts_at(text, index) ? join_surrogates(text[index], text[index + 1]) : text[index];
}
// Characters as the user counts them: a pair is one, any other unit one.
std::size_t code_point_count(std::u16string_view text);

}  // namespace platform
