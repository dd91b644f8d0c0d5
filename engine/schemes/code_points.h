#pragma once

#include <cstddef>
#include <string>

namespace schemes {

// Counts code points without validating and without ever failing: each step takes as many bytes
// as its lead byte announces (1 for ASCII and for a byte that announces nothing), or one byte
// when fewer remain. So a stray continuation byte and each byte of a truncated sequence count
// one, and a lead byte counts its announced bytes as one whatever they hold.
std::size_t utf8_code_point_count(const std::string& text);

}  // namespace schemes
