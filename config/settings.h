#pragma once
// The settings record: one member per key of config.toml, grouped by table. Each table's record
// is declared with its keys in its own header; a default-constructed record is what an empty
// config.toml loads as, apart from values that follow other keys (noted there).

#include "config/settings_keys.h"

namespace config {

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
