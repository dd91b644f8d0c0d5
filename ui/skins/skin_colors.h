#pragma once
// Colour texts of skins turned into colours, and the five base colours of a skin for one theme.

#include <cstdint>
#include <string_view>

#include "ui/skins/skin_manifest.h"
#include "ui/toolkit/media/geometry.h"

namespace skins {

// background, border, text, candidate text, preedit text
struct SkinBaseColors {
    orvelui::ColorF background;
    orvelui::ColorF border;
    orvelui::ColorF text;
    orvelui::ColorF candidate_text;
    orvelui::ColorF preedit_text;
};

// "#RGB", "#RGBA", "#RRGGBB", "#RRGGBBAA" (the "#" optional), "rgb(r, g, b)", "rgba(r, g, b, a)"
// and "transparent"; anything else, "auto" and "none" give the fallback. Numbers are read the
// same in every locale. Channels are not clamped.
orvelui::ColorF ParseColorString(std::string_view text, orvelui::ColorF fallback);
// 0xRRGGBB and an alpha.
orvelui::ColorF ColorFromRgb(std::uint32_t rgb, float alpha);
// 0..1 to 0..255, clamped, rounded half away from zero.
int ChannelToByte(float x);
// The colour over an opaque background; the result is opaque.
orvelui::ColorF CompositeOver(orvelui::ColorF color, orvelui::ColorF background);
// CompositeOver packed as 0x00BBGGRR, for drawing that has no translucency.
std::uint32_t BlendToColorref(orvelui::ColorF color, orvelui::ColorF background);
// Background, border and text made opaque over `background` (border and text over the new
// background); the candidate and preedit slots are zero.
SkinBaseColors FlattenIndicatorColors(const SkinBaseColors& colors, orvelui::ColorF background);

// The theme's defaults, then the skin's surface, border and text, then the override set's
// (an external skin's colours of the same theme), then the configured text colour
// (text_override; "auto" leaves the skin's).
SkinBaseColors ResolveSkinBaseColors(const SkinManifest& skin, bool light, std::string_view text_override,
                                     const CandidateSkinColors* override_set);
// The same with the built-in skin of preferred_id when it is not empty, else of skin_id.
SkinBaseColors ResolveSkinBaseColorsForSkin(std::string_view skin_id, bool light, std::string_view text_override,
                                            const CandidateSkinColors* override_set, std::string_view preferred_id);

}  // namespace skins
