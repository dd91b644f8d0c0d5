/*
 * Each call works out its answer afresh and nothing is kept here: sources are asked in order, the
 * first with a definite answer returns at once, and the registry comes last.
 */
#include "platform/theme.h"

#include <cstdlib>
#include <string_view>

#include "platform/desktop_portal.h"
#include "platform/registry.h"

namespace platform {

bool apps_use_light_theme() {
    if (const char* forced = std::getenv("CORVANE_THEME")) {
        const std::string_view value = forced;
        if (value == "light") return true;
        if (value == "dark") return false;
    }
    // The desktop's own choice, where its portal tells one.
    if (const auto scheme = portal_color_scheme(); scheme && *scheme != ColorScheme::no_preference)
        return *scheme == ColorScheme::prefer_light;
    const auto value = registry::read_number(
        registry::Hive::current_user,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "AppsUseLightTheme");
    // Only the low 32 bits count, as in a DWORD: 0x100000000 would be masked to 0 and read as
    // dark.
    return value.has_value() && (*value & 0xFFFFFFFFu) != 0;
}

bool transparency_effects_enabled() {
    const auto value = registry::read_number(
        registry::Hive::current_user,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "EnableTransparency");
    return !value.has_value() || (*value & 0xFFFFFFFFu) != 0;
}

}  // namespace platform
