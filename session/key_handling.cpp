// Keys and the second way in: a raw and a converted text stored by request handling and handed
// to the scheme in one step at the next requery.

#include "session/session_state.h"

namespace tarnwick {

void InputSession::on_key(std::uint32_t virtual_key, std::uint32_t modifiers, std::uint16_t character) {
    engine_.on_key(virtual_key, modifiers, character);
    ++revision_;
    rebuild_candidates();
}

void InputSession::requery() {
    if (has_raw_ || has_converted_) {
        apply_pending_text();
        return;
    }
    // The empty key re-evaluates the composition under the options just applied.
    engine_.on_key(0, 0, 0);
    rebuild_candidates();
}

void InputSession::set_raw_text(const std::string& text) {
    pending_raw_ = text;
    has_raw_ = true;
}

void InputSession::set_converted_text(const std::string& text) {
    pending_converted_ = text;
    has_converted_ = true;
}

void InputSession::clear_pending_text() {
    pending_raw_.clear();
    pending_converted_.clear();
    has_raw_ = false;
    has_converted_ = false;
    keep_raw_ = false;
}

void InputSession::apply_pending_text() {
    caret_.reset();
    const std::string raw = has_raw_ ? pending_raw_ : engine_.request().input;
    const std::string converted = has_converted_ ? pending_converted_ : raw;
    if (ipa_mode_) {
        ipa_raw_ = converted;
        clear_pending_text();
        rebuild_ipa_candidates();
        return;
    }
    if (scheme_type() == schemes::SchemeType::Wubi)
        engine_.set_wubi_text(raw, converted, keep_raw_);
    else
        engine_.set_scheme_text(raw, converted);
    clear_pending_text();
    ++revision_;
    rebuild_candidates();
}

}  // namespace tarnwick
