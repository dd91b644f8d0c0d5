/*
 * Decides whether Shift with a capital letter typed into an empty composition starts a special
 * input mode, and later tells whether the composition's text belongs to that mode. arm_for_key
 * sets a flag in the process-wide InputModes record; the is_..._input tests combine that flag with
 * the leading letter and, for some letters, a check of the rest. V has no flag and is judged from
 * its setting and the text. The IPA mode and the clients' states live in the same record, which
 * must be updated before a broadcast because the broadcast digit is computed from it.
 */
#include "session/global/prefix_modes.h"

#include "config/config.h"
#include "config/derived_values.h"
#include "catalogues/scheme_type.h"
#include "config/sections/input.h"
#include "config/sections/utility.h"
#include "platform/ascii.h"
#include "session/global/global_state.h"
#include "session/global/script_converter.h"

namespace prefix_mode {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <typename Pred>
bool tail_all(const std::string& input, Pred pred) {
    // Starts at 1 because the first byte is the mode letter, which the callers test themselves.
    // The letter alone therefore passes: "T" has no tail to reject.
    for (std::size_t i = 1; i < input.size(); ++i)
        if (!pred(input[i])) return false;
    return true;
}

// The empty test must come first, since front() needs a character to return.
bool starts_with(const std::string& input, char letter) { return !input.empty() && input.front() == letter; }

}  // namespace

Flags& flags() { return Global::input_modes().prefix_flags; }

char arm_for_key(std::uint32_t virtual_key, std::uint32_t modifiers, char16_t character) {
    const auto& session = Global::input_session();
    if (!session || Global::ipa_mode() || !Global::composition().raw_input.empty()) return 0;
    if (!session->input_text().empty()) return 0;
    // Masking drops unrelated bits, so Shift must be the one set among the three: Shift+Ctrl gives
    // 3, not 1, and is refused.
    if ((modifiers & kModifiers) != kShift) return 0;
    // A letter's virtual-key code equals its capital ASCII code, so both must agree. Shift with
    // Caps Lock on yields a lower-case character, which falls outside the range and arms nothing.
    if (character < u'A' || character > u'Z' || virtual_key != static_cast<std::uint32_t>(character)) return 0;
    const schemes::SchemeType type = session->scheme_type();
    const bool pinyin = schemes::is_pinyin_scheme(type);
    Flags& f = flags();
    struct Entry {
        char letter;
        bool Flags::*flag;
        bool (*setting)();
        bool wubi_too;
    };
    // Settings are held as function pointers, so they are read at each key press although the
    // table is built once.
    static const Entry entries[] = {
        {'K', &Flags::quick_phrase, config::quick_phrase, false},
        {'U', &Flags::unicode_mode, config::radical_mode, false},
        {'T', &Flags::date_time_mode, config::date_time_mode, true},
        {'E', &Flags::emoji_mode, config::emoji_mode, false},
        {'M', &Flags::kaomoji_mode, config::kaomoji_mode, false},
        {'S', &Flags::symbol_mode, config::symbol_mode, false},
        {'J', &Flags::jianpin_mode, config::jianpin_mode, false},
        {'Y', &Flags::y_mode, config::y_mode, false},
        {'R', &Flags::r_mode, config::r_mode, false},
    };
    for (const Entry& e : entries) {
        if (character != static_cast<char16_t>(e.letter)) continue;
        const bool scheme_allows = pinyin || (e.wubi_too && type == schemes::SchemeType::Wubi);
        // Letters are unique in the table, so a refusal ends the search. Under Wubi, K stops here
        // while T goes on to its setting.
        if (!scheme_allows || !e.setting()) return 0;
        f.*e.flag = true;
        return e.letter;
    }
    return 0;
}

bool is_quick_phrase_input(const std::string& input) { return flags().quick_phrase && starts_with(input, 'K'); }

bool is_unicode_input(const std::string& input) { return flags().unicode_mode && starts_with(input, 'U'); }

bool is_date_time_input(const std::string& input) {
    if (!flags().date_time_mode || !starts_with(input, 'T')) return false;
    // A digit right after T accepts whatever follows, so "T1a-" passes. Without one the whole tail
    // must be lower case: "Tnow" passes, "TA" does not.
    return (input.size() > 1 && is_digit(input[1])) || tail_all(input, platform::is_ascii_lower);
}

bool is_emoji_input(const std::string& input) {
    return flags().emoji_mode && starts_with(input, 'E') &&
           tail_all(input, [](char c) { return platform::is_ascii_letter(c) || c == '\''; });
}

bool is_kaomoji_input(const std::string& input) {
    return flags().kaomoji_mode && starts_with(input, 'M') &&
           tail_all(input, [](char c) { return platform::is_ascii_letter(c) || c == '\''; });
}

bool is_symbol_input(const std::string& input) {
    return flags().symbol_mode && starts_with(input, 'S') && tail_all(input, platform::is_ascii_letter);
}

bool is_jianpin_input(const std::string& input) { return flags().jianpin_mode && starts_with(input, 'J'); }

bool is_y_input(const std::string& input) {
    return flags().y_mode && starts_with(input, 'Y') && tail_all(input, platform::is_ascii_letter);
}

bool is_y_query(const std::string& input) { return is_y_input(input) && input.size() >= 2; }

