#pragma once

#include <cstddef>
#include <string>

namespace schemes {

// Counts code points without ever failing: an ill-formed byte (a stray continuation byte, each
// byte of a truncated or otherwise broken sequence) counts one. Never throws.
std::size_t utf8_code_point_count(const std::string& text);

}  // namespace schemes
