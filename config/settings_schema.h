#pragma once
// The table of config.toml keys that map onto one member each. The loader reads the keys
// marked generic straight from this table; the others have rules of their own in the loader.
// The table also names every value that `corvane-config dump` prints.

#include <string_view>
#include <variant>
#include <vector>

#include "config/settings.h"

namespace config {

using BoolField = bool& (*)(Settings&);
using IntField = int& (*)(Settings&);
using DoubleField = double& (*)(Settings&);
using TextField = std::string& (*)(Settings&);
using Field = std::variant<BoolField, IntField, DoubleField, TextField>;

enum class KeyRule {
    any,        // every value of the right type is taken
    range,      // numbers from lo to hi inclusive; anything else becomes the default
    one_of,     // one of the allowed texts, byte for byte; anything else becomes the default
    not_empty,  // an empty text becomes the default
    special,    // read by a rule of its own in the loader
};

struct KeySpec {
    std::string_view section;
    std::string_view key;
    Field field;
    KeyRule rule = KeyRule::any;
    double lo = 0;
    double hi = 0;
    std::vector<std::string_view> allowed;
};

// Built once; the order is the order of the file's tables.
const std::vector<KeySpec>& key_table();

}  // namespace config
