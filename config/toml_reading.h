#pragma once
// Reading one settings value out of a parsed config.toml. An absent key, or one of another
// TOML type, gives the default; nothing here reports anything.

#include <string>
#include <string_view>

#include "config/toml_fwd.h"

namespace config {

// The value of key in the root's table section; null when the section is missing, is not a
// table, or lacks the key.
const toml::node* find_key(const toml::table& root, std::string_view section, std::string_view key);

// A boolean, or an integer (non-zero is true).
bool read_bool(const toml::node* node, bool fallback);
// Also a string "true", "1", "yes", "on" / "false", "0", "no", "off" in any letter case.
bool read_bool_lenient(const toml::node* node, bool fallback);
// An integer within int32, a finite integral float within int32, or a boolean (0 or 1).
int read_int(const toml::node* node, int fallback);
// A float, or an integer from -2^53 to 2^53.
double read_double(const toml::node* node, double fallback);
std::string read_text(const toml::node* node, const std::string& fallback);

}  // namespace config
