/*
 * Combines listed on/off shortcuts with three freely chosen hotkeys, which sit outside the key
 * list as an array whose positions match hotkey_table().
 */
#pragma once
// [keybindings]: its keys, its record and the accessors of its keys.

#include <array>
#include <string>

#include "config/sections/key_list.h"

// clang-format off
#define CONFIG_KEYBINDINGS_KEYS(KEY, T)                                                            \
    KEY(T, trilingual_cycle, flag, false, own_set, any())                                          \
    KEY(T, switch_language_shift, bool, true, set, special())                                      \
    KEY(T, switch_language_ctrl, bool, false, set, any())                                          \
    KEY(T, switch_language_ctrl_alt_space, bool, true, set, special())                             \
    KEY(T, toggle_character_set_ctrl_shift_f, bool, true, set, any())
// clang-format on

namespace config {

// The toggle hotkeys, in table order.
struct HotkeyRow {
    // The key under [keybindings] that set_hotkey() writes.
    const char* key;
    // What hotkey_conflict() returns when this row's hotkey already holds the wanted text.
    const char* label;
    const char* default_text;
    const char* camel_case_name;
};
const std::array<HotkeyRow, 3>& hotkey_table();
// Can never be a real hotkey: parse_hotkey() refuses it because it does not start with Ctrl+.
inline constexpr const char* kInvalidHotkeyText = "!invalid";

struct KeybindingSettings {
    CONFIG_KEYBINDINGS_KEYS(CONFIG_DECLARE_MEMBER, _)
    std::array<std::string, 3> hotkeys{hotkey_table()[0].default_text, hotkey_table()[1].default_text,
                                       hotkey_table()[2].default_text};

    // Covers the hotkeys array too, by exact text.
    bool operator==(const KeybindingSettings&) const = default;
};

CONFIG_KEYBINDINGS_KEYS(CONFIG_DECLARE_ACCESSOR, (keybindings, keybindings))
std::array<std::string, 3> hotkeys();

}  // namespace config
