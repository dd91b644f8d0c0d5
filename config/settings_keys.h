#pragma once
// Every key of config.toml, for the code that needs all of them: the loader, the dump, the key
// table and the setters. Each table's list lives beside its record (the format in
// sections/key_list.h); code that reads one table includes that table's header instead.

#include "config/ai_assistant_config.h"
#include "config/sections/appearance.h"
#include "config/sections/association.h"
#include "config/sections/frequency_adjustment.h"
#include "config/sections/general.h"
#include "config/sections/helpcode.h"
#include "config/sections/input.h"
#include "config/sections/key_list.h"
#include "config/sections/keybindings.h"
#include "config/sections/language_bar.h"
#include "config/sections/quanpin.h"
#include "config/sections/statistics.h"
#include "config/sections/utility.h"
#include "config/translation_settings.h"
#include "config/voice_input_config.h"

// clang-format off
// Every key, table after table.
#define CONFIG_FOR_EACH_KEY(KEY)                                                                   \
    CONFIG_GENERAL_KEYS(KEY, (general, general))                                                   \
    CONFIG_KEYBINDINGS_KEYS(KEY, (keybindings, keybindings))                                       \
    CONFIG_LANGUAGE_BAR_KEYS(KEY, (language_bar, language_bar))                                    \
    CONFIG_INPUT_KEYS(KEY, (input, input))                                                         \
    CONFIG_QUANPIN_KEYS(KEY, (quanpin, quanpin))                                                   \
    CONFIG_HELPCODE_KEYS(KEY, (helpcode, helpcode))                                                \
    CONFIG_FREQUENCY_ADJUSTMENT_KEYS(KEY, (frequency_adjustment, frequency_adjustment))            \
    CONFIG_APPEARANCE_KEYS(KEY, (appearance, appearance))                                          \
    CONFIG_UTILITY_KEYS(KEY, (utility, utility))                                                   \
    CONFIG_ASSOCIATION_KEYS(KEY, (association, association))                                       \
    CONFIG_STATISTICS_KEYS(KEY, (statistics, statistics))                                          \
    CONFIG_VOICE_INPUT_KEYS(KEY, (voice_input, voice_input))                                       \
    CONFIG_AI_ASSISTANT_KEYS(KEY, (ai_assistant, ai_assistant))                                    \
    CONFIG_TENCENT_TMT_KEYS(KEY, (tencent_tmt, translation.tencent))                               \
    CONFIG_CUSTOM_TRANSLATION_KEYS(KEY, (custom_translation, translation.custom))                  \
    CONFIG_NIUTRANS_KEYS(KEY, (niutrans, translation.niutrans))                                    \
    CONFIG_TRANSLATION_KEYS(KEY, (translation, translation))                                       \
    CONFIG_NETWORK_KEYS(KEY, (network, network))
// clang-format on
