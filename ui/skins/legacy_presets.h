#pragma once
// The colour presets of older settings. A skin whose base still names one becomes a
// fluent-based skin of the preset's theme, with the preset's colours filling what it leaves unset.

#include <string>
#include <string_view>

#include "ui/skins/skin_manifest.h"

namespace skins {

struct ColorPreset {
    std::string_view id;
    std::string_view mode;  // "dark", "light", or empty for "system"
    std::string_view background;
    std::string_view text;
    std::string_view accent;
    std::string_view secondary;
};

const ColorPreset* find_color_preset(std::string_view id);
void migrate_legacy_preset(SkinManifest& manifest);

// A hexadecimal colour in its six-digit form followed by alpha_digits ("#abc", "24" ->
// "#aabbcc24"); a colour in another form gives fallback + alpha_digits.
std::string color_with_alpha(std::string_view color, std::string_view fallback, std::string_view alpha_digits);

}  // namespace skins
