/*
 * Classifies a key press against the current input: navigation, paging, punctuation, separator,
 * help-code trigger, date or V-mode character, or candidate selection. The answers come from the
 * key state, the settings and questions to the session, and nothing here changes the composition.
 * One key can have several roles, so the predicates consult one another: a minus is checked for
 * kana input before it counts as navigation, and a semicolon for completing a Shuangpin pair
 * before it counts as a help-code trigger. Tests that depend on the place of typing first turn the
 * caret into an offset with key_position. The last functions pick texts and symbols for a key
 * already classified.
 */
#include "session/editing/key_predicates.h"

#include <algorithm>

#include "app/utf8_walk.h"
#include "config/config.h"
#include "config/derived_values.h"
#include "config/sections/general.h"
#include "config/sections/helpcode.h"
#include "config/sections/input.h"
#include "engine/candidates/ipa/cin_table.h"
#include "engine/candidates/ipa/input_mode.h"
#include "engine/schemes/date_time_modes.h"
#include "engine/schemes/virtual_keys.h"
#include "engine/schemes/word_item.h"
#include "platform/ascii.h"
#include "session/global/prefix_modes.h"
#include "session/input_session.h"

namespace editing {

namespace {

using platform::is_ascii_letter;
using platform::is_ascii_upper;
// Tests the typed character, whereas schemes::vk::is_digit tests the key. Callers that check both
// reject a digit key whose character Shift has changed.
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Looks at the key alone, so it also matches when Shift gives another character; callers that need
// '-' or '=' itself compare the character too.
bool is_minus_or_equals(std::uint32_t key) { return key == schemes::vk::minus || key == schemes::vk::equals; }
bool is_comma_or_period(std::uint32_t key) { return key == schemes::vk::comma || key == schemes::vk::period; }
bool is_bracket(std::uint32_t key) { return key == schemes::vk::open_bracket || key == schemes::vk::close_bracket; }

bool composing(const KeyState& state) { return state.session != nullptr && !state.session->composition().empty(); }

// Key and character must both fit, so a semicolon key that types ':' is no trigger.
bool is_help_trigger_key(std::uint32_t key, char16_t ch) {
    return (key == schemes::vk::back_quote && ch == u'`') || (key == schemes::vk::semicolon && ch == u';');
}

// Shared by the end and mid-sentence help-code keys: everything but the key's own setting and
// the session's final answer.
bool help_code_key_allowed(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input,
                           std::uint64_t position) {
    // Both callers use state.session as soon as this returns true, so the null check here covers
    // them as well.
    if (!is_help_trigger_key(key, ch) || state.ipa_mode || state.session == nullptr) return false;
    // A semicolon that would finish a Shuangpin pair belongs to the syllable; a back quote has no
    // such second role.
    return ch != u';' || !semicolon_completes_pair(state, key, ch, input, position);
}

}  // namespace

// The caret belongs to raw_input. If the input has changed and the caret is 0, the key is taken to
// go at the end: for input "konn", raw input "konni" and caret 0 the result is 4. Otherwise the
// caret is capped, so the result never exceeds the input's size.
std::uint64_t key_position(const KeyState& state, std::string_view input) {
    if (input != state.raw_input && state.caret == 0) return input.size();
    return std::min<std::uint64_t>(input.size(), state.caret);
}

bool japanese_kana_context(const KeyState& state) {
    if (config::active_language() == config::Language::japanese) return true;
    // The low two bits must be exactly 1, so a client that sends mode state 0 gets no kana context
    // from a leading 'R'.
    return (state.mode_state & 3) == 1 && !state.raw_input.empty() && state.raw_input.front() == 'R';
}

bool is_japanese_long_vowel_key(const KeyState& state, std::uint32_t key) {
    return is_minus_or_equals(key) && japanese_kana_context(state);
}

// Narrower than is_japanese_long_vowel_key: it needs a session, the '-' character itself and
// neither of the flag bits 2 and 4, and it does not match '='.
bool is_japanese_minus(const KeyState& state, std::uint32_t key, char16_t ch) {
    return state.session != nullptr && (state.flags & 6) == 0 && key == schemes::vk::minus && ch == u'-' &&
           japanese_kana_context(state);
}

// Accepts printable ASCII without the space. A digit passes only into an empty input or with the
// prefix: '1' is accepted for length 0 and refused after "a".
bool is_ipa_symbol_char(bool ipa_mode, char16_t ch, std::size_t input_length, bool tone_or_code_prefix) {
    return ipa_mode && ch >= 0x21 && ch <= 0x7E && (input_length == 0 || tone_or_code_prefix || !is_digit(ch));
}

bool is_navigation_key(const KeyState& state, std::uint32_t key) {
    // Must come before the switch, which would otherwise claim '-' and '=' in kana input.
    if (is_japanese_long_vowel_key(state, key)) return false;
    switch (key) {
        case schemes::vk::minus:
        case schemes::vk::equals:
        case schemes::vk::tab:
        case schemes::vk::page_up:
        case schemes::vk::page_down:
        case schemes::vk::left:
        case schemes::vk::up:
        case schemes::vk::right:
        case schemes::vk::down:
            return true;
        default:
            break;
    }
    // These keys have a punctuation role too, so they navigate only when the settings page with
    // them.
    if (is_comma_or_period(key)) return config::paging_comma_period();
    if (is_bracket(key)) return config::paging_brackets();
    return false;
}

// Unlike is_navigation_key, this accepts comma, period and brackets whatever the settings say, and
// leaves out Left and Right. A caller that cares about the paging settings has to check them
// itself.
bool is_paging_key(const KeyState& state, std::uint32_t key) {
    switch (key) {
        case schemes::vk::comma:
        case schemes::vk::period:
        case schemes::vk::open_bracket:
        case schemes::vk::close_bracket:
        case schemes::vk::tab:
        case schemes::vk::page_up:
        case schemes::vk::page_down:
        case schemes::vk::up:
        case schemes::vk::down:
            return true;
        default:
            break;
    }
    // In kana input '-' and '=' type the long vowel mark instead.
    return is_minus_or_equals(key) && !japanese_kana_context(state);
}

// Covers the ASCII punctuation up to the back quote; the space and the characters from '{' to '~'
// are outside the ranges.
bool is_direct_punctuation_char(char16_t ch) {
    return (ch >= 0x21 && ch <= 0x2F) || (ch >= 0x3A && ch <= 0x40) || (ch >= 0x5B && ch <= 0x60);
}

bool is_direct_punctuation(const KeyState& state, std::uint32_t key, char16_t ch) {
    if (key == schemes::vk::tab) return false;
    // Outside kana input both keys stop here. In kana input they go on, and the next check takes
    // out the plain '-', so '=' can still be punctuation.
    if (is_minus_or_equals(key) && !is_japanese_long_vowel_key(state, key)) return false;
    if (is_japanese_minus(state, key, ch)) return false;
    // Paging needs something composed. With no composition the comma, period and brackets stay
    // punctuation even when the settings page with them.
    if (is_comma_or_period(key) && config::paging_comma_period() && composing(state)) return false;
    if (is_bracket(key) && config::paging_brackets() && composing(state)) return false;
    return is_direct_punctuation_char(ch);
}

bool is_apostrophe_separator(const KeyState& state, std::uint32_t key, char16_t ch) {
    // The session is checked here although composing checks it as well, because scheme_type is
    // called first.
    return key == schemes::vk::apostrophe && ch == u'\'' && state.session != nullptr &&
           state.session->scheme_type() != schemes::SchemeType::Wubi &&
           composing(state);
}

// Tells whether the semicolon is the second key of a two-key syllable, by counting the characters
// since the last mark: an odd count means a pair is open. For "n" at 1 the count is 1 and the
// answer is true; for "ni" at 2 it is false, which leaves the semicolon free as a help-code
// trigger.
bool semicolon_completes_pair(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input,
                              std::uint64_t position) {
    if (key != schemes::vk::semicolon || ch != u';' || state.session == nullptr ||
        state.session->scheme_type() != schemes::SchemeType::Shuangpin ||
        !config::shuangpin_layout_has_semicolon_key()) {
        return false;
    }
    if (config::shuangpin_direct_helpcode()) {
        // With direct help codes the pairs are not counted; a letter right before the position is
        // enough.
        return position >= 1 && position <= input.size() && is_ascii_letter(input[position - 1]);
    }
    const bool mid_upper = config::mid_sentence_uppercase_helpcode_active();
    // The mid-sentence rule wins when both settings are active, so at most one of the two marks is
    // passed on.
    const bool upper_trigger = config::helpcode_uppercase_trigger_active() && !mid_upper;
    if (position > input.size()) return false;
    const std::string_view before = input.substr(0, position);
    std::uint64_t start = 0;
    // Uppercase marks and '|' take letters with them, so the text has to be walked from the start.
    // Without them the last apostrophe sets the count: in "ni'h" at 4 it starts at 3 and leaves 1,
    // an open pair, where counting from 0 would give 4.
    if (mid_upper || upper_trigger || before.find('|') != std::string_view::npos) {
        start = marked_prefix_length(input, position,
                                     (mid_upper ? kMarkMidSentenceUppercase : 0) | (upper_trigger ? kMarkUppercaseTrigger : 0));
    } else if (const auto apostrophe = before.rfind('\''); apostrophe != std::string_view::npos) {
        start = apostrophe + 1;
    }
    return (position - start) % 2 == 1;
}

bool is_end_help_code_key(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input) {
    if (!config::is_helpcode_trigger_key(ch)) return false;
    const std::uint64_t position = key_position(state, input);
    // The session is asked last, after the shared check has ruled out a null pointer. The
    // mid-sentence variant below differs in its setting and in asking accepts_separator.
    return help_code_key_allowed(state, key, ch, input, position) && state.session->can_split_at(position);
}

bool is_mid_sentence_help_code_key(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input) {
    if (!config::is_mid_sentence_helpcode_key(ch)) return false;
    const std::uint64_t position = key_position(state, input);
    return help_code_key_allowed(state, key, ch, input, position) && state.session->accepts_separator(position);
}

bool is_slash_help_code_key(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input) {
    return key == schemes::vk::slash && ch == u'/' && !state.ipa_mode && state.session != nullptr &&
           state.session->can_add_help_code(key_position(state, input));
}

bool date_time_key_accepts(const KeyState& state, std::uint32_t key, char16_t ch, std::string_view input) {
    // Key and character are matched in pairs, so ':' counts only from the semicolon key. The
    // accepted characters are ASCII, which lets the cast to char below keep their value.
    const bool fitting_key = (schemes::vk::is_digit(key) && is_digit(ch)) ||
                             (key == schemes::vk::slash && ch == u'/') ||
                             (key == schemes::vk::semicolon && ch == u':');
    if (!fitting_key || state.session == nullptr) return false;
    return tarnwick::local_modes::t_pattern_accepts(input.data(), input.size(), key_position(state, input),
                                                    static_cast<char>(ch));
}

bool is_v_mode_char(const KeyState& state, char16_t ch, std::string_view input) {
    if (ch > 127 || state.session == nullptr) return false;
    const std::uint64_t position = key_position(state, input);
    // Position 0 is refused because the character would land in front of the leading 'V'.
    if (input.empty() || position == 0 || position > input.size() || state.v_mode == 0) return false;
    if (!is_digit(ch) && std::u16string_view(u"+-.(*/)").find(ch) == std::u16string_view::npos) return false;
    // An uppercase 'V' works in any active mode, a lowercase one only when v_mode is 2.
    if (input.front() != 'V' && !(input.front() == 'v' && state.v_mode == 2)) return false;
    // Finds the character that will stand second once the key is typed: the key itself at position
    // 1, otherwise input[1], which exists because the position is then at least 2. So '+' is
    // refused after "V" but accepted after "V1". The cast through unsigned char keeps a non-ASCII
    // byte from turning into a sign-extended value.
    const char16_t c = position == 1 ? ch : static_cast<char16_t>(static_cast<unsigned char>(input[1]));
    return is_digit(c) || c == u'(';
}

bool selects_by_key(const KeyState& state, std::uint32_t key) {
    if (key == schemes::vk::space) return true;
    if (!schemes::vk::is_digit(key)) return false;
    static const std::string none;
    const std::string& input = state.session != nullptr ? state.session->input_text() : none;
    // A digit selects a candidate unless the date pattern or the V-mode expression takes it as
    // input. Without a session both answer false, so the digit selects.
    return !date_time_key_accepts(state, key, state.character, input) &&
           !is_v_mode_char(state, state.character, input);
}

int word_to_character_direction(std::uint32_t key, char16_t ch, std::uint32_t flags, bool v_char,
                                bool japanese_minus) {
    // A '-' that is already a V-mode operator or a Japanese long vowel must not also pick a
    // character.
    if (!config::word_to_character() || v_char || japanese_minus ||
        (flags & prefix_mode::kModifiers) != 0)
        return 0;
    // The two key pairs exclude each other: with minus_equal set the brackets give 0, and
    // otherwise '-' and '=' do.
    if (config::parsed_settings().word_to_character_keys ==
        config::WordToCharacterKeys::minus_equal) {
        if (key == schemes::vk::minus && ch == u'-') return -1;
        if (key == schemes::vk::equals && ch == u'=') return 1;
        return 0;
    }
    if (key == schemes::vk::open_bracket && ch == u'[') return -1;
    if (key == schemes::vk::close_bracket && ch == u']') return 1;
    return 0;
}

// Kinds not listed fall to the default and are not counted, so a new candidate kind stays out
// until it is added here.
bool counts_for_first_word_statistics(const schemes::WordItem& item) {
    namespace kind = schemes::CandidateKind;
    switch (item.kind) {
        case kind::Word:
        case kind::WordSecondClass:
        case kind::Cloud:
        case kind::Ai:
        case kind::QuickPhrase:
        case kind::Literal:
        case kind::NeuralD:
        case kind::NeuralK:
        case kind::Grammar:
            return true;
        case kind::Sentence:
            return item.from_decoder;
        default:
            return false;
    }
}

// Returns the offset just behind the last mark in the first `length` bytes, or 0 without one, so a
// caller can count the plain characters that follow. Each branch moves forward by at least one
// byte, which ends the loop.
std::uint64_t marked_prefix_length(std::string_view text, std::uint64_t length, std::uint32_t flags) {
    // Every read is checked against the text itself, whatever length the caller claims.
    const std::uint64_t end = std::min<std::uint64_t>(length, text.size());
    // Any bit of the low byte turns on the mid-sentence rule, any bit of the second byte the
    // trigger rule.
    const bool mid_upper = (flags & 0xFF) != 0;
    const bool upper_trigger = (flags & 0xFF00) != 0;
    std::uint64_t pos = 0;
    std::uint64_t mark_end = 0;
    while (pos < end) {
        const char c = text[pos];
        if (c == '\'') {
            mark_end = ++pos;
            continue;
        }
        if (c == '`') {
            // A back quote takes one letter and then a second only if that is uppercase: "ni`hK"
            // is marked up to 5, "ni`hk" up to 4, and that 'k' counts as plain.
            std::uint64_t p = pos + 1;
            if (p < end && is_ascii_letter(text[p])) {
                ++p;
                if (p < end && is_ascii_upper(text[p])) ++p;
            }
            mark_end = pos = p;
            continue;
        }
        if (c == '|') {
            std::uint64_t p = pos + 1;
            // Takes up to two letters of either case, so "ni|abc" is marked up to 5.
            for (int taken = 0; taken < 2 && p < end && is_ascii_letter(text[p]); ++taken) ++p;
            mark_end = pos = p;
            continue;
        }
        // An uppercase letter is a mark only behind complete pairs since the last mark. In "niHao"
        // two plain characters precede the 'H', so it is one; in "nHi" a single one does, so it is
        // not.
        const std::uint64_t plain = pos - mark_end;
        if (is_ascii_upper(c) && plain >= 2 && plain % 2 == 0 && (mid_upper || upper_trigger)) {
            std::uint64_t p = pos + 1;
            // The mid-sentence rule adds a following uppercase letter, the trigger rule a letter
            // of either case: "niHao" is marked up to 3 by the first and up to 4 by the second.
            if (mid_upper) {
                if (p < end && is_ascii_upper(text[p])) ++p;
            } else if (p < end && is_ascii_letter(text[p])) {
                ++p;
            }
            mark_end = pos = p;
            continue;
        }
        ++pos;
    }
    return mark_end;
}

std::optional<std::string> pick_character(std::string_view text, bool last) {
    // The whole text is walked even when the first ideograph is wanted: ill-formed text anywhere
    // gives nothing.
    std::optional<std::string> found;
    for (std::size_t pos = 0; pos < text.size();) {
        const app::utf8_walk::Piece piece = app::utf8_walk::piece_at(text, pos);
        if (!piece.well_formed) return std::nullopt;
        const char32_t c = piece.value;
        const bool ideograph = c == 0x3007 || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
                               (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) ||
                               (c >= 0x30000 && c <= 0x323AF);
        // With `last` a later ideograph replaces the earlier one, otherwise the first is kept:
        // "好a的" gives 的 or 好. Other characters are skipped, and a text without ideographs gives
        // nothing.
        if (ideograph && (last || !found)) found = std::string(text.substr(pos, piece.length));
        pos += piece.length;
    }
    return found;
}

// An index outside the page, negative ones included, gives an empty text, so callers need no range
// check of their own.
std::u16string page_text_at(const std::vector<std::u16string>& page_texts, std::int64_t index) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= page_texts.size()) return {};
    return page_texts[static_cast<std::size_t>(index)];
}

std::u16string commit_push_text(const std::u16string& text) { return u"4\t" + text; }

std::string ipa_tone_for_digit(const ipa::IpaCinTable& table, std::uint32_t key) {
    // Compares the key code with the characters '1' to '5', which the digit row's key codes equal.
    if (key < '1' || key > '5') return {};
    std::string symbol = table.hotkey_symbol(1, key);
    // A symbol from the loaded table wins; the first general notation for the digit is the
    // fallback, and the result is empty when neither has one.
    if (!symbol.empty()) return symbol;
    const std::vector<std::string> spellings = ipa::tone_notations(std::string(1, static_cast<char>(key)));
    return spellings.empty() ? std::string() : spellings.front();
}

}  // namespace editing
