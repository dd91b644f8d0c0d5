#include "config/voice_writers.h"

#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "config/key_writer.h"
#include "config/settings_schema.h"
#include "config/voice_providers.h"

namespace config {

namespace {

constexpr const char* kSection = "voice_input";

using Text = std::string VoiceInputConfig::*;
using Tokens = std::map<std::string, std::string> VoiceInputConfig::*;

void change_voice(const std::function<void(VoiceInputConfig&)>& change) {
    update_settings([&](Settings& s) { change(s.voice_input); });
}

// Writes the batch and, while the file lock is still held, applies the change to the record.
bool write_and_apply(const ConfigKeyWrite& write,
                     const std::function<void(VoiceInputConfig&)>& change) {
    return write_keys({write}, [&] { change_voice(change); });
}

ConfigKeyWrite text_write(const std::string& key, const std::string& value) {
    return {kSection, key, quote_toml_string(value)};
}

// One pair of provider selection, token in force and token map (ASR or polish).
struct TokenFamily {
    std::string (*token_key)(std::string_view provider);
    std::string (*active_token)(const VoiceInputConfig&);
    Text provider;
    Text token;
    const char* token_name;
    Tokens tokens;
};

const TokenFamily kAsr{voice::asr_token_key,
                       voice::active_asr_token,
                       &VoiceInputConfig::asr_provider,
                       &VoiceInputConfig::asr_token,
                       "asr_token",
                       &VoiceInputConfig::asr_tokens};
const TokenFamily kPolish{voice::polish_token_key,
                          voice::active_polish_token,
                          &VoiceInputConfig::polish_provider,
                          &VoiceInputConfig::polish_token,
                          "polish_token",
                          &VoiceInputConfig::polish_tokens};

// Key <family>_token_<s>, with s a listed provider id in lower case.
bool set_provider_token(const TokenFamily& family, const std::string& key,
                        const std::string& value) {
    const std::string suffix = key.substr(std::string_view(family.token_name).size() + 1);
    if (family.token_key(suffix) != key) return false;
    const std::string id = ascii_lowercase_copy(suffix);
    std::string selected;
    if (!write_and_apply(text_write(key, value), [&](VoiceInputConfig& v) {
            (v.*family.tokens)[id] = value;
            selected = v.*family.provider;
        }))
        return false;
    if (ascii_lowercase_copy(selected) == id)
        write_voice_input_field(family.token_name, value, family.token);
    return true;
}

// After the token in force was written: store it for the selected provider too.
void store_token_for_selected_provider(const TokenFamily& family, const std::string& value) {
    const VoiceInputConfig copy = voice_input_settings();
    const std::string provider = copy.*family.provider;
    const std::string key = family.token_key(provider);
    if (key.empty()) return;
    change_voice(
        [&](VoiceInputConfig& v) { (v.*family.tokens)[ascii_lowercase_copy(provider)] = value; });
    write_key(kSection, key, quote_toml_string(value));
}

// After a provider was selected: put its stored token in force.
void put_selected_token_in_force(const TokenFamily& family) {
    const VoiceInputConfig copy = voice_input_settings();
    write_voice_input_field(family.token_name, family.active_token(copy), family.token);
}

}  // namespace

bool set_voice_input_bool(const std::string& key, bool value) {
    const BoolField* field = field_of<BoolField>(find_key_spec(kSection, key));
    if (field == nullptr && key != "notification_sound") return false;
    return write_keys({{kSection, key, value ? "true" : "false"}}, [&] {
        update_settings([&](Settings& s) {
            if (field != nullptr) {
                (*field)(s) = value;
            } else {
                s.voice_input.start_sound = value;
                s.voice_input.end_sound = value;
            }
        });
    });
}

bool set_voice_input_string(const std::string& key, const std::string& value) {
    if (key.starts_with("asr_token_")) return set_provider_token(kAsr, key, value);
    if (key.starts_with("polish_token_")) return set_provider_token(kPolish, key, value);
    const KeySpec* spec = find_key_spec(kSection, key);
    const TextField* field = field_of<TextField>(spec);
    if (field == nullptr || !spec->check.accepts(value)) return false;
    const bool written = write_keys({text_write(key, value)}, [&] {
        update_settings([&](Settings& s) { (*field)(s) = value; });
    });
    if (!written) return false;

    // Follow-ups: their writes may fail without changing the result.
    if (key == "polish_prompt_custom_1") {
        // The older single prompt key stands for custom prompt 1 and must not override it.
        write_key(kSection, "polish_prompt", quote_toml_string(""));
        change_voice([](VoiceInputConfig& v) { v.polish_prompt.clear(); });
    } else if (key == "asr_token") {
        store_token_for_selected_provider(kAsr, value);
    } else if (key == "polish_token") {
        store_token_for_selected_provider(kPolish, value);
    } else if (key == "asr_provider") {
        put_selected_token_in_force(kAsr);
    } else if (key == "polish_provider") {
        put_selected_token_in_force(kPolish);
    }
    return true;
}

bool write_voice_input_field(const std::string& key, const std::string& value,
                             std::string VoiceInputConfig::*target) {
    return write_and_apply(text_write(key, value), [&](VoiceInputConfig& v) { v.*target = value; });
}

}  // namespace config
