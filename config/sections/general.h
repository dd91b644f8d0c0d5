/*
 * Holds the general settings of the input method, among them the floating toolbar, the caret
 * indicator, mixed candidates, paging keys and diagnostics. The key list is expanded once into the
 * members of a plain record and once into accessor declarations, so a key added to the list gets
 * both without further edits here. The checks in the list are not applied by the record; the
 * loader and the setters consult them. The setters of paging_brackets and paging_minus_equal also
 * write word_to_character in [input], because the same keys can serve both.
 */
#pragma once
// [general]: its keys, its record and the accessors of its keys.

#include <string>

#include "config/sections/key_list.h"

// clang-format off
#define CONFIG_GENERAL_KEYS(KEY, T)                                                                \
    KEY(T, floating_toolbar, bool, true, set, any())                                               \
    KEY(T, caret_state_indicator, bool, false, set, any())                                         \
    KEY(T, caret_state_indicator_on_focus, bool, false, set, any())                                \
    KEY(T, caret_state_indicator_position, text, "top-left", set,                                  \
        one_of("top-left", "top", "top-right", "bottom-left", "bottom", "bottom-right"))           \
    KEY(T, diagnostic_log, flag, false, set, special())                                            \
    KEY(T, tsf_diagnostic_log, flag, false, set, any())                                            \
    KEY(T, floating_toolbar_fullwidth, bool, true, none, any())                                    \
    KEY(T, floating_toolbar_punctuation, bool, true, none, any())                                  \
    KEY(T, floating_toolbar_character_set, bool, true, none, any())                                \
    KEY(T, floating_toolbar_emoji, bool, true, none, any())                                        \
    KEY(T, floating_toolbar_screen_keyboard, bool, false, none, any())                             \
    KEY(T, floating_toolbar_settings, bool, true, none, any())                                     \
    KEY(T, floating_toolbar_scale, double, 1.0, own_set, range(0.75, 1.5))                         \
    KEY(T, floating_toolbar_font_size, int, 24, set, range(16, 28))                                \
    KEY(T, floating_toolbar_auto_hide, bool, false, set, any())                                    \
    KEY(T, floating_toolbar_auto_hide_delay, int, 5, set, range(1, 60))                            \
    KEY(T, floating_toolbar_shadow, bool, true, set, any())                                        \
    KEY(T, cn_en_mixed_input, bool, false, set, any())                                             \
    KEY(T, candidate_translations, bool, false, set, kept(any()))                                  \
    KEY(T, candidate_translation_show_pos, flag, true, set, any())                                 \
    KEY(T, candidate_translation_single_sense, flag, false, set, any())                            \
    KEY(T, cn_en_mixed_input_min_chars, int, 2, set, range(1, 8))                                  \
    KEY(T, cn_en_mixed_input_first_page_count, int, 1, set, range(1, 3))                           \
    KEY(T, cloud_candidates, bool, true, set, any())                                               \
    KEY(T, emoji_mixed_input, bool, false, set, kept(any()))                                       \
    KEY(T, kaomoji_mixed_input, bool, false, set, any())                                           \
    KEY(T, symbol_mixed_input, bool, false, set, any())                                            \
    KEY(T, paging_minus_equal, bool, true, own_set, special())                                     \
    KEY(T, paging_comma_period, bool, false, set, special())                                       \
    KEY(T, paging_brackets, bool, false, own_set, any())                                           \
    KEY(T, paging_tab, bool, false, set, special())                                                \
    KEY(T, paging_page_up_down, bool, true, set, any())                                            \
    KEY(T, paging_mouse_wheel, bool, false, set, any())                                            \
    KEY(T, candidate_arrow_navigation, bool, true, set, any())                                     \
    KEY(T, candidate_horizontal_arrow_navigation, bool, false, set, any())
// clang-format on

namespace config {

// The record checks nothing: a member assigned directly takes any value of its type, for example a
// floating_toolbar_font_size of 40 although the list allows 16 to 28.
struct GeneralSettings {
    // The macro ignores its first argument, hence the bare underscore. Each entry becomes a member
    // with its initialiser, as in int floating_toolbar_font_size = 24; flag entries become
    // ordinary bool members, and their atomic mirror lives outside the record.
    CONFIG_GENERAL_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const GeneralSettings&) const = default;
};

// Entries with api none expand to nothing here: the six toolbar button switches, fullwidth to
// settings, have no accessor and are set by name through set_floating_toolbar_button().
CONFIG_GENERAL_KEYS(CONFIG_DECLARE_ACCESSOR, (general, general))

}  // namespace config
