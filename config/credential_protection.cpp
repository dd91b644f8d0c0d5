/*
 * Moves credentials between the plain text used in memory and the sealed text kept in config.toml.
 * For writing, prepare_value_for_storage parses a raw TOML value, seals it and quotes the result;
 * after reading, unprotect_credentials opens the sealed strings inside the parsed tables. The
 * "dpapi:" prefix alone tells the two forms apart, so a file may mix them and sealed text is not
 * sealed twice.
 */
#include "config/credential_protection.h"

#include <algorithm>
#include <vector>

#include <toml++/toml.h>

#include "app/text.h"
#include "config/credential_keys.h"
#include "config/key_writer.h"
#include "config/voice_providers.h"
#include "platform/digest.h"
#include "platform/user_data_protection.h"

namespace credential {

namespace {

constexpr std::string_view kPrefix = "dpapi:";
// Sealing and opening must pass the same bytes: change one and the values already stored no longer
// open.
constexpr std::string_view kEntropy = "Corvane-Quennel/credential-entropy1";
static_assert(kEntropy.size() == 35);

}  // namespace

std::string_view entropy_blob() { return kEntropy; }

bool is_protected(std::string_view text) { return text.starts_with(kPrefix); }

std::optional<std::string> protect(const std::string& plain, std::string* failure) {
    const std::optional<std::string> sealed = platform::protect_for_user(plain, kEntropy, failure);
    if (!sealed) return std::nullopt;
    return std::string(kPrefix) + platform::base64_encode(*sealed);
}

std::optional<std::string> unprotect(const std::string& stored) {
    if (!is_protected(stored)) return stored;
    const std::optional<std::string> sealed = platform::base64_decode(std::string_view(stored).substr(kPrefix.size()));
    if (!sealed) return std::nullopt;
    return platform::unprotect_for_user(*sealed, kEntropy);
}

}  // namespace credential

namespace config {

std::optional<std::string> parse_plain_credential(const std::string& raw_value_text) {
    toml::table parsed;
    try {
        // A value cannot be parsed without a key, hence the made-up v: the raw text "abc", quotes
        // included, yields abc, while 42 parses but gives no string and so ends as nullopt.
        parsed = toml::parse("v = " + raw_value_text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    const std::optional<std::string> value = parsed["v"].value<std::string>();
    if (!value || voice::is_placeholder_token(*value) || credential::is_protected(*value))
        return std::nullopt;
    return value;
}

std::optional<std::string> prepare_value_for_storage(const std::string& key,
                                                     const std::string& raw_value_text,
                                                     std::string* failure) {
    if (!is_credential_key(key)) return raw_value_text;
    const std::optional<std::string> plain = parse_plain_credential(raw_value_text);
    // This also covers text that fails to parse, which leaves nullopt from this function to mean
    // one thing: sealing failed.
    if (!plain) return raw_value_text;
    const std::optional<std::string> sealed = credential::protect(*plain, failure);
    if (!sealed) return std::nullopt;
    return quote_toml_string(*sealed);
}

void unprotect_credentials(toml::table& root) {
    for (auto&& [section_key, section] : root) {
        toml::table* table = section.as_table();
        if (!table) continue;
        for (auto&& [key, value] : *table) {
            // Points into the caller's tree, so the assignment below changes the table itself.
            toml::value<std::string>* text = value.as_string();
            if (!text || !is_credential_key(key.str())) continue;
            *text = credential::unprotect(text->get()).value_or(std::string());
        }
    }
}

void protect_plain_credentials() {
    write_keys_from_text([](const std::string& text) {
        std::vector<ConfigKeyWrite> writes;
        for (const auto& [composite, raw] : read_key_values(text)) {
            auto [section, key] = split_composite_key(composite);
            // The writer finds a table under any header that reads as its name (["voice_input"]
            // included) but takes keys literally: quoted and dotted keys are left as they are.
            const std::optional<std::vector<std::string>> table = table_path(section);
            if (!table || !std::all_of(table->begin(), table->end(), is_bare_key) ||
                !is_bare_key(key))
                continue;
            if (!is_credential_key(key) || !parse_plain_credential(raw)) continue;
            // Queued as read, still plain, since this callback only selects. The joined path drops
            // header quoting, so ["voice_input"] becomes voice_input.
            writes.push_back({app::join_strings(*table, "."), std::move(key), raw});
        }
        return writes;
    });
}

}  // namespace config
