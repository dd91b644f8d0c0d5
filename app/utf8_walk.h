#pragma once
// The one walk over UTF-8 text that may be ill-formed: counting, cutting and decoding all step
// by the same pieces, so no two places disagree about where a character ends.

#include <cstddef>
#include <string_view>
#include <vector>

namespace app::utf8_walk {

// A well-formed sequence is one piece. Ill-formed bytes form pieces too, so that cutting never
// splits or loses them: a lead byte with the continuation bytes that follow it, up to as many
// as it announces (a truncated sequence, an overlong form, an encoded surrogate, a value past
// U+10FFFF), or one byte that starts no sequence (a stray continuation byte, 11111xxx).
struct Piece {
    std::size_t length = 0;  // at least 1
    // The code point; for an ill-formed piece the value its bits spell, a missing continuation
    // byte adding zero bits, and a byte that starts no sequence standing for itself.
    char32_t value = 0;
    bool well_formed = false;

    bool operator==(const Piece&) const = default;
};

// The length of the sequence a byte announces: 1 for ASCII, 2 to 4 for a lead byte, 0 for a
// byte that starts no sequence (a continuation byte, 11111xxx).
std::size_t announced_length(unsigned char lead);

// The piece that starts at `pos`, which must lie inside the text.
Piece piece_at(std::string_view text, std::size_t pos);
std::size_t piece_count(std::string_view text);
// The byte offset of each piece, in order.
std::vector<std::size_t> piece_starts(std::string_view text);
// The text cut after its first `count` pieces, or to its last `count`; all of it when it has
// no more than that.
std::string_view first_pieces(std::string_view text, std::size_t count);
std::string_view last_pieces(std::string_view text, std::size_t count);

}  // namespace app::utf8_walk
