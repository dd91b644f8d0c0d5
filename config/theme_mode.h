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
// key: theme_settings, theme_cand, theme_ftb, theme_menu, theme_emoji, theme_screen_keyboard,
// theme_handwriting, theme_voice; value: "light", "dark", "follow".
bool set_surface_theme(const std::string& key, const std::string& value);
bool set_theme_settings(const std::string& value);
bool set_theme_cand(const std::string& value);
bool set_theme_ftb(const std::string& value);
bool set_theme_menu(const std::string& value);
bool set_theme_emoji(const std::string& value);
bool set_theme_screen_keyboard(const std::string& value);
bool set_theme_handwriting(const std::string& value);
bool set_theme_voice(const std::string& value);

}  // namespace config
