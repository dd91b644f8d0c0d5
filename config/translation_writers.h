#pragma once
// Writers of the translation tables and [network]. Each validates the key and value exactly,
// writes config.toml through the key writer, and only then changes the record (and, for the
// translation tables, publishes a new translation snapshot). False: nothing written, nothing
// changed. The server itself takes in changes by reloading; these serve the settings tools.

#include <string>

#include "config/translation_settings.h"

namespace config {

// [custom_translation] and [niutrans] of the current record.
TranslationSettings::Custom custom_translation_settings();
TranslationSettings::Niutrans niutrans_settings();

// Key provider: "tencent", "niutrans", "custom" or "ai". Writes the provider and the three
// enabled flags in one batch, so they always agree.
bool set_translation_string(const std::string& key, const std::string& value);
// Enabling selects the provider; disabling the selected one falls back to "tencent"; disabling
// another one writes nothing and succeeds.
bool set_translation_provider_enabled(const std::string& provider, bool enabled);
// secret_id, secret_key, region: any text; target_language: en fr ja es ru de ko th vi it.
bool set_tencent_tmt_string(const std::string& key, const std::string& value);
// endpoint, api_key.
bool set_custom_translation_string(const std::string& key, const std::string& value);
// enabled only.
bool set_custom_translation_bool(const std::string& key, bool value);
// app_id, apikey.
bool set_niutrans_string(const std::string& key, const std::string& value);
// enabled only.
bool set_niutrans_bool(const std::string& key, bool value);
// proxy_mode: "system", "none", "custom". proxy_server: blank clears it, otherwise it must have
// a normal form (normalize_proxy_server), which is what gets stored.
bool set_network_string(const std::string& key, const std::string& value);

}  // namespace config
