#pragma once
// Light or dark for each themed surface: its own [appearance] theme_<surface> setting, or for
// "follow" the global theme_mode, where "system" asks the desktop each time.

#include <string>

namespace config {

// "light", "dark", "follow" stay; anything else is "follow".
std::string normalize_surface_theme(const std::string& value);
bool system_uses_light_theme();
// Always "light" or "dark".
std::string resolve_theme(const std::string& surface_setting);

// "light", "dark", "system", "auto" (stored as "system").
bool set_theme_mode(const std::string& value);
// key: one of the [appearance] keys that take a surface theme (theme_settings, theme_cand, ...);
// the same as its setter set_<key> (setters.h).
bool set_surface_theme(const std::string& key, const std::string& value);

}  // namespace config
