/*
 * Resolves a surface's stored setting to light or dark and writes both kinds of theme setting. A
 * read falls from the surface's own value to the global mode and then, if that says so, to the
 * desktop. A value outside the accepted list ends a write with false before the settings change.
 */
#include "config/theme_mode.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/key_writer.h"
#include "config/settings.h"
#include "config/settings_reader.h"
#include "config/settings_schema.h"
#include "config/text_setters.h"
#include "platform/theme.h"

namespace config {

namespace {

const std::vector<std::string_view>& surface_themes() {
    static const std::vector<std::string_view> themes{CONFIG_SURFACE_THEMES};
    return themes;
}

}  // namespace

std::string normalize_surface_theme(const std::string& value) {
    const auto& themes = surface_themes();
    return std::find(themes.begin(), themes.end(), value) != themes.end() ? value : "follow";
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
    if (!find_key_spec("appearance", "theme_mode")->check.accepts(value)) return false;
    const std::string stored = normalize_theme_mode(value);
    // The same normalised text goes to the key and to the in-memory settings, so "auto" ends up as
    // "system" in both.
    return write_keys({{"appearance", "theme_mode", quote_toml_string(stored)}}, [&] {
        update_settings([&](Settings& s) { s.appearance.theme_mode = stored; });
    });
}

bool set_surface_theme(const std::string& key, const std::string& value) {
    const KeySpec* spec = find_key_spec("appearance", key);
    // A key qualifies by its list of allowed values, compared whole and in order, so its list must
    // match CONFIG_SURFACE_THEMES exactly.
    if (spec == nullptr || spec->check.allowed != surface_themes()) return false;
    return set_setting_from_text("appearance." + key, value).accepted;
}

}  // namespace config
