#include "config/ai_writers.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/text.h"
#include "config/config.h"
#include "config/key_writer.h"
#include "config/settings.h"
#include "config/settings_reader.h"
#include "config/settings_schema.h"
#include "config/voice_providers.h"
#include "platform/ascii.h"

namespace config {

namespace {

constexpr const char* kSection = "ai_assistant";

const AiAssistantConfig& builtin_defaults() {
    static const AiAssistantConfig defaults;
    return defaults;
}

std::string map_value(const std::map<std::string, std::string>& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

const AiProviderEntry* find_entry(const std::vector<AiProviderEntry>& catalogue,
                                  const std::string& id) {
    const auto it =
        std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& e) { return e.id == id; });
    return it == catalogue.end() ? nullptr : &*it;
}

using AiChange = std::function<void(AiAssistantConfig&)>;
using Batch = std::optional<std::vector<ConfigKeyWrite>>;

void change_ai(const AiChange& change) {
    update_settings([&](Settings& s) { change(s.ai_assistant); });
}

// Writes the batch and, while the file lock is still held, applies the change to the record.
bool write_and_apply(const std::vector<ConfigKeyWrite>& writes, const AiChange& change) {
    return write_keys(writes, [&] { change_ai(change); });
}

// For keys tied to other keys: the batch is computed from [ai_assistant] as config.toml holds it
// under the lock (with the catalogue in force), never from the record, which may be older than
// the file. `build` may refuse with nullopt.
bool write_coupled_and_apply(const std::function<Batch(const AiAssistantConfig& in_file)>& build,
                             const AiChange& change) {
    return write_keys_from_settings(
        [&](const Settings& in_file) { return build(in_file.ai_assistant); },
        [&] { change_ai(change); });
}

ConfigKeyWrite text_write(const std::string& key, const std::string& value) {
    return {kSection, key, quote_toml_string(value)};
}

// The per-provider copy of a value. A catalogue id that cannot form a bare key gets none, rather
// than making the whole batch fail and leaving that provider impossible to leave or edit.
void add_provider_write(std::vector<ConfigKeyWrite>& writes, const std::string& key,
                        const std::string& value) {
    if (is_bare_key(key)) writes.push_back(text_write(key, value));
}

void select_prompt_in_force(AiAssistantConfig& ai) {
    if (ai.prompt_id == "custom_2") {
        ai.prompt = ai.prompt_custom_2;
    } else if (ai.prompt_id == "custom_3") {
        ai.prompt = ai.prompt_custom_3;
    } else {
        ai.prompt = ai.prompt_custom_1;
    }
}

bool save_catalogue_file(const std::vector<AiProviderEntry>& catalogue) {
    if (!ai_providers::save_catalogue(catalogue, ai_providers::catalogue_path(data_paths()))) return false;
    remember_ai_providers_file_state();
    return true;
}

bool switch_provider(const std::string& value) {
    const std::string id = platform::ascii_lowercase_copy(value);
    std::string token;
    std::string endpoint;
    std::string model;
    return write_coupled_and_apply(
        [&](const AiAssistantConfig& ai) -> Batch {
            const AiProviderEntry* entry = find_entry(ai.catalogue, id);
            const bool builtin = ai_providers::is_known_provider(id);
            if (!builtin && entry == nullptr) return std::nullopt;

            const std::string& old = ai.provider;
            token = map_value(ai.token_by_provider, id);
            endpoint = map_value(ai.endpoint_by_provider, id);
            if (endpoint.empty()) endpoint = default_ai_value("endpoint", id);
            model = map_value(ai.model_by_provider, id);
            if (model.empty()) model = default_ai_value("model", id);
            if (entry != nullptr && !builtin) {
                if (!entry->endpoint.empty()) endpoint = entry->endpoint;
                if (!entry->model.empty()) model = entry->model;
            }

            std::vector<ConfigKeyWrite> writes;
            add_provider_write(writes, "endpoint_" + old,
                               ai_value_unless_default("endpoint", old, ai.endpoint));
            add_provider_write(writes, "model_" + old,
                               ai_value_unless_default("model", old, ai.model));
            writes.push_back(text_write("provider", id));
            writes.push_back(text_write("token", token));
            writes.push_back(
                text_write("endpoint", ai_value_unless_default("endpoint", id, endpoint)));
            writes.push_back(text_write("model", ai_value_unless_default("model", id, model)));
            return writes;
        },
        [&](AiAssistantConfig& a) {
            a.provider = id;
            a.token = token;
            a.endpoint = endpoint;
            a.model = model;
            ai_providers::apply_catalogue_entry(a.catalogue_entry, a.endpoint, a.model, a.provider,
                                                a.catalogue);
        });
}

bool set_endpoint_or_model(const std::string& key, const std::string& value) {
    const bool is_endpoint = key == "endpoint";
    std::string provider;
    std::string in_force;
    bool catalogue_changed = false;
    const bool written = write_coupled_and_apply(
        [&](const AiAssistantConfig& ai) -> Batch {
            provider = ai.provider;
            in_force = ai_value_or_default(key, provider, value);
            // The loader reads a retired model as the provider's default.
            if (!is_endpoint && is_retired_ai_model(provider, in_force)) return std::nullopt;
            const std::string to_store = ai_value_unless_default(key, provider, in_force);
            std::vector<ConfigKeyWrite> writes{text_write(key, to_store)};
            add_provider_write(writes, key + "_" + provider, to_store);
            return writes;
        },
        [&](AiAssistantConfig& a) {
            (is_endpoint ? a.endpoint_by_provider : a.model_by_provider)[provider] = in_force;
            (is_endpoint ? a.endpoint : a.model) = in_force;
            if (ai_providers::is_known_provider(provider)) return;
            for (AiProviderEntry& entry : a.catalogue) {
                if (entry.id != provider) continue;
                (is_endpoint ? entry.endpoint : entry.model) = in_force;
                (is_endpoint ? a.catalogue_entry.endpoint : a.catalogue_entry.model) = in_force;
                catalogue_changed = true;
                break;
            }
        });
    if (!written) return false;
    if (catalogue_changed) save_ai_providers();  // a failed save leaves only the file behind
    return true;
}

// The selected provider's token is the token in force: that follows in a write of its own,
// whose outcome does not count.
bool set_provider_token(const std::string& key, const std::string& value) {
    const std::string suffix = key.substr(std::string_view("token_").size());
    const std::string id = platform::ascii_lowercase_copy(suffix);
    if (suffix != id) return false;
    bool selected = false;
    if (!write_coupled_and_apply(
            [&](const AiAssistantConfig& ai) -> Batch {
                if (!ai_providers::is_known_provider(id) && find_entry(ai.catalogue, id) == nullptr)
                    return std::nullopt;
                selected = ai.provider == id;
                return std::vector<ConfigKeyWrite>{text_write(key, value)};
            },
            [&](AiAssistantConfig& a) { a.token_by_provider[id] = value; }))
        return false;
    if (selected) write_ai_assistant_field("token", value, &AiAssistantConfig::token);
    return true;
}

// The token in force; the selected provider's own key, when it has one, follows in a write of its
// own, whose outcome does not count.
bool set_token_in_force(const std::string& value) {
    std::string provider;
    std::string key;
    if (!write_coupled_and_apply(
            [&](const AiAssistantConfig& ai) -> Batch {
                provider = ai.provider;
                key = ai_token_key(provider);
                return std::vector<ConfigKeyWrite>{text_write("token", value)};
            },
            [&](AiAssistantConfig& a) {
                a.token = value;
                a.token_by_provider[provider] = value;
            }))
        return false;
    if (!key.empty()) write_key(kSection, key, quote_toml_string(value));
    return true;
}

// A declared text key without a rule of its own above: thinking and the prompts.
bool set_plain_key(const std::string& key, const std::string& value) {
    const KeySpec* spec = find_key_spec(kSection, key);
    const TextField* field = field_of<TextField>(spec);
    if (field == nullptr) return false;
    // The older single prompt key stands for custom prompt 1, which the loader prefers once the
    // file has it: both are written, so that the text set is the text read back.
    std::vector<ConfigKeyWrite> writes{text_write(key, value)};
    if (key == "prompt") writes.push_back(text_write("prompt_custom_1", value));
    if (!write_keys(writes, [&] {
            update_settings([&](Settings& s) {
                (*field)(s) = value;
                AiAssistantConfig& a = s.ai_assistant;
                if (key == "prompt") a.prompt_custom_1 = value;
                if (key != "thinking") select_prompt_in_force(a);
            });
        }))
        return false;
    // The older single prompt key stands for custom prompt 1; it is emptied so it cannot override
    // the new text at the next load, by a write of its own whose outcome does not count.
    if (key == "prompt_custom_1") write_key(kSection, "prompt", quote_toml_string(""));
    return true;
}

}  // namespace

