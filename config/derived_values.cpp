/*
 * Turns the current settings into the small answers that other code asks for: yes/no tests, short
 * UTF-16 state texts and lists. The settings are read again on each call, so a change shows at the
 * next one. The helpers in the unnamed namespace hold the help-code rules, and both the state
 * texts and the key tests go through them. The texts also require Shuangpin to be the effective
 * schema, while the key tests leave the schema to their caller. The language switch sets the
 * language state first and then refreshes the preedit mode that depends on it.
 */
#include "config/derived_values.h"

#include "app/text.h"
#include "config/config.h"
#include "config/font_families.h"
#include "config/settings.h"
#include "config/settings_schema.h"
#include "catalogues/shuangpin_layout.h"
#include "platform/utf16.h"

namespace config {

namespace {

constexpr char16_t kBacktick = u'`';

// Holds for 0 to 9 only, as the value is added to the code of '0'. The largest value passed here
// is the trigger mask 7.
std::u16string digit(int value) { return std::u16string(1, static_cast<char16_t>(u'0' + value)); }

// An end-of-input trigger counts unless the same key also starts a mid-sentence help code.
bool end_trigger_on(const HelpcodeSettings& h, bool trigger, bool mid_sentence_trigger) {
    // With mid-sentence help codes and the backtick's mid-sentence flag both on, the backtick is
    // no end trigger, so one key never has two roles. Testing the bare switch is enough, because
    // each caller first checks uses_trigger_keys, which rules out shuangpin_direct_helpcode.
    return trigger && !(h.shuangpin_mid_sentence_helpcode && mid_sentence_trigger);
}

// The settings shuangpin_helpcode_direct and shuangpin_direct_helpcode are two different keys.
// Either one turns the trigger keys off.
bool uses_trigger_keys(const HelpcodeSettings& h) {
    return h.shuangpin_helpcode && !h.shuangpin_helpcode_direct && !h.shuangpin_direct_helpcode;
}

// Does not depend on shuangpin_helpcode or shuangpin_helpcode_direct, so mid-sentence keys can
// work while end-of-input triggers are off.
bool mid_sentence_active(const HelpcodeSettings& h) {
    return h.shuangpin_mid_sentence_helpcode && !h.shuangpin_direct_helpcode;
}

// The argument is the key's own flag. The text is "1" only if that flag, the mid-sentence mode and
// an effective Shuangpin schema come together.
std::u16string mid_sentence_text(bool trigger) {
    const auto s = current_settings();
    return digit(mid_sentence_active(s->helpcode) && trigger &&
                         effective_schema() == schemes::SchemeType::Shuangpin
                     ? 1
                     : 0);
}

}  // namespace

// Names are compared exactly. A refused name returns before the language state is touched.
bool switch_active_language(const std::string& name) {
    if (!trilingual_cycle()) return false;
    if (name == "chinese") {
        set_language_state(1);
    } else if (name == "japanese") {
        set_language_state(2);
    } else {
        return false;
    }
    // Must follow set_language_state: the mode depends on the effective schema, which the new
    // state may have changed.
    refresh_tsf_preedit_mode();
    return true;
}

// Reads the stored key, not effective_schema(), so it still gives "shuangpin" while Japanese is
// active.
std::string schema_name() {
    return std::string(schemes::scheme_type_name(current_settings()->input.schema));
}

// Asks the key's own check, so the accepted styles are listed in one place. The lookup result is
// used without a null test, so the key must stay in the settings schema under this name.
bool is_tsf_preedit_style(std::string_view style) {
    return find_key_spec("appearance", "tsf_preedit_style")->check.accepts(style);
}

std::u16string v_mode_state_text() {
    if (!current_settings()->utility.v_mode) return u"0";
    // The effective schema decides: a stored Quanpin with Japanese active falls to the default and
    // gives "0".
    switch (effective_schema()) {
        case schemes::SchemeType::Quanpin:
            return u"2";
        case schemes::SchemeType::Shuangpin:
        case schemes::SchemeType::Wubi:
            return u"1";
        default:
            return u"0";
    }
}

// "0" is off, "1" is on with the slash setting and "2" is on without it.
std::u16string direct_helpcode_state_text() {
    const auto s = current_settings();
    if (!s->helpcode.shuangpin_direct_helpcode ||
        effective_schema() != schemes::SchemeType::Shuangpin)
        return u"0";
    return s->helpcode.shuangpin_direct_helpcode_slash ? u"1" : u"2";
}

std::u16string helpcode_trigger_state_text() {
    const auto s = current_settings();
    const HelpcodeSettings& h = s->helpcode;
    // Backtick and upper case on, with no mid-sentence use, give 1 | 4 = 5 and the text "5". The
    // mask stays 0 outside Shuangpin.
    int mask = 0;
    if (effective_schema() == schemes::SchemeType::Shuangpin && uses_trigger_keys(h)) {
        if (end_trigger_on(h, h.shuangpin_helpcode_trigger_backtick,
                           h.shuangpin_mid_sentence_helpcode_backtick))
            mask |= 1;
        if (end_trigger_on(h, h.shuangpin_helpcode_trigger_semicolon,
                           h.shuangpin_mid_sentence_helpcode_semicolon))
            mask |= 2;
        if (end_trigger_on(h, h.shuangpin_helpcode_trigger_uppercase,
                           h.shuangpin_mid_sentence_helpcode_uppercase))
            mask |= 4;
    }
    return digit(mask);
}

std::u16string mid_sentence_semicolon_state_text() {
    return mid_sentence_text(
        current_settings()->helpcode.shuangpin_mid_sentence_helpcode_semicolon);
}

std::u16string mid_sentence_uppercase_state_text() {
    return mid_sentence_text(
        current_settings()->helpcode.shuangpin_mid_sentence_helpcode_uppercase);
}

std::u16string mid_sentence_backtick_state_text() {
    return mid_sentence_text(current_settings()->helpcode.shuangpin_mid_sentence_helpcode_backtick);
}

std::u16string enumeration_comma_state_text() {
    const auto s = current_settings();
    const bool backslash = s->input.enumeration_comma_backslash;
    const bool slash = s->input.enumeration_comma_slash;
    // Both keys on give 1 | 2 = 3, hence "3".
    return digit((backslash ? 1 : 0) | (slash ? 2 : 0));
}

std::u16string horizontal_arrow_navigation_state_text() {
    const auto s = current_settings();
    return digit(s->general.candidate_horizontal_arrow_navigation &&
                         s->appearance.candidate_window_layout == "horizontal"
                     ? 1
                     : 0);
}

std::u16string comma_period_paging_state_text() {
    return digit(current_settings()->general.paging_comma_period ? 1 : 0) + u"|" +
           platform::utf8_to_utf16(tsf_preedit_mode());
}

std::u16string punctuation_lock_state_text() {
    const std::string lock = current_settings()->input.punctuation_lock;
    // The comparison is exact, so "follow" and "Chinese" both end at "0".
    if (lock == "chinese") return u"1";
    if (lock == "english") return u"2";
    return u"0";
}

bool helpcode_uses_trigger_keys() { return uses_trigger_keys(current_settings()->helpcode); }

// Upper case has no character here and is asked for through helpcode_uppercase_trigger_active; a
// letter gives false.
bool is_helpcode_trigger_key(char16_t ch) {
    const auto s = current_settings();
    const HelpcodeSettings& h = s->helpcode;
    if (!uses_trigger_keys(h)) return false;
    if (ch == kBacktick)
        return end_trigger_on(h, h.shuangpin_helpcode_trigger_backtick,
                              h.shuangpin_mid_sentence_helpcode_backtick);
    if (ch == u';')
        return end_trigger_on(h, h.shuangpin_helpcode_trigger_semicolon,
                              h.shuangpin_mid_sentence_helpcode_semicolon);
    return false;
}

bool helpcode_uppercase_trigger_active() {
    const auto s = current_settings();
    const HelpcodeSettings& h = s->helpcode;
    return uses_trigger_keys(h) && end_trigger_on(h, h.shuangpin_helpcode_trigger_uppercase,
                                                  h.shuangpin_mid_sentence_helpcode_uppercase);
}

bool mid_sentence_helpcode_active() { return mid_sentence_active(current_settings()->helpcode); }

// For a key set for both uses this is true and is_helpcode_trigger_key is false.
bool is_mid_sentence_helpcode_key(char16_t ch) {
    const auto s = current_settings();
    const HelpcodeSettings& h = s->helpcode;
    if (!mid_sentence_active(h)) return false;
    if (ch == kBacktick) return h.shuangpin_mid_sentence_helpcode_backtick;
    if (ch == u';') return h.shuangpin_mid_sentence_helpcode_semicolon;
    return false;
}

bool mid_sentence_uppercase_helpcode_active() {
    const auto s = current_settings();
    return mid_sentence_active(s->helpcode) &&
           s->helpcode.shuangpin_mid_sentence_helpcode_uppercase;
}

// Counts the bare flags, so it can be 3 while helpcode_trigger_state_text gives "0".
int helpcode_trigger_count() {
    const auto s = current_settings();
    const HelpcodeSettings& h = s->helpcode;
    return (h.shuangpin_helpcode_trigger_semicolon ? 1 : 0) +
           (h.shuangpin_helpcode_trigger_uppercase ? 1 : 0) +
           (h.shuangpin_helpcode_trigger_backtick ? 1 : 0);
}

std::uint32_t fuzzy_pinyin_flags() {
    const auto s = current_settings();
    return s->input.fuzzy_pinyin ? s->input.fuzzy_mask : 0;
}

bool ime_mode_scope_is_global() { return current_settings()->input.ime_mode_scope == "global"; }

bool shuangpin_layout_has_semicolon_key() {
    // The result is used unchecked, which relies on find_layout giving a fallback layout for an
    // unknown name.
    return shuangpin::find_layout(current_settings()->input.shuangpin_schema)->uses_semicolon_key();
}

const FloatingToolbarButtons* floating_toolbar_buttons() {
    // Only the settings button follows its key; the others stay off whatever the file says.
    thread_local FloatingToolbarButtons buttons;
    // The record lives as long as its thread, and the next call on that thread overwrites what an
    // earlier pointer shows.
    buttons = FloatingToolbarButtons{};
    buttons.settings = current_settings()->general.floating_toolbar_settings;
    return &buttons;
}

std::vector<std::string> resolved_fallback_fonts() {
    const auto s = current_settings();
    std::vector<std::string> out;
    // The result keeps the length and order of the setting, since a name that matches no font
    // comes back unchanged.
    out.reserve(s->appearance.fallback_fonts.size());
    for (const std::string& name : s->appearance.fallback_fonts)
        out.push_back(fonts::resolve_family_name(name));
    return out;
}

const char* ai_badge_emoji(const std::string& style) {
    if (style == "robot") return "\xF0\x9F\xA4\x96";  // U+1F916
    if (style == "whale") return "\xF0\x9F\x90\xB3";  // U+1F433
    return nullptr;
}

}  // namespace config
