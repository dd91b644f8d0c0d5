/*
 * Holds the appearance keys in one macro list, where each row gives a key's name, type, default,
 * access marker and rule for its values. The list is expanded twice here with different KEY
 * macros, once into the members of the record and once into accessor declarations. A key added to
 * the list thus reaches both without further edits. The list of fallback fonts stands outside the
 * macro, so its member and its accessor are written by hand.
 */
#pragma once
// [appearance]: its keys, its record and the accessors of its keys.

#include <cstddef>
#include <string>
#include <vector>

#include "config/sections/key_list.h"

// clang-format off
#define CONFIG_APPEARANCE_KEYS(KEY, T)                                                             \
    KEY(T, page_size, int, 9, set, range(3, 9))                                                    \
    KEY(T, font, text, "Noto Sans SC", own_set, not_empty())                                       \
    KEY(T, english_font, text, "Segoe UI", own_set, not_empty())                                   \
    KEY(T, default_font, text, "Microsoft YaHei", own_set, not_empty())                            \
    KEY(T, font_size, int, 16, set, range(12, 32))                                                 \
    KEY(T, candidate_window_preedit_font_size, int, 16, set, special(range(12, 32)))               \
    KEY(T, cand_text_color, text, "auto", own_set, not_empty())                                    \
    KEY(T, candidate_window_layout, text, "vertical", set, kept(one_of("vertical", "horizontal"))) \
    KEY(T, candidate_window_follow_cursor, bool, true, set, any())                                 \
    KEY(T, candidate_window_fit_content, bool, false, set, any())                                  \
    KEY(T, candidate_window_single_line, bool, false, set, any())                                  \
    KEY(T, candidate_skin, text, "fluent", own_set, kept(special()))                               \
    KEY(T, candidate_window_preedit_style, text, "pinyin", set, one_of("pinyin", "empty"))         \
    KEY(T, candidate_window_preedit_shuangpin_quanpin, bool, false, set, any())                    \
    KEY(T, candidate_fixed_badge, bool, true, set, any())                                          \
    KEY(T, candidate_fixed_badge_style, text, "paperclip", set,                                    \
        one_of("paperclip", "pushpin", "dot"))                                                     \
    KEY(T, candidate_ai_badge_style, text, "robot", set, one_of("robot", "whale"))                 \
    KEY(T, settings_window_linger, text, "off", set,                                               \
        one_of("off", "1m", "5m", "10m", "30m", "60m", "forever"))                                 \
    KEY(T, settings_launch_animation, bool, true, set, any())                                      \
    KEY(T, theme_mode, text, "system", own_set,                                                    \
        special(one_of("light", "dark", "system", "auto")))                                        \
    KEY(T, theme_settings, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                     \
    KEY(T, theme_cand, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                         \
    KEY(T, theme_ftb, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                          \
    KEY(T, theme_menu, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                         \
    KEY(T, theme_emoji, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                        \
    KEY(T, theme_screen_keyboard, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))              \
    KEY(T, theme_handwriting, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                  \
    KEY(T, theme_voice, text, "follow", set, one_of(CONFIG_SURFACE_THEMES))                        \
    KEY(T, tsf_preedit_style, text, "raw", own_set, special(one_of("raw", "pinyin", "empty")))     \
    KEY(T, tsf_preedit_shuangpin_quanpin, bool, false, own_set, any())
// clang-format on

namespace config {

// The record below doesn't enforce this limit, as its font list is a plain vector; code that fills
// the list has to apply it.
inline constexpr std::size_t kMaxFallbackFonts = 32;

// The fallback list must stay below the macro members, because its initialiser reads font and
// default_font, which have to be built first. A default record starts with "Noto Sans SC" and
// "Microsoft YaHei". This happens only at construction, so a later change of either font leaves
// the list as it was.
struct AppearanceSettings {
    // The second argument is handed to KEY as T in each row; a member needs no such tag, so a
    // placeholder fills it.
    CONFIG_APPEARANCE_KEYS(CONFIG_DECLARE_MEMBER, _)
    std::vector<std::string> fallback_fonts{font, default_font};  // follows them

    // Compares the members in order, the fallback fonts included, so a new key takes part without
    // a change here.
    bool operator==(const AppearanceSettings&) const = default;
};

// The inner parentheses keep the pair together as one macro argument; without them the comma would
// split it and the list would get three arguments instead of two.
CONFIG_APPEARANCE_KEYS(CONFIG_DECLARE_ACCESSOR, (appearance, appearance))
std::vector<std::string> fallback_fonts();

}  // namespace config
