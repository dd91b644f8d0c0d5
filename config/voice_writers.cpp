#include "config/voice_writers.h"

#include <array>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "config/key_writer.h"
#include "config/voice_providers.h"

namespace config {

namespace {

constexpr const char* kSection = "voice_input";

using Switch = bool VoiceInputConfig::*;
using Text = std::string VoiceInputConfig::*;
using Tokens = std::map<std::string, std::string> VoiceInputConfig::*;

const std::array<std::pair<std::string_view, Switch>, 14>& switches() {
    static const std::array<std::pair<std::string_view, Switch>, 14> table{{
        {"voice_input", &VoiceInputConfig::voice_input},
        {"hotkey_ralt", &VoiceInputConfig::hotkey_ralt},
        {"hotkey_ctrl_f9", &VoiceInputConfig::hotkey_ctrl_f9},
        {"hotkey_ctrl_win", &VoiceInputConfig::hotkey_ctrl_win},
        {"hotkey_rctrl_ralt", &VoiceInputConfig::hotkey_rctrl_ralt},
        {"hotkey_hold_space_lock", &VoiceInputConfig::hotkey_hold_space_lock},
        {"start_sound", &VoiceInputConfig::start_sound},
        {"end_sound", &VoiceInputConfig::end_sound},
        {"mute_system_audio", &VoiceInputConfig::mute_system_audio},
        {"doubao_enable_itn", &VoiceInputConfig::doubao_enable_itn},
        {"doubao_enable_punc", &VoiceInputConfig::doubao_enable_punc},
        {"doubao_enable_ddc", &VoiceInputConfig::doubao_enable_ddc},
        {"polish_text", &VoiceInputConfig::polish_text},
        {"stream_inline_preedit", &VoiceInputConfig::stream_inline_preedit},
    }};
    return table;
}

const std::array<std::pair<std::string_view, Text>, 20>& texts() {
    static const std::array<std::pair<std::string_view, Text>, 20> table{{
        {"asr_provider", &VoiceInputConfig::asr_provider},
        {"asr_app_key", &VoiceInputConfig::asr_app_key},
        {"doubao_auth_mode", &VoiceInputConfig::doubao_auth_mode},
        {"asr_token", &VoiceInputConfig::asr_token},
        {"asr_endpoint", &VoiceInputConfig::asr_endpoint},
        {"asr_resource_id", &VoiceInputConfig::asr_resource_id},
        {"doubao_boosting_table_id", &VoiceInputConfig::doubao_boosting_table_id},
        {"asr_model", &VoiceInputConfig::asr_model},
        {"polish_provider", &VoiceInputConfig::polish_provider},
        {"polish_token", &VoiceInputConfig::polish_token},
        {"polish_endpoint", &VoiceInputConfig::polish_endpoint},
        {"polish_model", &VoiceInputConfig::polish_model},
        {"polish_thinking", &VoiceInputConfig::polish_thinking},
        {"polish_prompt_id", &VoiceInputConfig::polish_prompt_id},
        {"polish_prompt", &VoiceInputConfig::polish_prompt},
        {"polish_prompt_custom_1", &VoiceInputConfig::polish_prompt_custom_1},
        {"polish_prompt_custom_2", &VoiceInputConfig::polish_prompt_custom_2},
        {"polish_prompt_custom_3", &VoiceInputConfig::polish_prompt_custom_3},
        {"language", &VoiceInputConfig::language},
        {"commit_mode", &VoiceInputConfig::commit_mode},
    }};
    return table;
}

template <typename Table>
auto find_member(const Table& table, const std::string& key) -> decltype(table[0].second) {
    for (const auto& [name, member] : table)
        if (name == key) return member;
    return nullptr;
}

bool one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
    for (std::string_view a : allowed)
        if (value == a) return true;
    return false;
}

bool value_accepted(const std::string& key, const std::string& value) {
    if (key == "language") return one_of(value, {"zh-cn", "en", "auto"});
    if (key == "commit_mode") return one_of(value, {"tsf", "sendinput", "ctrl_v"});
    if (key == "polish_prompt_id")
        return one_of(
            value, {"cleanup", "faithful", "zh2en", "casual", "custom_1", "custom_2", "custom_3"});
    if (key == "polish_thinking") return is_known_reasoning_effort(value);
    return true;
}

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
    const Switch member = find_member(switches(), key);
    if (member == nullptr && key != "notification_sound") return false;
    return write_and_apply({kSection, key, value ? "true" : "false"}, [&](VoiceInputConfig& v) {
        if (member != nullptr) {
            v.*member = value;
        } else {
            v.start_sound = value;
            v.end_sound = value;
        }
    });
}

bool set_voice_input_string(const std::string& key, const std::string& value) {
    if (!value_accepted(key, value)) return false;
    if (key.starts_with("asr_token_")) return set_provider_token(kAsr, key, value);
    if (key.starts_with("polish_token_")) return set_provider_token(kPolish, key, value);
    const Text member = find_member(texts(), key);
    if (member == nullptr) return false;
    if (!write_and_apply(text_write(key, value), [&](VoiceInputConfig& v) { v.*member = value; }))
        return false;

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
