#pragma once
// [language_bar]: its keys, its record and the accessors of its keys.

#include <string>

#include "config/sections/key_list.h"

// clang-format off
#define CONFIG_LANGUAGE_BAR_KEYS(KEY, T)                                                           \
    KEY(T, enabled, bool, true, set, any(), language_bar_enabled)                                  \
    KEY(T, show_ime_mode, bool, true, set, any())                                                  \
    KEY(T, show_double_single_byte, bool, true, set, any())                                        \
    KEY(T, show_punctuation, bool, true, set, any())
// clang-format on

namespace config {

struct LanguageBarSettings {
    CONFIG_LANGUAGE_BAR_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const LanguageBarSettings&) const = default;
};

CONFIG_LANGUAGE_BAR_KEYS(CONFIG_DECLARE_ACCESSOR, (language_bar, language_bar))

}  // namespace config
