#pragma once
// Writers of [ai_assistant] and of the provider catalogue. Each validates, writes config.toml
// through the key writer, and only then changes the record. The values of the selected provider
// and the per-provider values are kept consistent in the file and in memory, computed from what
// config.toml holds under its lock: a provider switch, and an endpoint or model with its
// per-provider copy, are written in one batch; a token goes with the other token key in a
// follow-up write. Follow-ups (that token, the emptied older prompt, the catalogue saved after an
// endpoint or model) stand alone: when one fails, the write it follows still holds and counts.
// Values equal to a provider's built-in default are stored as empty strings.

#include <string>
#include <vector>

#include "config/ai_assistant_config.h"

namespace config {

// Key enabled only.
bool set_ai_assistant_bool(const std::string& key, bool value);
// Key candidate_limit only, 1 to 10.
bool set_ai_assistant_int(const std::string& key, int value);
// write_ai_assistant_string, then the translation snapshot is published on success.
bool set_ai_assistant_string(const std::string& key, const std::string& value);
// provider (switch), endpoint, model, token_<id>, token, prompt_id, thinking, prompt_custom_1..3,
// prompt. A value the loader would read as another (a placeholder token, a retired model) is
// refused. Does not publish.
bool write_ai_assistant_string(const std::string& key, const std::string& value);
// Replaces the catalogue (tokens are dropped: they live in config.toml). A list that no longer
// holds the selected provider selects its first entry.
bool set_ai_providers(const std::vector<AiProviderEntry>& providers);
// Saves the current catalogue to ai_providers.json and records the file as seen.
bool save_ai_providers();

// The built-in default endpoint (key "endpoint") or model (any other key) of a provider; "" for
// providers without one. Ids are compared exactly.
std::string default_ai_value(const std::string& key, const std::string& provider);
// value, or the default when it is empty.
std::string ai_value_or_default(const std::string& key, const std::string& provider,
                                const std::string& value);
// "" when value is the default, else value.
std::string ai_value_unless_default(const std::string& key, const std::string& provider,
                                    const std::string& value);
// Writes [ai_assistant] key = value (a TOML string); on success stores value in `target`.
bool write_ai_assistant_field(const std::string& key, const std::string& value,
                              std::string AiAssistantConfig::*target);

}  // namespace config
