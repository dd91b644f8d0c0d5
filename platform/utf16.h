#pragma once
// UTF-8 <-> UTF-16 for the platform layer, which sits below app/text.h.
// Lenient: ill-formed input (stray bytes, lone surrogates) is skipped, and only it; the
// well-formed text around it is kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What becomes of the unit after a high surrogate that it does not pair with: looked at
// afresh, or skipped with the surrogate (as the engine's text conversion has always done).
enum class AfterUnpairedHigh { kept, skipped };

std::string utf16_to_utf8(std::u16string_view text,
                          AfterUnpairedHigh after = AfterUnpairedHigh::kept);
std::u16string utf8_to_utf16(std::string_view text);

// utf16_to_utf8 (surrogates without a partner dropped alone) that also gives, for every UTF-16
// offset 0 … size, the byte offset in the result where that unit's text begins.
std::string utf16_to_utf8_mapped(std::u16string_view text, std::vector<std::uint32_t>& byte_at_unit);

}  // namespace platform