bool set_ai_assistant_bool(const std::string& key, bool value) {
    if (key != "enabled") return false;
    return write_and_apply({{kSection, key, app::bool_text(value)}},
                           [&](AiAssistantConfig& a) { a.enabled = value; });
}

bool set_ai_assistant_int(const std::string& key, int value) {
    if (key != "candidate_limit" || !find_key_spec(kSection, key)->check.accepts(value))
        return false;
    return write_and_apply({{kSection, key, std::to_string(value)}},
                           [&](AiAssistantConfig& a) { a.candidate_limit = value; });
}

bool set_ai_assistant_string(const std::string& key, const std::string& value) {
    if (!write_ai_assistant_string(key, value)) return false;
    publish_translation_config();
    return true;
}

bool write_ai_assistant_string(const std::string& key, const std::string& value) {
    const KeySpec* spec = find_key_spec(kSection, key);
    if (spec != nullptr && !spec->check.accepts(value)) return false;
    if (key == "provider") return switch_provider(value);
    if (key == "endpoint" || key == "model") return set_endpoint_or_model(key, value);
    // A placeholder token loads as none: it is never stored as though it were one.
    if (key.starts_with("token") && voice::token_or_empty(value) != value) return false;
    if (key.starts_with("token_")) return set_provider_token(key, value);
    if (key == "token") return set_token_in_force(value);
    return set_plain_key(key, value);
}