bool is_v_input(const std::string& input) {
    if (input.size() < 2) return false;
    const std::int32_t setting = Global::v_mode_setting();
    if (setting == 0) return false;
    // A lower-case 'v' counts with setting 2 alone; with 1, "v1" stays ordinary input and "V1" is
    // needed.
    if (input[0] != 'V' && !(setting == 2 && input[0] == 'v')) return false;
    return is_digit(input[1]) || input[1] == '(';
}

bool is_number_input(const std::string& input) {
    // Ignores what follows T, so "TA" is number input even though is_date_time_input refuses it.
    return (flags().date_time_mode && starts_with(input, 'T')) || is_v_input(input);
}

bool is_prefix_input(const std::string& input) {
    return is_quick_phrase_input(input) || is_unicode_input(input) || is_date_time_input(input) ||
           is_emoji_input(input) || is_kaomoji_input(input) || is_symbol_input(input) || is_jianpin_input(input) ||
           is_y_input(input) || is_v_input(input);
}

}  // namespace prefix_mode

namespace Global {

void InputModes::set_toolbar_ipa_mode(bool on) {
    std::lock_guard lock(mutex_);
    toolbar_ipa_mode_ = on;
}

bool InputModes::toolbar_ipa_mode() const {
    std::lock_guard lock(mutex_);
    return toolbar_ipa_mode_;
}

void InputModes::store_client_mode(std::uint64_t client_id, std::int32_t state) {
    std::lock_guard lock(mutex_);
    client_modes_[client_id] = state;
}

std::int32_t InputModes::client_mode(std::uint64_t client_id) const {
    std::lock_guard lock(mutex_);
    const auto found = client_modes_.find(client_id);
    return found == client_modes_.end() ? -1 : found->second;
}

void InputModes::forget_client_mode(std::uint64_t client_id) {
    std::lock_guard lock(mutex_);
    client_modes_.erase(client_id);
}

void InputModes::clear() {
    // The worker's own fields need no lock. The two below are cleared directly because
    // set_toolbar_ipa_mode would lock the same non-recursive mutex again.
    prefix_flags = {};
    ipa_mode = false;
    std::lock_guard lock(mutex_);
    toolbar_ipa_mode_ = false;
    client_modes_.clear();
}

InputModes& input_modes() {
    static InputModes record;
    return record;
}

void clear_prefix_mode_flags() { prefix_mode::flags() = prefix_mode::Flags{}; }

void enter_r_mode(std::shared_ptr<session::IInputSession> japanese) {
    // Call once until the saved session is restored: a second call would save the Japanese session
    // over the original one.
    r_mode_saved_session() = std::exchange(input_session(), std::move(japanese));
}

std::int32_t v_mode_setting() {
    const std::u16string text = config::v_mode_state_text();
    if (text.empty()) return 0;
    if (text.front() == u'2') return 2;
    if (text.front() == u'1') return 1;
    return 0;
}

bool ipa_mode() { return input_modes().ipa_mode; }

void set_ipa_mode(WindowSide& window, bool on) {
    InputModes& modes = input_modes();
    if (on == modes.ipa_mode) return;
    modes.ipa_mode = on;
    if (const auto& session = input_session()) session->set_ipa_mode(on);
    // Must precede the broadcast, since mode_state_text reads this flag; in the other order the
    // clients would get the old digit.
    modes.set_toolbar_ipa_mode(on);
    window.post_toolbar_ipa_mode(on);
    window.broadcast_mode_state(mode_state_text());
}

std::int32_t mode_state_bits() {
    const schemes::SchemeType schema = config::schema();
    // Uses the configured schema, not the current session's, so a Japanese session installed by
    // enter_r_mode does not clear the bit. With R available and the toolbar flag on, 1 | 2 gives
    // 3, sent as "3".
    const bool r_available = config::r_mode() && schemes::is_pinyin_scheme(schema);
    return (r_available ? 1 : 0) | (input_modes().toolbar_ipa_mode() ? 2 : 0);
}

std::u16string mode_state_text() { return std::u16string(1, static_cast<char16_t>(u'0' + mode_state_bits())); }

void store_client_mode_state(std::uint64_t client_id, std::int32_t state) {
    if (client_id == 0) return;
    input_modes().store_client_mode(client_id, state);
}

std::int32_t lookup_client_mode_state(std::uint64_t client_id) { return input_modes().client_mode(client_id); }

void forget_client_mode_state(std::uint64_t client_id) { input_modes().forget_client_mode(client_id); }

void update_shuangpin_preedit() {
    CompositionState& state = composition();
    // Emptied first, so that an early return below leaves no old pair behind.
    state.display_pair = {};
    state.pair_preedit.clear();
    const auto& session = input_session();
    if (!session || session->scheme_type() != schemes::SchemeType::Shuangpin) return;
    if (input_modes().ipa_mode || prefix_mode::flags().r_mode || prefix_mode::is_prefix_input(state.raw_input)) return;
    // Request handling may not have stored the new preedit yet: then the pair would be stale.
    if (state.preedit != session->preedit()) return;
    auto pair = session->shuangpin_preedit_pair();
    if (pair.second.empty()) return;
    state.display_pair = std::move(pair);
    state.pair_preedit = state.preedit;
}

std::string to_output_script(const std::string& text) {
    const auto& session = input_session();
    // Tested before the character set, so Japanese text is never sent through the Chinese
    // conversion.
    if (session && session->scheme_type() == schemes::SchemeType::JapaneseRomaji) return text;
    if (config::parsed_settings().character_set == config::CharacterSet::traditional)
        return script_converter::convert_to_traditional(text);
    return text;
}

}  // namespace Global
