/*
 * Turns a settings record into name and JSON text pairs by walking the key table. Each row's field
 * variant selects how its value is read, and after a section's last row come the keys that the
 * code reads directly from the record, such as hotkeys, fuzzy pairs and per-provider entries.
 * Looking up a single key runs the same walk, so both entry points mask credentials alike.
 */
#include "config/settings_dump.h"

#include <nlohmann/json.hpp>

#include "config/settings_schema.h"
#include "config/voice_providers.h"

namespace config {

namespace {

std::string to_text(const nlohmann::json& value) {
    // Indent -1 keeps the text on one line; the replace handler substitutes invalid UTF-8, where
    // the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An unset credential becomes a quoted empty string, so a reader can tell unset from set without
// seeing the value.
std::string credential_text(const std::string& value) {
    return to_text(value.empty() ? std::string() : std::string("***"));
}

std::string field_text(const KeySpec& spec, const Settings& settings) {
    // Fields are only read here; the table's accessors take a mutable record.
    Settings& s = const_cast<Settings&>(settings);
    if (const auto* scheme = std::get_if<SchemeField>(&spec.field))
        return to_text(schemes::scheme_type_name((*scheme)(s)));
    if (const auto* text = std::get_if<TextField>(&spec.field)) {
        const std::string& value = (*text)(s);
        return spec.secret ? credential_text(value) : to_text(value);
    }
    if (const auto* flag = std::get_if<BoolField>(&spec.field)) return to_text((*flag)(s));
    if (const auto* number = std::get_if<IntField>(&spec.field)) return to_text((*number)(s));
    // The last alternative is assumed: std::get throws std::bad_variant_access if the field holds
    // any type not tested above.
    return to_text(std::get<DoubleField>(spec.field)(s));
}

void add(std::vector<SettingValue>& out, std::string_view section, std::string_view key, std::string value) {
    out.push_back({std::string(section) + "." + std::string(key), std::move(value)});
}

void add_extras(std::vector<SettingValue>& out, const Settings& s, std::string_view section) {
    if (section == "keybindings") {
        const auto& rows = hotkey_table();
        // Hotkeys are matched by position, so the record's array must keep the order of
        // hotkey_table().
        for (std::size_t i = 0; i < rows.size(); ++i) add(out, section, rows[i].key, to_text(s.keybindings.hotkeys[i]));
    } else if (section == "appearance") {
        add(out, section, "fallback_fonts", to_text(s.appearance.fallback_fonts));
    } else if (section == "input") {
        const auto& keys = fuzzy_pair_keys();
        // Bit n of the mask belongs to keys[n]: a mask of 5 gives true for keys 0 and 2 and false
        // for key 1.
        for (std::size_t bit = 0; bit < keys.size(); ++bit)
            add(out, section, keys[bit], to_text(((s.input.fuzzy_mask >> bit) & 1U) != 0));
    } else if (section == "voice_input") {
        // Providers for which no key name is returned are left out.
        for (const auto& [id, token] : s.voice_input.asr_tokens)
            if (std::string key = voice::asr_token_key(id); !key.empty()) add(out, section, key, credential_text(token));
        for (const auto& [id, token] : s.voice_input.polish_tokens)
            if (std::string key = voice::polish_token_key(id); !key.empty())
                add(out, section, key, credential_text(token));
    } else if (section == "ai_assistant") {
        for (const auto& [id, token] : s.ai_assistant.token_by_provider) add(out, section, "token_" + id, credential_text(token));
        for (const auto& [id, endpoint] : s.ai_assistant.endpoint_by_provider)
            add(out, section, "endpoint_" + id, to_text(endpoint));
        for (const auto& [id, model] : s.ai_assistant.model_by_provider) add(out, section, "model_" + id, to_text(model));
    }
}

}  // namespace

std::vector<SettingValue> describe_settings(const Settings& settings) {
    std::vector<SettingValue> out;
    const auto& table = key_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        add(out, table[i].section, table[i].key, field_text(table[i], settings));
        // Compares neighbouring rows only, so a section's rows must be contiguous; a split section
        // would get its extras twice.
        const bool last_of_section = i + 1 == table.size() || table[i + 1].section != table[i].section;
        if (last_of_section) add_extras(out, settings, table[i].section);
    }
    return out;
}

std::optional<std::string> describe_setting(const Settings& settings, std::string_view name) {
    // Builds the full list per call; the match can be moved out because that list is a temporary.
    for (SettingValue& value : describe_settings(settings))
        if (value.name == name) return std::move(value.value);
    return std::nullopt;
}

}  // namespace config
