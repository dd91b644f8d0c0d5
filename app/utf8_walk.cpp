/*
 * Splits bytes into pieces, well-formed UTF-8 sequences or ill-formed remains, and counts and cuts
 * text by them. piece_at decodes one piece; the counting, listing and cutting functions call it
 * from the start of the text and add each length to the position. No length is 0, so these loops
 * end.
 */
#include "app/utf8_walk.h"

#include <utf8.h>

namespace app::utf8_walk {

std::size_t announced_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

Piece piece_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    const std::size_t announced = announced_length(lead);
    if (announced == 1) return {1, lead, true};
    if (announced == 0) return {1, lead, false};
    // The lead's own bits: 5, 4 or 3 of them.
    char32_t value = lead & (0x7Fu >> announced);
    std::size_t length = 1;
    // Stops at the first byte that is no continuation, so a lead byte after a truncated sequence
    // begins its own piece.
    while (length < announced && pos + length < text.size() &&
           (byte(pos + length) & 0xC0) == 0x80) {
        // For E4 B8 AD the value goes from 4 to 0x138 to 0x4E2D.
        value = (value << 6) | (byte(pos + length) & 0x3F);
        ++length;
    }
    // Missing bytes count as zero bits: E4 B8 alone gives 0x138 shifted by 6, 0x4E00. A complete
    // sequence shifts by 0.
    value <<= 6 * (announced - length);
    // The shape is right; utfcpp decides whether the value is one a sequence may carry.
    const char* begin = text.data() + pos;
    return {length, value, length == announced && utf8::is_valid(begin, begin + length)};
}

std::size_t piece_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) pos += piece_at(text, pos).length;
    return count;
}

std::vector<std::size_t> piece_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < text.size(); pos += piece_at(text, pos).length)
        starts.push_back(pos);
    return starts;
}

std::string_view first_pieces(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken)
        pos += piece_at(text, pos).length;
    return text.substr(0, pos);
}

std::string_view last_pieces(std::string_view text, std::size_t count) {
    const std::size_t total = piece_count(text);
    // total exceeds count in the subtraction, so it cannot wrap.
    return total <= count ? text : text.substr(first_pieces(text, total - count).size());
}

}  // namespace app::utf8_walk
