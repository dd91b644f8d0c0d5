#include "config/voice_writers.h"

#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/text.h"
#include "config/config.h"
#include "config/key_writer.h"
#include "config/settings.h"
#include "config/settings_schema.h"
#include "config/voice_providers.h"
#include "platform/ascii.h"

namespace config {

namespace {

constexpr const char* kSection = "voice_input";

using Text = std::string VoiceInputConfig::*;
using Tokens = std::map<std::string, std::string> VoiceInputConfig::*;
using VoiceChange = std::function<void(VoiceInputConfig&)>;

void change_voice(const VoiceChange& change) {
    update_settings([&](Settings& s) { change(s.voice_input); });
}

// Writes the batch and, while the file lock is still held, applies the change to the record.
bool write_and_apply(const std::vector<ConfigKeyWrite>& writes, const VoiceChange& change) {
    return write_keys(writes, [&] { change_voice(change); });
}

// For keys tied to other keys: the batch is computed from [voice_input] as config.toml holds it
// under the lock, never from the record, which may be older than the file.
bool write_coupled_and_apply(
    const std::function<std::vector<ConfigKeyWrite>(const VoiceInputConfig& in_file)>& build,
    const VoiceChange& change) {
    return write_keys_from_settings(
        [&](const Settings& in_file) -> std::optional<std::vector<ConfigKeyWrite>> {
            return build(in_file.voice_input);
        },
        [&] { change_voice(change); });
}

ConfigKeyWrite text_write(const std::string& key, const std::string& value) {
    return {kSection, key, quote_toml_string(value)};
}

// One pair of provider selection, token in force and token map (ASR or polish).
struct TokenFamily {
    std::string (*token_key)(std::string_view provider);
    Text provider;
    const char* provider_name;
    Text token;
    const char* token_name;
    Tokens tokens;
};

const TokenFamily kAsr{
    .token_key = voice::asr_token_key,
    .provider = &VoiceInputConfig::asr_provider,
    .provider_name = "asr_provider",
    .token = &VoiceInputConfig::asr_token,
    .token_name = "asr_token",
    .tokens = &VoiceInputConfig::asr_tokens,
};
const TokenFamily kPolish{
    .token_key = voice::polish_token_key,
    .provider = &VoiceInputConfig::polish_provider,
    .provider_name = "polish_provider",
    .token = &VoiceInputConfig::polish_token,
    .token_name = "polish_token",
    .tokens = &VoiceInputConfig::polish_tokens,
};

// Key <family>_token_<s>, with s a listed provider id in lower case. The selected provider's
// token is the token in force: that follows in a write of its own, whose outcome does not count.
bool set_provider_token(const TokenFamily& family, const std::string& key,
                        const std::string& value) {
    const std::string suffix = key.substr(std::string_view(family.token_name).size() + 1);
    if (family.token_key(suffix) != key) return false;
    const std::string id = platform::ascii_lowercase_copy(suffix);
    bool selected = false;
    if (!write_coupled_and_apply(
            [&](const VoiceInputConfig& in_file) {
                selected = platform::ascii_lowercase_copy(in_file.*family.provider) == id;
                return std::vector<ConfigKeyWrite>{text_write(key, value)};
            },
            [&](VoiceInputConfig& v) { (v.*family.tokens)[id] = value; }))
        return false;
    if (selected) write_voice_input_field(family.token_name, value, family.token);
    return true;
}

// The token in force; the selected provider's own key, when it has one, follows in a write of its
// own, whose outcome does not count.
bool set_token_in_force(const TokenFamily& family, const std::string& value) {
    std::string key;
    std::string id;
    if (!write_coupled_and_apply(
            [&](const VoiceInputConfig& in_file) {
                const std::string& provider = in_file.*family.provider;
                key = family.token_key(provider);
                id = key.empty() ? std::string() : platform::ascii_lowercase_copy(provider);
                return std::vector<ConfigKeyWrite>{text_write(family.token_name, value)};
            },
            [&](VoiceInputConfig& v) {
                v.*family.token = value;
                if (!id.empty()) (v.*family.tokens)[id] = value;
            }))
        return false;
    if (!key.empty()) write_key(kSection, key, quote_toml_string(value));
    return true;
}

// Selecting a provider puts its stored token in force (none for a placeholder), in a write of its
// own whose outcome does not count. Only a listed provider is selected, in any case and stored in
// lower case: no other id dictates or polishes.
bool select_provider(const TokenFamily& family, const std::string& value) {
    const std::string id = platform::ascii_lowercase_copy(value);
    if (family.token_key(id).empty()) return false;
    // Taken while the file still names the provider before: read after the switch, the token in
    // force would count as the new provider's when it has none of its own.
    std::string token;
    if (!write_coupled_and_apply(
            [&](const VoiceInputConfig& in_file) {
                token = voice::token_for_provider(in_file.*family.tokens, id);
                return std::vector<ConfigKeyWrite>{text_write(family.provider_name, id)};
            },
            [&](VoiceInputConfig& v) { v.*family.provider = id; }))
        return false;
    write_voice_input_field(family.token_name, token, family.token);
    return true;
}

// An endpoint the loader would read as another (see asr_endpoint_in_force) is refused, decided by
// the provider config.toml names.
bool set_asr_endpoint(const std::string& value) {
    return write_keys_from_settings(
        [&](const Settings& in_file) -> std::optional<std::vector<ConfigKeyWrite>> {
            if (voice::asr_endpoint_in_force(in_file.voice_input.asr_provider, value) != value)
                return std::nullopt;
            return std::vector<ConfigKeyWrite>{text_write("asr_endpoint", value)};
        },
        [&] { change_voice([&](VoiceInputConfig& v) { v.asr_endpoint = value; }); });
}

}  // namespace

bool set_voice_input_bool(const std::string& key, bool value) {
    const BoolField* field = field_of<BoolField>(find_key_spec(kSection, key));
    if (field == nullptr && key != "notification_sound") return false;
    return write_keys({{kSection, key, app::bool_text(value)}}, [&] {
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
    // A placeholder token loads as none: it is never stored as though it were one.
    const bool token = key.starts_with("asr_token") || key.starts_with("polish_token");
    if (token && voice::token_or_empty(value) != value) return false;
    if (key.starts_with("asr_token_")) return set_provider_token(kAsr, key, value);
    if (key.starts_with("polish_token_")) return set_provider_token(kPolish, key, value);
    const KeySpec* spec = find_key_spec(kSection, key);
    const TextField* field = field_of<TextField>(spec);
    if (field == nullptr || !spec->check.accepts(value)) return false;
    for (const TokenFamily* family : {&kAsr, &kPolish}) {
        if (key == family->token_name) return set_token_in_force(*family, value);
        if (key == family->provider_name) return select_provider(*family, value);
    }
    if (key == "asr_endpoint") return set_asr_endpoint(value);
    // The older single prompt key stands for custom prompt 1 and must not override it: it is
    // emptied, in memory at once and in the file by a write of its own whose outcome does not
    // count.
    const bool empties_older_prompt = key == "polish_prompt_custom_1";
    if (!write_keys({text_write(key, value)}, [&] {
            update_settings([&](Settings& s) {
                (*field)(s) = value;
                if (empties_older_prompt) s.voice_input.polish_prompt.clear();
            });
        }))
        return false;
    if (empties_older_prompt) write_key(kSection, "polish_prompt", quote_toml_string(""));
    return true;
}

bool write_voice_input_field(const std::string& key, const std::string& value,
                             std::string VoiceInputConfig::*target) {
    return write_and_apply({text_write(key, value)},
                           [&](VoiceInputConfig& v) { v.*target = value; });
}

}  // namespace config
