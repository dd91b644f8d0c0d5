/*
 * Checks the walk on whole, truncated, overlong and stray sequences. The pieces helper repeats
 * piece_at to the end of a text, so an expected list fixes lengths, values and flags together. The
 * other tests cover the announced lengths, and the counting and cutting on one mixed text.
 */
#include "app/utf8_walk.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace app::utf8_walk {

// GoogleTest finds this by argument-dependent lookup, so it must stay in Piece's own namespace,
// outside the unnamed one; failures then show code points instead of raw bytes.
void PrintTo(const Piece& piece, std::ostream* out) {
    *out << "{" << piece.length << ", U+" << std::hex << static_cast<std::uint32_t>(piece.value)
         << std::dec << ", " << (piece.well_formed ? "well formed" : "ill-formed") << "}";
}

namespace {

std::vector<Piece> pieces(std::string_view text) {
    std::vector<Piece> out;
    // The body runs before the step, so back() has the piece just pushed.
    for (std::size_t pos = 0; pos < text.size(); pos += out.back().length)
        out.push_back(piece_at(text, pos));
    return out;
}

TEST(Utf8Walk, EveryByteLandsInExactlyOnePiece) {
    struct Case {
        std::string text;
        std::vector<Piece> expected;
    };
    // Ill-formed pieces are checked for their value too: the lone C3 keeps the bits 3, shifted by
    // 6 to 0xC0.
    const Case cases[] = {
        {"", {}},
        {"a", {{1, U'a', true}}},
        {"\xE4\xB8\xAD", {{3, 0x4E2D, true}}},
        {"\xF0\x9F\x98\x80", {{4, 0x1F600, true}}},
        {"\xF4\x8F\xBF\xBF", {{4, 0x10FFFF, true}}},  // the last code point
        {"\xE4\xB8", {{2, 0x4E00, false}}},           // truncated at the end
        {"\xE4!", {{1, 0x4000, false}, {1, U'!', true}}},       // truncated before ASCII
        {"\xC3\xC3\xA9", {{1, 0xC0, false}, {2, 0xE9, true}}},  // truncated before a lead byte
        {"\xC0\xAF", {{2, 0x2F, false}}},                       // overlong slash
        {"\xE0\x80\xAF", {{3, 0x2F, false}}},                   // overlong in three bytes
        {"\xED\xA0\x80", {{3, 0xD800, false}}},                 // encoded surrogate
        {"\xF4\x90\x80\x80", {{4, 0x110000, false}}},           // past U+10FFFF
        {"\x80\xBF", {{1, 0x80, false}, {1, 0xBF, false}}},     // stray continuation bytes
        {"\xF8\xFF", {{1, 0xF8, false}, {1, 0xFF, false}}},     // bytes that start nothing
        {"\xE4\xB8\xAD\xAD", {{3, 0x4E2D, true}, {1, 0xAD, false}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pieces(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(Utf8Walk, LeadBytesAnnounceTheirLength) {
    // Both ends of each range, so that a wrong mask shows at a border. C0 and F7 announce a length
    // although no valid sequence starts with them.
    const std::pair<unsigned char, std::size_t> cases[] = {
        {0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xDF, 2},
        {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 0}, {0xFF, 0},
    };
    // int makes a failure print the byte as a number, not as a character.
    for (const auto& [lead, length] : cases) EXPECT_EQ(announced_length(lead), length) << int{lead};
}

TEST(Utf8Walk, CutsAtPieces) {
    // The pieces take 1, 3, 2 and 1 bytes, hence the starts 0, 1, 4 and 6.
    const std::string text = "a\xE4\xB8\xAD\xE4\xB8z";  // a, 中, a truncated character, z
    EXPECT_EQ(piece_count(text), 4u);
    EXPECT_EQ(piece_starts(text), (std::vector<std::size_t>{0, 1, 4, 6}));
    struct Case {
        std::size_t count;
        std::string first;
        std::string last;
    };
    // Counts of none, some, exactly all and too many. For 2, last_pieces skips 4 - 2 pieces, which
    // are 4 bytes, and keeps the truncated one whole.
    const Case cases[] = {
        {0, "", ""},     {1, "a", "z"},   {2, "a\xE4\xB8\xAD", "\xE4\xB8z"},
        {4, text, text}, {9, text, text},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_pieces(text, c.count), c.first) << c.count;
        EXPECT_EQ(last_pieces(text, c.count), c.last) << c.count;
    }
}

}  // namespace
}  // namespace app::utf8_walk
