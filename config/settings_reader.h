#pragma once
// Turns a parsed config.toml into a settings record. No input or output besides the
// layout and help-code checks; the caller supplies everything that comes from elsewhere.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/toml_fwd.h"

namespace config {

struct ReadContext {
    // Where custom layouts and help-code tables are looked for.
    std::filesystem::path data_folder;
    // The AI provider catalogue in force for this load.
    std::vector<AiProviderEntry> catalogue;
    // The AI system prompt in force before this load: the default of [ai_assistant] prompt.
    std::string prompt_in_force = ai_providers::default_system_prompt();
};

struct ReadOutcome {
    // A token written under the older single key must move to the provider's own key.
    bool migrate_asr_token = false;
    bool migrate_polish_token = false;
};

Settings read_settings(const toml::table& root, const ReadContext& context, ReadOutcome* outcome = nullptr);

// [general] diagnostic_log, whose default is the older candidate_window_diagnostic_log's value.
bool read_diagnostic_log_switch(const toml::table& root);

// Puts the selected provider's entry of `tokens` in force. An entry that is unset takes a real
// token held in force (written under the older single key); true then, as that token still has
// to be written under the provider's own key.
bool settle_token_in_force(std::string& in_force, std::map<std::string, std::string>& tokens,
                           const std::string& provider);

// "token_" + the id lowered, for a built-in AI provider id; "" otherwise.
std::string ai_token_key(const std::string& provider_id);
// groq's retired model, which counts as absent wherever it is written.
bool is_retired_ai_model(const std::string& provider_id, const std::string& model);
// 1 to 64 bytes of a-z, 0-9, "-", "." and "_", starting with a letter or digit.
bool is_valid_skin_id(const std::string& id);
// "light" and "system" stay, "auto" is "system", anything else "dark".
std::string normalize_theme_mode(const std::string& value);
// "pinyin" and "empty" stay, anything else is "raw".
std::string normalize_tsf_preedit_style(const std::string& value);

}  // namespace config
