/*
 * Looks up old colour presets and rewrites a skin that is based on one. The migration moves the
 * base to fluent, keeps only the preset's theme, then fills the unset colours of that theme's
 * candidate window and, from those, its toolbar. Colours the skin sets itself are kept, and the
 * derived ones follow them, so the order of the fills matters.
 */
#include "ui/skins/legacy_presets.h"

#include <algorithm>
#include <array>

#include "platform/ascii.h"

namespace skins {
namespace {

constexpr std::array<ColorPreset, 6> kPresets{{
    {"system", "", "", "", "", ""},
    {"tarnwick", "dark", "#2A2B27", "#FFFFFF", "#7FE08E", "#9FB5A3"},
    {"light", "light", "#FFFFFF", "#1A1A1A", "#005FB8", "#6A6F76"},
    {"paper", "light", "#F7F5F0", "#1A1E1B", "#2C7A4B", "#6E6A5E"},
    {"night", "dark", "#16262F", "#E6F1F4", "#4FD1C5", "#86A6B0"},
    {"ink", "dark", "#1A1A1A", "#9A9A9A", "#FFFFFF", "#9A9A9A"},
}};

void fill(std::string& field, std::string_view value) {
    if (field.empty()) field = value;
}

}  // namespace

const ColorPreset* find_color_preset(std::string_view id) {
    for (const ColorPreset& preset : kPresets)
        if (preset.id == id) return &preset;
    return nullptr;
}

std::string color_with_alpha(std::string_view color, std::string_view fallback, std::string_view alpha_digits) {
    const bool hex = !color.empty() && color.front() == '#' &&
                     std::all_of(color.begin() + 1, color.end(), platform::is_hex_digit);
    std::string result;
    // Sizes count the "#". The first three digits are doubled, and a fourth, the old alpha, is
    // dropped.
    if (hex && (color.size() == 4 || color.size() == 5)) {
        result = "#";
        for (std::size_t i = 1; i < 4; ++i) result.append(2, color[i]);
    } else if (hex && (color.size() == 7 || color.size() == 9)) {
        // Drops any old alpha: "#11223380" with "24" gives "#11223324".
        result = color.substr(0, 7);
    } else {
        result = fallback;
    }
    result += alpha_digits;
    return result;
}

void migrate_legacy_preset(SkinManifest& manifest) {
    const ColorPreset* preset = find_color_preset(manifest.base);
    if (!preset) return;
    manifest.base = "fluent";
    // The "system" preset names no theme or colours, so only the base changes.
    if (preset->mode.empty()) return;

    std::erase_if(manifest.themes, [&](const std::string& theme) { return theme != preset->mode; });
    const bool dark = preset->mode == "dark";
    CandidateSkinColors& c = dark ? manifest.dark : manifest.light;
    fill(c.surface, preset->background);
    fill(c.border, "#0000001F");
    fill(c.text, preset->text);
    fill(c.number, preset->secondary);
    fill(c.accent, preset->accent);
    // Must follow the accent fill. With nothing set, "night" has accent "#4FD1C5" and so selected
    // "#4FD1C524"; a skin's own accent would be tinted instead.
    fill(c.selected, color_with_alpha(c.accent, preset->accent, "24"));
    fill(c.hover, color_with_alpha(c.text, preset->text, "0F"));
    fill(c.selected_text, c.accent);
    fill(c.selected_number, c.number);
    fill(c.translation, c.number);
    fill(c.menu.background, c.surface);
    fill(c.menu.border, c.border);
    fill(c.menu.text, c.text);
    fill(c.menu.hover, c.hover);

    ToolbarSkinColors& t = dark ? manifest.toolbar_dark : manifest.toolbar_light;
    // Reads the colours filled above, so a surface set by the skin also reaches its toolbar.
    fill(t.background, c.surface);
    fill(t.border, c.border);
    fill(t.handle, c.accent);
    fill(t.divider, c.border);
    fill(t.icon, c.text);
    fill(t.hover, c.hover);
}

}  // namespace skins
