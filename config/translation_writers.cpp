/*
 * Turns single key/value requests into writes of config.toml with matching changes to the settings
 * record. A request is checked first, and a refused one returns false before the file is touched.
 * Accepted translation keys go through write_and_apply, which gives the key writer a batch and a
 * callback for the record and the snapshot. The enabled flags of the custom and niutrans services
 * are routed into set_translation_string, so a provider switch has one path. Network keys update
 * the record without publishing a translation snapshot.
 */
#include "config/translation_writers.h"

#include <functional>
#include <string_view>

#include "app/text.h"
#include "config/config.h"
#include "config/key_writer.h"
#include "config/settings.h"
#include "config/settings_schema.h"

namespace config {

namespace {

// Writes the batch; on success applies `change` to the record and publishes the translation
// snapshot, both while the file lock is still held so a concurrent reload cannot undo them.
bool write_and_apply(const std::vector<ConfigKeyWrite>& writes,
                     const std::function<void(Settings&)>& change) {
    return write_keys(writes, [&] {
        update_settings(change);
        publish_translation_config();
    });
}

// A declared text key of the table that takes this value, written and stored.
bool set_checked_text(const char* section, const std::string& key, const std::string& value) {
    const KeySpec* spec = find_key_spec(section, key);
    const TextField* field = field_of<TextField>(spec);
    // The null test on field comes first, so spec is dereferenced only once a text field was
    // found. An undeclared key such as "secret" in tencent_tmt ends here.
    if (field == nullptr || !spec->check.accepts(value)) return false;
    return write_and_apply({{section, key, quote_toml_string(value)}},
                           [&](Settings& s) { (*field)(s) = value; });
}

}  // namespace

TranslationSettings::Custom custom_translation_settings() {
    return current_settings()->translation.custom;
}

TranslationSettings::Niutrans niutrans_settings() {
    return current_settings()->translation.niutrans;
}

bool set_translation_string(const std::string& key, const std::string& value) {
    if (key != "provider" || !is_known_translation_provider(value)) return false;
    // For "ai" all three comparisons are false, so the batch switches the three services off.
    const bool tencent = value == "tencent";
    const bool niutrans = value == "niutrans";
    const bool custom = value == "custom";
    return write_and_apply(
        {
            {"translation", "provider", quote_toml_string(value)},
            {"tencent_tmt", "enabled", app::bool_text(tencent)},
            {"niutrans", "enabled", app::bool_text(niutrans)},
            {"custom_translation", "enabled", app::bool_text(custom)},
        },
        [&](Settings& s) {
            s.translation.provider = value;
            s.translation.tencent.enabled = tencent;
            s.translation.niutrans.enabled = niutrans;
            s.translation.custom.enabled = custom;
        });
}

bool set_translation_provider_enabled(const std::string& provider, bool enabled) {
    if (enabled) return set_translation_string("provider", provider);
    // Tencent is also its own fallback: turning it off while it is selected writes it as enabled
    // again, so a provider stays selected.
    if (current_settings()->translation.provider == provider)
        return set_translation_string("provider", "tencent");
    return true;
}

bool set_tencent_tmt_string(const std::string& key, const std::string& value) {
    return set_checked_text("tencent_tmt", key, value);
}

bool set_custom_translation_string(const std::string& key, const std::string& value) {
    return set_checked_text("custom_translation", key, value);
}

bool set_custom_translation_bool(const std::string& key, bool value) {
    return key == "enabled" && set_translation_provider_enabled("custom", value);
}

bool set_niutrans_string(const std::string& key, const std::string& value) {
    return set_checked_text("niutrans", key, value);
}

bool set_niutrans_bool(const std::string& key, bool value) {
    return key == "enabled" && set_translation_provider_enabled("niutrans", value);
}

bool set_network_string(const std::string& key, const std::string& value) {
    std::string stored;
    // The member pointer lets both keys share the single write below.
    std::string NetworkConfig::*member = nullptr;
    if (key == "proxy_mode") {
        // There is no null test on the spec, so the schema has to keep declaring
        // network.proxy_mode.
        if (!find_key_spec("network", key)->check.accepts(value)) return false;
        stored = value;
        member = &NetworkConfig::proxy_mode;
    } else if (key == "proxy_server") {
        // Blank input leaves stored empty and clears the server. It is told apart before
        // normalizing, because an empty result from normalize_proxy_server means refusal.
        if (value.find_first_not_of(" \t") != std::string::npos) {
            stored = normalize_proxy_server(value);
            if (stored.empty()) return false;
        }
        member = &NetworkConfig::proxy_server;
    } else {
        return false;
    }
    return write_keys({{"network", key, quote_toml_string(stored)}},
                      [&] { update_settings([&](Settings& s) { s.network.*member = stored; }); });
}

}  // namespace config
