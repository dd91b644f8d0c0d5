#pragma once
// The loaded settings as text, one value per key, for tools and diagnostics.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace config {

struct SettingValue {
    std::string name;   // "section.key"
    std::string value;  // compact JSON: true, 9, 1.0, "text", ["a","b"]
};

// Every key of the record in file order. Credentials that are set show as "***".
std::vector<SettingValue> describe_settings(const Settings& settings);
// One key by "section.key"; nothing for an unknown name.
std::optional<std::string> describe_setting(const Settings& settings, std::string_view name);

}  // namespace config
