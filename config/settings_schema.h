#pragma once
// The key table: one row per key declared in settings_keys.h, in the order of the file's
// tables, each with its member in the record and its check. The loader reads the keys without
// a rule of their own straight from this table, setters take their ranges and allowed texts
// from it, and `corvane-config dump` prints every value it names.

#include <string_view>
#include <variant>
#include <vector>

#include "config/settings.h"

namespace config {

using BoolField = bool& (*)(Settings&);
using IntField = int& (*)(Settings&);
using DoubleField = double& (*)(Settings&);
using TextField = std::string& (*)(Settings&);
using SchemeField = schemes::SchemeType& (*)(Settings&);
using Field = std::variant<BoolField, IntField, DoubleField, TextField, SchemeField>;

enum class KeyRule {
    any,        // every value of the right type
    range,      // numbers from lo to hi inclusive
    one_of,     // one of the allowed texts, byte for byte
    not_empty,  // any text but the empty one, which the loader replaces by the default
};

enum class KeyLoading {
    checked,     // the loader applies the rule: anything else becomes the default
    as_written,  // the loader keeps any value of the type; only setters apply the rule
    special,     // the loader reads the key by a rule of its own
};

struct KeyCheck {
    KeyRule rule = KeyRule::any;
    KeyLoading loading = KeyLoading::checked;
    double lo = 0;
    double hi = 0;
    std::vector<std::string_view> allowed;
    // The user's value survives a re-base even where it equals the old template's.
    bool kept = false;

    // What a setter may store.
    bool accepts(double number) const;
    bool accepts(std::string_view text) const;
};

struct KeySpec {
    std::string_view section;
    std::string_view key;
    Field field;
    bool secret = false;  // holds a credential
    KeyCheck check;
};

// Built once.
const std::vector<KeySpec>& key_table();
// Null for a key that is not declared.
const KeySpec* find_key_spec(std::string_view section, std::string_view key);

// The key's member when it has that type; null for no key or another type.
template <typename FieldType>
const FieldType* field_of(const KeySpec* spec) {
    return spec != nullptr ? std::get_if<FieldType>(&spec->field) : nullptr;
}

}  // namespace config
