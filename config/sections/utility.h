/*
 * Holds the switches for the utility input modes and extra candidates, such as quick phrases,
 * dates, emoji and clipboard history. Every key is a plain bool with an accessor, and one list
 * produces both the members and the accessor declarations. Only clipboard_history has a
 * hand-written setter, because changing it also starts or stops the clipboard listener and may
 * clear the saved history.
 */
#pragma once
// [utility]: its keys, its record and the accessors of its keys.

#include <string>

#include "config/sections/key_list.h"

// clang-format off
#define CONFIG_UTILITY_KEYS(KEY, T)                                                                \
    KEY(T, radical_mode, bool, true, set, special())                                               \
    KEY(T, quick_phrase, bool, true, set, any())                                                   \
    KEY(T, quick_phrase_candidates, bool, false, set, any())                                       \
    KEY(T, quick_phrase_frequency, bool, true, set, any())                                         \
    KEY(T, mixed_candidates, bool, true, set, any())                                               \
    KEY(T, date_time_candidates, bool, false, set, any())                                          \
    KEY(T, date_time_menu, bool, true, set, any())                                                 \
    KEY(T, date_time_mode, bool, true, set, any())                                                 \
    KEY(T, emoji_mode, bool, false, set, kept(any()))                                              \
    KEY(T, kaomoji_mode, bool, false, set, kept(any()))                                            \
    KEY(T, symbol_mode, bool, true, set, any())                                                    \
    KEY(T, jianpin_mode, bool, true, set, any())                                                   \
    KEY(T, y_mode, bool, true, set, any())                                                         \
    KEY(T, r_mode, bool, true, set, any())                                                         \
    KEY(T, v_mode, bool, true, set, any())                                                         \
    KEY(T, clipboard_history, bool, false, own_set, special())
// clang-format on

namespace config {

// A default-constructed record has quick_phrase_candidates, date_time_candidates, emoji_mode,
// kaomoji_mode and clipboard_history off and the rest on.
struct UtilitySettings {
    CONFIG_UTILITY_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const UtilitySettings&) const = default;
};

// No entry is a flag, so none of these keys has an atomic mirror for polling threads.
CONFIG_UTILITY_KEYS(CONFIG_DECLARE_ACCESSOR, (utility, utility))

}  // namespace config
