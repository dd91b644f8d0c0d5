// Whether a help-code key makes sense at a position of a double-pinyin input: a separator after
// a whole key pair, a split for an end help code, a slash after a pair and two help letters.

#include <string>

#include "engine/schemes/shuangpin_composition.h"
#include "platform/ascii.h"
#include "session/session_state.h"

namespace tarnwick {

bool InputSession::accepts_separator(std::size_t position) const {
    if (scheme_type() != schemes::SchemeType::Shuangpin || ipa_mode_) return false;
    if (!switches_.mid_sentence_helpcode || switches_.direct_helpcode) return false;
    return shuangpin_text::is_pair_boundary(input_text(), position, engine_.shuangpin_key_options());
}

bool InputSession::can_split_at(std::size_t position) const {
    if (scheme_type() != schemes::SchemeType::Shuangpin || ipa_mode_) return false;
    if (!switches_.shuangpin_helpcode || switches_.shuangpin_helpcode_direct || switches_.direct_helpcode) return false;
    const std::string& input = input_text();
    if (position != input.size()) return false;
    const std::size_t run = input.size() - shuangpin_text::trailing_keys_start(input, engine_.shuangpin_key_options());
    return run >= 2 && run % 2 == 0;
}

bool InputSession::can_add_help_code(std::size_t position) const {
    if (scheme_type() != schemes::SchemeType::Shuangpin || ipa_mode_) return false;
    if (!switches_.direct_helpcode || !switches_.direct_helpcode_slash) return false;
    const std::string& input = input_text();
    if (position < 4 || position > input.size()) return false;
    if (position < input.size() && input[position] == '/') return false;
    // A key pair (whose second key may be the semicolon) and two help letters.
    const char* p = input.data() + position - 4;
    return platform::is_ascii_letter(p[0]) && (platform::is_ascii_letter(p[1]) || p[1] == ';') && platform::is_ascii_letter(p[2]) && platform::is_ascii_letter(p[3]);
}

bool InputSession::has_segment_choice() const {
    return (switches_.mid_sentence_helpcode || switches_.direct_helpcode) && !ipa_mode_ &&
           !engine_.request().segment_marks.empty();
}

}  // namespace tarnwick
