#pragma once
// One setter per settings key the server may change. A setter checks the value exactly
// (case-sensitive texts, inclusive ranges), writes config.toml through the key writer and only
// when that succeeded puts the value into the settings record, then runs its follow-up steps.
// It returns whether the record now holds the value; it logs nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_keys.h"

namespace config {

// ---- the setters that settings_keys.h generates (api "set") ----

// Switches take either value; numbers and texts exactly what the key's check allows.
#define CONFIG_DECLARE_SETTER(T, key, type, default_, api, check, ...)                          \
    CONFIG_IF_GENERATED_SETTER(api, bool CONFIG_PASTE(set_, CONFIG_ACCESSOR(key, __VA_ARGS__))( \
                                        CONFIG_PARAMETER(type) value);)
CONFIG_FOR_EACH_KEY(CONFIG_DECLARE_SETTER)
#undef CONFIG_DECLARE_SETTER

// The setters below are written by hand. Where a key's declaration lists texts or a range, the
// setter takes exactly those too.

// ---- [appearance] ----

bool set_font(const std::string& name);          // 1 to 64 bytes
bool set_default_font(const std::string& name);  // 1 to 64 bytes
bool set_english_font(const std::string& name);  // 1 to 64 bytes
// At most 32 entries, each 1 to 256 bytes without control bytes; repeats are dropped.
bool set_fallback_fonts(const std::vector<std::string>& fonts);
bool set_candidate_skin(const std::string& id);
// "auto", or "#" and six hex digits; empty is taken as "auto".
bool set_cand_text_color(const std::string& color);
bool set_tsf_preedit_style(const std::string& style);
bool set_tsf_preedit_shuangpin_quanpin(bool on);

// ---- [association], [statistics], [frequency_adjustment], [utility] ----

bool set_statistics_retention(const std::string& retention);  // "30d" ... "forever"
bool set_frequency_adjustment_text(const std::string& name,
                                   const std::string& value);  // name "mode"
bool set_frequency_adjustment_number(const std::string& name,
                                     int value);  // trigger_count, linear_step
// Turning the history off also clears the saved history; the listener follows the switch.
bool set_clipboard_history(bool on);

// ---- [general] ----

// Within the declared range, snapped to 0.75, 1.0, 1.25 or 1.5; NaN snaps to 1.0.
bool set_floating_toolbar_scale(double scale);
double snap_toolbar_scale(double scale);
std::string format_toolbar_scale(double snapped);
// name: fullwidth, punctuation, character_set, emoji, screen_keyboard, settings.
bool set_floating_toolbar_button(const std::string& name, bool on);
const std::vector<std::string_view>& floating_toolbar_button_names();
// Paging keys give way to the word-to-character keys of the same name.
bool set_paging_brackets(bool on);
bool set_paging_minus_equal(bool on);

// ---- [input] ----

bool set_character_set(const std::string& value);
bool set_input_mode(const std::string& mode);
bool set_schema(const std::string& schema);  // a scheme type's name
// A built-in layout, or "custom/<name>" whose file loads.
bool set_shuangpin_schema(const std::string& name);
// At least one of the two stays on.
bool set_enumeration_comma_backslash(bool on);
bool set_enumeration_comma_slash(bool on);
// The first switch-on also turns every fuzzy pair on.
bool set_fuzzy_pinyin(bool on);
bool set_fuzzy_pair(const std::string& key, bool on);
bool set_word_to_character_and_keys(bool on,
                                    const std::string& keys);  // keys: "brackets", "minus_equal"
bool set_word_to_character(bool on);
bool set_word_to_character_keys(const std::string& keys);

// ---- [keybindings] ----

bool set_trilingual_cycle(bool on);
struct ParsedHotkey {
    int modifiers = 0;      // 2 Ctrl, 3 Ctrl+Shift, 0 none
    std::uint32_t key = 0;  // virtual-key code, 0 none
};
// "" (no hotkey) or "Ctrl+" ["Shift+"] key name.
bool parse_hotkey(std::string_view text, ParsedHotkey& out);
// "KeyA"-"KeyZ", "Digit0"-"Digit9", "F1"-"F12" and the named keys; 0 for anything else.
std::uint32_t parse_key_name(std::string_view name);
// The named keys ("Space", "Semicolon", ...), in table order.
std::vector<std::string_view> named_key_names();
// Why text may not become toggle hotkey `index`; empty when it may.
std::string_view hotkey_conflict(std::size_t index, std::string_view text,
                                 const std::array<std::string, 3>& current);
bool set_hotkey(std::size_t index, const std::string& text);

// ---- [helpcode] ----

bool set_quanpin_helpcode_schema(const std::string& name);
bool set_shuangpin_helpcode_schema(const std::string& name);
// Direct and mid-sentence help codes exclude each other.
bool set_shuangpin_direct_helpcode(bool on);
bool set_shuangpin_mid_sentence_helpcode(bool on);
// At least one of the two variants stays on.
bool set_shuangpin_direct_helpcode_slash(bool on);
bool set_shuangpin_direct_helpcode_uppercase(bool on);
// trigger '`', ';' or anything else for upper case; end_of_input picks the switch.
bool set_helpcode_trigger(char trigger, bool end_of_input, bool on);
bool set_shuangpin_helpcode_trigger_backtick(bool on);
bool set_shuangpin_helpcode_trigger_semicolon(bool on);
bool set_shuangpin_helpcode_trigger_uppercase(bool on);
bool set_shuangpin_mid_sentence_helpcode_backtick(bool on);
bool set_shuangpin_mid_sentence_helpcode_semicolon(bool on);
bool set_shuangpin_mid_sentence_helpcode_uppercase(bool on);

// ---- helpers ----

bool is_valid_text_color(const std::string& color);
std::string custom_helpcode_folder_utf8();
struct CustomHelpcodeSchema {
    std::string id;       // "custom/<stem>"
    std::string name;     // name, else name_en, else the stem
    std::string name_en;  // name_en, else name, else the stem
};
std::vector<CustomHelpcodeSchema> custom_helpcode_schemas();
// Throws std::system_error when the path is not valid UTF-8.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace config
