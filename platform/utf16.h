#pragma once
// UTF-8 <-> UTF-16 for the platform layer, which sits below app/text.h.
// Lenient: ill-formed input (stray bytes, lone surrogates) is skipped, and only it; the
// well-formed text around it is kept.

#include <string>
#include <string_view>

namespace platform {

std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace platform
