#pragma once
// The settings record: one member per key of config.toml, grouped by table. The members come
// from the key lists of settings_keys.h; a default-constructed record is what an empty
// config.toml loads as, apart from values that follow other keys (noted below).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/ai_assistant_config.h"
#include "config/settings_keys.h"
#include "config/translation_settings.h"
#include "config/voice_input_config.h"
#include "catalogues/collocation_defaults.h"
#include "catalogues/scheme_type.h"

namespace config {

inline constexpr std::size_t kMaxFallbackFonts = 32;

struct GeneralSettings {
    CONFIG_GENERAL_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const GeneralSettings&) const = default;
};

// The toggle hotkeys, in table order.
struct HotkeyRow {
    const char* key;
    const char* label;
    const char* default_text;
    const char* camel_case_name;
};
const std::array<HotkeyRow, 3>& hotkey_table();
inline constexpr const char* kInvalidHotkeyText = "!invalid";

struct KeybindingSettings {
    CONFIG_KEYBINDINGS_KEYS(CONFIG_DECLARE_MEMBER, _)
    std::array<std::string, 3> hotkeys{hotkey_table()[0].default_text, hotkey_table()[1].default_text,
                                       hotkey_table()[2].default_text};

    bool operator==(const KeybindingSettings&) const = default;
};

struct LanguageBarSettings {
    CONFIG_LANGUAGE_BAR_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const LanguageBarSettings&) const = default;
};

// The fuzzy pair keys, bit 0 first.
const std::array<const char*, 11>& fuzzy_pair_keys();

struct InputSettings {
    CONFIG_INPUT_KEYS(CONFIG_DECLARE_MEMBER, _)
    std::uint32_t fuzzy_mask = 0;

    bool operator==(const InputSettings&) const = default;
};

struct QuanpinSettings {
    CONFIG_QUANPIN_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const QuanpinSettings&) const = default;
};

struct HelpcodeSettings {
    CONFIG_HELPCODE_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const HelpcodeSettings&) const = default;
};

struct FrequencyAdjustmentSettings {
    CONFIG_FREQUENCY_ADJUSTMENT_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const FrequencyAdjustmentSettings&) const = default;
};

struct AppearanceSettings {
    CONFIG_APPEARANCE_KEYS(CONFIG_DECLARE_MEMBER, _)
    std::vector<std::string> fallback_fonts{font, default_font};  // follows them

    bool operator==(const AppearanceSettings&) const = default;
};

struct UtilitySettings {
    CONFIG_UTILITY_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const UtilitySettings&) const = default;
};

struct AssociationSettings {
    CONFIG_ASSOCIATION_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const AssociationSettings&) const = default;
};

struct StatisticsSettings {
    CONFIG_STATISTICS_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const StatisticsSettings&) const = default;
};

struct Settings {
    GeneralSettings general;
    KeybindingSettings keybindings;
    LanguageBarSettings language_bar;
    InputSettings input;
    QuanpinSettings quanpin;
    HelpcodeSettings helpcode;
    FrequencyAdjustmentSettings frequency_adjustment;
    AppearanceSettings appearance;
    UtilitySettings utility;
    AssociationSettings association;
    StatisticsSettings statistics;
    VoiceInputConfig voice_input;
    AiAssistantConfig ai_assistant;
    TranslationSettings translation;
    NetworkConfig network;

    bool operator==(const Settings&) const = default;
};

}  // namespace config
