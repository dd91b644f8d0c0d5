#include "config/theme_mode.h"

#include <map>
#include <string_view>

#include "config/config.h"
#include "config/key_writer.h"
#include "config/settings_reader.h"
#include "platform/theme.h"

namespace config {

namespace {

using SurfaceField = std::string AppearanceSettings::*;

const std::map<std::string, SurfaceField, std::less<>>& surface_fields() {
    static const std::map<std::string, SurfaceField, std::less<>> fields{
        {"theme_settings", &AppearanceSettings::theme_settings},
        {"theme_cand", &AppearanceSettings::theme_cand},
        {"theme_ftb", &AppearanceSettings::theme_ftb},
        {"theme_menu", &AppearanceSettings::theme_menu},
        {"theme_emoji", &AppearanceSettings::theme_emoji},
        {"theme_screen_keyboard", &AppearanceSettings::theme_screen_keyboard},
        {"theme_handwriting", &AppearanceSettings::theme_handwriting},
        {"theme_voice", &AppearanceSettings::theme_voice},
    };
    return fields;
}

}  // namespace

std::string normalize_surface_theme(const std::string& value) {
    return value == "light" || value == "dark" || value == "follow" ? value : "follow";
}

bool system_uses_light_theme() { return platform::apps_use_light_theme(); }

std::string resolve_theme(const std::string& surface_setting) {
    const std::string surface = normalize_surface_theme(surface_setting);
    if (surface != "follow") return surface;
    const std::string mode = theme_mode();
    if (mode == "light") return "light";
    if (mode == "system" || mode == "auto") return system_uses_light_theme() ? "light" : "dark";
    return "dark";
}

bool set_theme_mode(const std::string& value) {
    if (value != "light" && value != "dark" && value != "system" && value != "auto") return false;
    const std::string stored = normalize_theme_mode(value);
    return write_keys({{"appearance", "theme_mode", quote_toml_string(stored)}}, [&] {
        update_settings([&](Settings& s) { s.appearance.theme_mode = stored; });
    });
}

bool set_surface_theme(const std::string& key, const std::string& value) {
    const auto field = surface_fields().find(key);
    if (field == surface_fields().end()) return false;
    if (value != "light" && value != "dark" && value != "follow") return false;
    return write_keys({{"appearance", key, quote_toml_string(value)}}, [&] {
        update_settings([&](Settings& s) { s.appearance.*(field->second) = value; });
    });
}

bool set_theme_settings(const std::string& value) {
    return set_surface_theme("theme_settings", value);
}
bool set_theme_cand(const std::string& value) { return set_surface_theme("theme_cand", value); }
bool set_theme_ftb(const std::string& value) { return set_surface_theme("theme_ftb", value); }
bool set_theme_menu(const std::string& value) { return set_surface_theme("theme_menu", value); }
bool set_theme_emoji(const std::string& value) { return set_surface_theme("theme_emoji", value); }
bool set_theme_screen_keyboard(const std::string& value) {
    return set_surface_theme("theme_screen_keyboard", value);
}
bool set_theme_handwriting(const std::string& value) {
    return set_surface_theme("theme_handwriting", value);
}
bool set_theme_voice(const std::string& value) { return set_surface_theme("theme_voice", value); }

}  // namespace config
