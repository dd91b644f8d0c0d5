#pragma once
// Typing a text into a scheme as a US keyboard would deliver it: the virtual key and the
// character of each key. For the probe tool and tests; the live keys come from the client.

#include <cstdint>
#include <string_view>
#include <vector>

namespace schemes {

class IInputScheme;

struct TypedKey {
    std::uint32_t virtual_key = 0;
    std::uint16_t character = 0;
};

// "{bs}", "{enter}", "{esc}", "{tab}", "{pgup}" and "{pgdn}" stand for Backspace, Enter, Escape,
// Tab, Page Up and Page Down (character 0). Other printable ASCII characters map to their key;
// anything else arrives with virtual key 0.
std::vector<TypedKey> keys_for_text(std::string_view text);

// Feeds every key of the text to the scheme, key state 0.
void type_text(IInputScheme& scheme, std::string_view text);

}  // namespace schemes
