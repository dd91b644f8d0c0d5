#pragma once
// Credentials in config.toml are stored sealed for the signed-in user: "dpapi:" + the standard
// Base64 of the blob the user's data protection gives (platform/user_data_protection.h).
// Plain values are accepted wherever the file is read; the settings record always holds plain
// text. Nothing here logs or returns a secret anywhere but to its caller.

#include <optional>
#include <string>
#include <string_view>

#include "config/toml_fwd.h"

namespace credential {

// The stored form, or nullopt when the key is unavailable or sealing fails; `failure`, when
// given, then gets why.
std::optional<std::string> protect(const std::string& plain, std::string* failure = nullptr);
// Text without the prefix comes back unchanged; nullopt when it cannot be opened (damaged,
// sealed under another user's key, or the bare prefix).
std::optional<std::string> unprotect(const std::string& stored);
// At least six bytes, the first six "dpapi:".
bool is_protected(std::string_view text);
// Bound to every sealed value as associated data (35 bytes, no terminator).
std::string_view entropy_blob();

}  // namespace credential

namespace config {

// The string value of a raw TOML value text when it is a plain credential: a string that is
// neither a placeholder nor already protected.
std::optional<std::string> parse_plain_credential(const std::string& raw_value_text);
// The value text to write: credentials are sealed and quoted; placeholders, protected values
// and non-strings stay as given; other keys pass unchanged. nullopt when sealing fails, with why
// in `failure` when given.
std::optional<std::string> prepare_value_for_storage(const std::string& key,
                                                     const std::string& raw_value_text,
                                                     std::string* failure = nullptr);
// Opens every credential string of the tables directly under the root, in place; one that
// cannot be opened becomes empty (not configured).
void unprotect_credentials(toml::table& root);
// Seals the plain credentials of config.toml, in its tables (under any header that reads as
// the table's name) and outside them, whose key lines the writer can name (not a quoted or
// dotted key, nor a key inside an inline table). Runs under the settings-file lock from the
// read to the save, so a value another process changes meanwhile is never written back stale.
void protect_plain_credentials();

}  // namespace config
