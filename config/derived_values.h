#pragma once
// Values computed from several settings keys (or from a key and the language state): the
// trilingual language switch, the short state texts sent to the text-services client, the
// help-code trigger tests of the session, and a few small derived flags.
// Everything is computed from the current settings on each call.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// Only with [keybindings] trilingual_cycle on, and only "chinese" or "japanese".
bool switch_active_language(const std::string& name);
// The stored [input] schema: "quanpin", "wubi" or "shuangpin".
std::string schema_name();
// "raw", "pinyin" or "empty".
bool is_tsf_preedit_style(std::string_view style);

// ---- state texts for the client ----

std::u16string v_mode_state_text();
std::u16string direct_helpcode_state_text();
// One digit, a 3-bit mask: 1 backtick, 2 semicolon, 4 upper case.
std::u16string helpcode_trigger_state_text();
std::u16string mid_sentence_semicolon_state_text();
std::u16string mid_sentence_uppercase_state_text();
std::u16string mid_sentence_backtick_state_text();
std::u16string enumeration_comma_state_text();
std::u16string horizontal_arrow_navigation_state_text();
// "<0|1>|<tsf preedit mode>", e.g. "0|raw".
std::u16string comma_period_paging_state_text();
std::u16string punctuation_lock_state_text();

// ---- help-code triggers (independent of the effective schema) ----

bool helpcode_uses_trigger_keys();
bool is_helpcode_trigger_key(char16_t ch);
bool helpcode_uppercase_trigger_active();
bool mid_sentence_helpcode_active();
bool is_mid_sentence_helpcode_key(char16_t ch);
bool mid_sentence_uppercase_helpcode_active();
int helpcode_trigger_count();

// ---- other values ----

// The fuzzy pair mask when [input] fuzzy_pinyin is on, else 0.
std::uint32_t fuzzy_pinyin_flags();
bool ime_mode_scope_is_global();
bool shuangpin_layout_has_semicolon_key();

struct FloatingToolbarButtons {
    bool fullwidth = false;
    bool punctuation = false;
    bool character_set = false;
    bool emoji = false;
    bool screen_keyboard = false;
    bool settings = false;
};
// The calling thread's record, rewritten on every call; only the settings button follows its key.
const FloatingToolbarButtons* floating_toolbar_buttons();

// ---- [appearance] ----

// [appearance] fallback_fonts, each resolved to an installed family name (empty entries kept).
std::vector<std::string> resolved_fallback_fonts();
// The mark of AI candidates for a candidate_ai_badge_style: UTF-8 of U+1F916 for "robot",
// U+1F433 for "whale", nullptr for anything else.
const char* ai_badge_emoji(const std::string& style);

}  // namespace config
