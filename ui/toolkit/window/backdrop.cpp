/*
 * Turns backdrop settings into plain values a presenter can apply: a placement in pixels and a
 * clamped brush description.
 */
#include "ui/toolkit/window/backdrop.h"

#include <algorithm>
#include <cmath>

namespace orvelui {

bool BackdropParams::SameEffect(const BackdropParams& o) const {
    return Kind == o.Kind && Tint.r == o.Tint.r && Tint.g == o.Tint.g && Tint.b == o.Tint.b &&
           LuminosityOpacity == o.LuminosityOpacity && TintOpacity == o.TintOpacity;
}

BackdropPlacement PlaceBackdrop(const RectF& rect, float radius, float dpi) {
    // The negated comparison also hides a rect whose size is NaN.
    if (!(rect.width > 0) || !(rect.height > 0)) return {};
    const float s = dpi / 96.0f;
    // Rounds edges, not sizes, so that adjoining rects meet: x 1 and width 3 at 144 DPI give edges
    // 2 and 6, hence width 4, where 4.5 alone would round to 5.
    const float l = std::round(rect.x * s);
    const float t = std::round(rect.y * s);
    const float r = std::round((rect.x + rect.width) * s);
    const float b = std::round((rect.y + rect.height) * s);
    return {true, l, t, r - l, b - t, std::max(0.0f, radius) * s};
}

BackdropEffect DescribeBackdropEffect(const BackdropParams& params, bool wallpaper_offered) {
    BackdropEffect effect;
    effect.wallpaper = params.Kind == 1 && wallpaper_offered;
    effect.plain = !(params.LuminosityOpacity > 0) && !(params.TintOpacity > 0);
    if (effect.plain) return effect;
    effect.red = params.Tint.r;
    effect.green = params.Tint.g;
    effect.blue = params.Tint.b;
    effect.tint_opacity = std::clamp(params.TintOpacity, 0.0f, 1.0f);
    effect.luminosity_opacity = std::clamp(params.LuminosityOpacity, 0.0f, 1.0f);
    return effect;
}

}  // namespace orvelui
