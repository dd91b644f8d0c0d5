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

// utf16_to_utf8 that also gives, for every UTF-16 offset 0 … size, the byte offset in the result
// where that unit's text begins.
std::string utf16_to_utf8_mapped(std::u16string_view text, std::vector<std::uint32_t>& byte_at_unit);

}  // namespace platform