bool set_ai_providers(const std::vector<AiProviderEntry>& providers) {
    if (providers.empty()) return false;
    if (std::any_of(providers.begin(), providers.end(), [](const auto& e) { return e.id.empty(); }))
        return false;
    std::vector<AiProviderEntry> catalogue = providers;
    for (AiProviderEntry& entry : catalogue) entry.token.clear();
    // The file first: memory only takes the new list once it is saved.
    if (!save_catalogue_file(catalogue)) return false;

    bool selected_listed = false;
    update_settings([&](Settings& s) {
        AiAssistantConfig& a = s.ai_assistant;
        a.catalogue = catalogue;
        selected_listed = find_entry(a.catalogue, a.provider) != nullptr;
        if (selected_listed)
            ai_providers::apply_catalogue_entry(a.catalogue_entry, a.endpoint, a.model, a.provider,
                                                a.catalogue);
    });
    if (!selected_listed) write_ai_assistant_string("provider", catalogue.front().id);
    publish_translation_config();
    return true;
}

bool save_ai_providers() { return save_catalogue_file(current_settings()->ai_assistant.catalogue); }

std::string default_ai_value(const std::string& key, const std::string& provider) {
    const AiAssistantConfig& defaults = builtin_defaults();
    return map_value(key == "endpoint" ? defaults.endpoint_by_provider : defaults.model_by_provider,
                     provider);
}

std::string ai_value_or_default(const std::string& key, const std::string& provider,
                                const std::string& value) {
    return value.empty() ? default_ai_value(key, provider) : value;
}

std::string ai_value_unless_default(const std::string& key, const std::string& provider,
                                    const std::string& value) {
    return value == default_ai_value(key, provider) ? std::string() : value;
}

bool write_ai_assistant_field(const std::string& key, const std::string& value,
                              std::string AiAssistantConfig::*target) {
    return write_and_apply({text_write(key, value)},
                           [&](AiAssistantConfig& a) { a.*target = value; });
}

}  // namespace config
