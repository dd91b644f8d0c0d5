#include "engine/schemes/input_scheme.h"

namespace scheme_text {

void pop_last_character(std::string& text) {
    if (text.empty()) return;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t start = text.size() - 1;
    // Step back over up to three continuation bytes to their lead byte; a stray
    // continuation byte goes alone.
    while (start > 0 && text.size() - start < 4 && (byte(start) & 0xC0) == 0x80) --start;
    if ((byte(start) & 0xC0) != 0xC0) start = text.size() - 1;
    text.erase(start);
}

}  // namespace scheme_text
