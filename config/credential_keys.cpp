/*
 * Decides by name alone whether a setting is secret: an exact match against the schema's secret
 * keys comes first, then three prefixes.
 */
#include "config/credential_keys.h"

#include <set>

#include "config/settings_schema.h"

namespace config {

bool is_credential_key(std::string_view key) {
    // The declared secrets, whatever their table.
    static const std::set<std::string_view> names = [] {
        // The set holds views until exit, so the text behind spec.key must last as long.
        std::set<std::string_view> secrets;
        for (const KeySpec& spec : key_table())
            if (spec.secret) secrets.insert(spec.key);
        return secrets;
    }();
    if (names.contains(key)) return true;
    return key.starts_with("token_") || key.starts_with("asr_token_") || key.starts_with("polish_token_");
}

}  // namespace config
