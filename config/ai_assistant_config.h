#pragma once
// The AI assistant's settings record and the provider catalogue (ai_providers.json).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_paths.h"
#include "config/sections/key_list.h"

namespace builtin_endpoint {
// The product's own AI endpoint; requests go there only when the settings name it exactly.
inline constexpr const char* kUrl = "https://ondrel.corvane.invalid/v1/chat/completions";
}  // namespace builtin_endpoint

// clang-format off
// [ai_assistant]
#define CONFIG_AI_ASSISTANT_KEYS(KEY, T)                                                           \
    KEY(T, enabled, bool, false, none, kept(any()))                                                \
    KEY(T, provider, text, "deepseek", none, special())                                            \
    KEY(T, token, secret, "", none, special())                                                     \
    KEY(T, endpoint, text, ai_providers::default_endpoint("deepseek"), none, special())            \
    KEY(T, model, text, ai_providers::default_model("deepseek"), none, special())                  \
    KEY(T, candidate_limit, int, 3, none, range(1, 10))                                            \
    KEY(T, thinking, text, "disabled", none, one_of(CONFIG_REASONING_EFFORTS))                     \
    KEY(T, prompt, text, ai_providers::default_system_prompt(), none, special())                   \
    KEY(T, prompt_id, text, "custom_1", none, one_of("custom_1", "custom_2", "custom_3"))          \
    KEY(T, prompt_custom_1, text, "", none, special())                                             \
    KEY(T, prompt_custom_2, text, "", none, any())                                                 \
    KEY(T, prompt_custom_3, text, "", none, any())
// clang-format on

namespace config {

struct AiProviderEntry {
    std::string id;
    std::string name;
    std::string endpoint;
    std::string token;  // never stored in the catalogue file
    std::string model;

    bool operator==(const AiProviderEntry&) const = default;
};

}  // namespace config

namespace ai_providers {

// The twelve built-in ids, in table order.
const std::vector<std::string_view>& known_provider_ids();
// Exact, case-sensitive.
bool is_known_provider(std::string_view provider_id);
std::string default_endpoint(std::string_view provider_id);  // "" for unknown ids and "custom"
std::string default_model(std::string_view provider_id);     // "" for unknown ids and "custom"

// <data folder>/ai_providers.json; empty when there is no data folder.
std::filesystem::path catalogue_path(const app::DataPaths& data);
// One entry per built-in id, id and name both the id.
std::vector<config::AiProviderEntry> default_catalogue();
// Nothing when the file is missing, unreadable or not a JSON object; else every element with a
// non-empty string id, whatever the id: one that cannot form a settings key ("token_" + id) gets
// no key of its own (config/ai_writers.h) but stays listed. A file that held tokens is written
// back without them, its other providers all kept.
std::optional<std::vector<config::AiProviderEntry>> load_catalogue(const std::filesystem::path& path);
// Writes {"providers":[...],"version":1} through a temporary file; tokens are never written.
bool save_catalogue(const std::vector<config::AiProviderEntry>& entries, const std::filesystem::path& path);
// Copies a catalogue file that cannot be used to "<name>.corrupt-YYYYMMDD-HHMMSS" beside it, so that
// replacing it does not lose the user's own providers. True when there is nothing to keep or the copy
// was made.
bool keep_copy_of_unusable_catalogue(const std::filesystem::path& path);

// Sets the current entry from the catalogue; a provider that only the catalogue defines also
// takes the entry's endpoint and model where they are not empty.
void apply_catalogue_entry(config::AiProviderEntry& current_entry, std::string& endpoint, std::string& model,
                           const std::string& provider, const std::vector<config::AiProviderEntry>& catalogue);

// The system prompt that AI candidate requests use unless the user wrote their own.
const std::string& default_system_prompt();

}  // namespace ai_providers

namespace config {

// [ai_assistant]; prompt holds the system prompt in force. The constructor fills the
// per-provider endpoints and models with the built-in defaults.
struct AiAssistantConfig {
    AiAssistantConfig();

    CONFIG_AI_ASSISTANT_KEYS(CONFIG_DECLARE_MEMBER, _)
    std::map<std::string, std::string> token_by_provider;
    std::vector<AiProviderEntry> catalogue;
    AiProviderEntry catalogue_entry;
    std::map<std::string, std::string> endpoint_by_provider;
    std::map<std::string, std::string> model_by_provider;

    bool operator==(const AiAssistantConfig&) const = default;
};

}  // namespace config
