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

namespace schemes {

void ComposingScheme::reset() {
    composition_.clear();
    keys_.clear();
}

bool ComposingScheme::handle_edit_key(std::uint32_t virtual_key) {
    if (virtual_key == vk::back) {
        scheme_text::pop_last_character(composition_);
        if (!keys_.empty()) keys_.pop_back();
        return true;
    }
    if (virtual_key == vk::enter || virtual_key == vk::escape) {
        reset();
        return true;
    }
    return false;
}

void ComposingScheme::append(std::uint32_t virtual_key, std::uint32_t key_state,
                             std::uint16_t character, char typed) {
    keys_.push_back({virtual_key, key_state, character});
    composition_ += typed;
}

}  // namespace schemes
