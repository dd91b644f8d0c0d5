/*
 * Parses colour texts, mixes and packs colours, and resolves the base colours of a skin for one
 * theme. Resolution works in layers: each parse gets the colour so far as its fallback, so an
 * empty or unreadable text leaves the earlier layer in place. Parsed channels can lie outside 0 to
 * 1; they are clamped only when turned into bytes, while alpha is clamped when compositing.
 */
#include "ui/skins/skin_colors.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

#include "platform/ascii.h"
#include "ui/skins/builtin_skins.h"

namespace skins {
namespace {

using orvelui::ColorF;

// A fixed ASCII set; std::isspace depends on the locale and is undefined for negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

using platform::hex_digit_value;

ColorF parse_function(std::string_view text, ColorF fallback) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return fallback;
    std::string numbers(text.substr(open + 1, close - open - 1));
    // Commas become spaces, so both separators read alike: "rgba(7, 193, 96, 0.32)" yields 7, 193,
    // 96 and alpha 0.32.
    std::replace(numbers.begin(), numbers.end(), ',', ' ');
    // A decimal comma in the user's locale must not change how a skin reads.
    std::istringstream in(numbers);
    in.imbue(std::locale::classic());
    double r = 0, g = 0, b = 0;
    // All three channels must be read. A "%" after the first number stops the next read, so such a
    // text gives the fallback.
    if (!(in >> r >> g >> b)) return fallback;
    double a = 1;
    // A failed extraction writes 0 to its target, so a separate variable keeps the alpha at 1 when
    // none is given.
    if (double read = 0; in >> read) a = read;
    return ColorF{static_cast<float>(r / 255.0), static_cast<float>(g / 255.0), static_cast<float>(b / 255.0),
                  static_cast<float>(a)};
}

ColorF parse_hex(std::string_view digits, ColorF fallback) {
    // An empty text passes this test but matches none of the lengths below, so it still ends in
    // the fallback.
    if (!std::all_of(digits.begin(), digits.end(), platform::is_hex_digit)) return fallback;
    std::string full;
    if (digits.size() == 3 || digits.size() == 4) {
        // Doubles each digit: "f80" becomes "ff8800".
        for (char c : digits) full.append(2, c);
    } else if (digits.size() == 6 || digits.size() == 8) {
        full = digits;
    } else {
        return fallback;
    }
    // Takes the index of the first of two digits, hence the steps 0, 2, 4 and 6; "80" is 8 × 16 +
    // 0 = 128.
    auto byte = [&](std::size_t i) { return static_cast<float>(hex_digit_value(full[i]) * 16 + hex_digit_value(full[i + 1])); };
    return ColorF{byte(0) / 255.0f, byte(2) / 255.0f, byte(4) / 255.0f, full.size() == 8 ? byte(6) / 255.0f : 1.0f};
}

void apply_colors(const CandidateSkinColors& colors, SkinBaseColors& base) {
    if (!colors.surface.empty()) base.background = ParseColorString(colors.surface, base.background);
    if (!colors.border.empty()) base.border = ParseColorString(colors.border, base.border);
    if (!colors.text.empty()) base.text = ParseColorString(colors.text, base.text);
}

}  // namespace

ColorF ParseColorString(std::string_view text, ColorF fallback) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // Must come before the hexadecimal parse.
    if (text.empty() || text == "auto" || text == "none") return fallback;
    if (text == "transparent") return ColorF{0, 0, 0, 0};
    if (text.starts_with("rgba(") || text.starts_with("rgb(")) return parse_function(text, fallback);
    if (text.starts_with('#')) text.remove_prefix(1);
    return parse_hex(text, fallback);
}

ColorF ColorFromRgb(std::uint32_t rgb, float alpha) {
    return ColorF{static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(rgb & 0xFF) / 255.0f, alpha};
}

int ChannelToByte(float x) {
    // std::clamp would pass NaN through, and converting NaN to int is undefined, so it counts as
    // 0.
    const float clamped = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    return static_cast<int>(std::round(clamped * 255.0f));
}

ColorF CompositeOver(ColorF color, ColorF background) {
    const float t = std::isnan(color.a) ? 0.0f : std::clamp(color.a, 0.0f, 1.0f);
    // Black at alpha 0.12 over white gives 0.12 × 0 + 0.88 × 1 = 0.88 in each channel.
    return ColorF{t * color.r + (1 - t) * background.r, t * color.g + (1 - t) * background.g,
                  t * color.b + (1 - t) * background.b, 1.0f};
}

std::uint32_t BlendToColorref(ColorF color, ColorF background) {
    const ColorF c = CompositeOver(color, background);
    // Red goes in the lowest byte: an opaque #FF8000 becomes 0x000080FF.
    return static_cast<std::uint32_t>(ChannelToByte(c.r)) | static_cast<std::uint32_t>(ChannelToByte(c.g)) << 8 |
           static_cast<std::uint32_t>(ChannelToByte(c.b)) << 16;
}

SkinBaseColors FlattenIndicatorColors(const SkinBaseColors& colors, ColorF background) {
    SkinBaseColors flat;
    // Flattened first, because border and text are then laid over this result and not over the raw
    // background.
    flat.background = CompositeOver(colors.background, background);
    flat.border = CompositeOver(colors.border, flat.background);
    flat.text = CompositeOver(colors.text, flat.background);
    return flat;
}

SkinBaseColors ResolveSkinBaseColors(const SkinManifest& skin, bool light, std::string_view text_override,
                                     const CandidateSkinColors* override_set) {
    SkinBaseColors base;
    if (light) {
        base.background = ColorF{1, 1, 1, 1};
        base.border = ColorF{0, 0, 0, 0.12f};
        base.text = ColorFromRgb(0x1A1A1A, 1);
    } else {
        base.background = ColorFromRgb(0x202020, 1);
        // An alpha of 46 / 255 is about 0.18.
        base.border = ColorFromRgb(0x9B9B9B, 46 / 255.0f);
        base.text = ColorFromRgb(0xE9E8E8, 1);
    }
    apply_colors(light ? skin.light : skin.dark, base);
    if (override_set) apply_colors(*override_set, base);
    // Copied only after both layers are applied, so the two slots inherit the final text colour
    // unless the override set names their own.
    base.candidate_text = base.preedit_text = base.text;
    if (override_set) {
        base.candidate_text = ParseColorString(override_set->candidate_text, base.text);
        base.preedit_text = ParseColorString(override_set->preedit_text, base.text);
    }
    // A readable override replaces all three text colours, even those from the override set; with
    // "auto" or an empty text each keeps its own value.
    for (ColorF* c : {&base.text, &base.candidate_text, &base.preedit_text}) *c = ParseColorString(text_override, *c);
    return base;
}

SkinBaseColors ResolveSkinBaseColorsForSkin(std::string_view skin_id, bool light, std::string_view text_override,
                                            const CandidateSkinColors* override_set, std::string_view preferred_id) {
    // The preferred id is chosen whenever it is not empty, even if unknown; the lookup then falls
    // back to fluent, not to skin_id.
    const std::string_view id = preferred_id.empty() ? skin_id : preferred_id;
    return ResolveSkinBaseColors(builtin_skin_or_default(id).manifest, light, text_override, override_set);
}

}  // namespace skins
