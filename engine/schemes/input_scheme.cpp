/*
 * Keeps the composition text and the key list of typed-text schemes in step while keys are added,
 * dropped or cleared.
 */
#include "engine/schemes/input_scheme.h"

#include "app/utf8_walk.h"

namespace schemes::scheme_text {

void pop_last_character(std::string& text) {
    // The guard keeps back() from running on an empty list of starts.
    if (!text.empty()) text.erase(app::utf8_walk::piece_starts(text).back());
}

}  // namespace schemes::scheme_text

namespace schemes {

void ComposingScheme::reset() {
    composition_.clear();
    keys_.clear();
}

bool ComposingScheme::handle_edit_key(std::uint32_t virtual_key) {
    if (virtual_key == schemes::vk::back) {
        scheme_text::pop_last_character(composition_);
        // The key list can be empty beside a non-empty text, since set_text clears it.
        if (!keys_.empty()) keys_.pop_back();
        return true;
    }
    if (virtual_key == schemes::vk::enter || virtual_key == schemes::vk::escape) {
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
