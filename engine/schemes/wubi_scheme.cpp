/*
 * Builds a Wubi code from key presses or from a whole text and hands it out as a query. The raw
 * text keeps the typed case, and the code is its filtered lower-case form: a letter key extends
 * both, while Backspace and set_text() rebuild the code from the raw text. After a query the
 * caller reports the candidates through update_long_codes(), which sets the length limit for the
 * next key.
 */
#include "engine/schemes/wubi_scheme.h"

#include <algorithm>

#include "engine/schemes/typed_pinyin.h"
#include "engine/schemes/virtual_keys.h"
#include "engine/schemes/word_item.h"
#include "platform/ascii.h"

namespace schemes {

std::string WubiScheme::filter(const std::string& text, std::size_t limit, bool mixed_pinyin,
                               bool z_mode) {
    std::string result;
    for (char c : text) {
        // The limit counts letters kept, not characters read: "ab1,cdef" with limit 4 still gives
        // "abcd".
        if (result.size() >= limit) break;
        const char lower = platform::to_lower_ascii(c);
        if (lower < 'a' || lower > 'z') continue;
        if (lower == 'z' && !mixed_pinyin && !z_mode) continue;
        result += c;
    }
    return result;
}

void WubiScheme::recompute_code() {
    code_ = platform::ascii_lowercase_copy(filter(raw_text_, code_limit(), mixed_pinyin_, z_mode_));
}

void WubiScheme::reset() {
    raw_text_.clear();
    code_.clear();
    keys_.clear();
    // Long codes and kept raw text last for one composition, whereas the mixed-pinyin and z modes
    // survive a reset.
    long_codes_ = false;
    keep_raw_text_ = false;
}

void WubiScheme::on_key(std::uint32_t virtual_key, std::uint32_t key_state,
                        std::uint16_t character) {
    if (virtual_key == schemes::vk::back) {
        scheme_text::pop_last_character(raw_text_);
        recompute_code();
        // set_text() leaves text without keys, and pop_back() on an empty vector is undefined.
        if (!keys_.empty()) keys_.pop_back();
    } else if (virtual_key == schemes::vk::enter || virtual_key == schemes::vk::escape) {
        reset();
    } else if (schemes::vk::is_letter(virtual_key)) {
        const char typed = scheme_text::typed_letter(virtual_key, character);
        const char lower = platform::to_lower_ascii(typed);
        if (lower == 'z' && !mixed_pinyin_ && !z_mode_) return;
        // Tested before anything is stored, so a refused letter reaches neither the keys, the code
        // nor the raw text.
        if (code_.size() >= code_limit()) return;
        keys_.push_back({virtual_key, key_state, character});
        code_ += lower;
        raw_text_ += typed;
    }
}

void WubiScheme::set_text(const std::string& raw, const std::string& converted) {
    const std::string& text = converted.empty() ? raw : converted;
    raw_text_ = keep_raw_text_ ? text : filter(text, code_limit(), mixed_pinyin_, z_mode_);
    recompute_code();
    // The new text did not come from the recorded keys, so they no longer describe it.
    keys_.clear();
}

QueryRequest WubiScheme::build_query() const {
    QueryRequest request;
    request.scheme_type = SchemeType::Wubi;
    request.input = code_;
    request.raw_input = raw_text_;
    request.letters = code_;
    request.display_text = code_;
    request.pinyin = code_;
    request.query_pinyin = code_;
    request.keys = keys_;
    // In mixed-pinyin mode alone a z is an ordinary letter, so the mode is tested as well as the
    // code.
    request.wildcard = z_mode_ && code_.find('z') != std::string::npos;
    request.has_input = !code_.empty();
    return request;
}

void WubiScheme::update_long_codes(const std::vector<WordItem>& wubi_candidates,
                                   const std::string& code) {
    // An empty candidate list also counts as having no exact match, since none_of is true for it.
    long_codes_ =
        mixed_pinyin_ && std::none_of(wubi_candidates.begin(), wubi_candidates.end(),
                                      [&](const WordItem& item) { return item.key == code; });
}

std::unique_ptr<IInputScheme> make_wubi_scheme() { return std::make_unique<WubiScheme>(); }

}  // namespace schemes
