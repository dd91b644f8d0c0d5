#pragma once

#include <cstddef>
#include <string>

namespace schemes {

// Counts code points by their lead bytes without validating anything: a stray continuation
// byte counts one, and so does each byte of a truncated sequence. Never throws.
std::size_t utf8_code_point_count(const std::string& text);

}  // namespace schemes
