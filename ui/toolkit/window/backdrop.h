#pragma once
// The blurred, tinted backdrop a window may show behind its content: its parameters, where its
// sprite goes in physical pixels, and the layer a presenter offers for it (none does yet, so
// every backdrop bind fails and hosts take the plain path).

#include <cstdint>

#include "ui/toolkit/media/geometry.h"

namespace orvelui {

struct BackdropParams {
    std::int32_t Kind = 0;  // 1: the blurred wallpaper where offered; else the host backdrop
    ColorF Tint{0, 0, 0, 1};  // its alpha is neither compared nor used
    float LuminosityOpacity = 0;
    float TintOpacity = 0;

    // Equal for the effect: everything but the tint's alpha.
    bool SameEffect(const BackdropParams& other) const;
};

// The backdrop sprite in physical pixels; hidden for an empty rect.
struct BackdropPlacement {
    bool visible = false;
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;
    float radius = 0;

    bool operator==(const BackdropPlacement&) const = default;
};

// A rect and corner radius in DIPs at `dpi`, with edges rounded to whole pixels.
BackdropPlacement PlaceBackdrop(const RectF& rect, float radius, float dpi);

// What the backdrop brush becomes: the raw source when both opacities are 0 or below, else a
// colour blend of the tint at `tint_opacity`, then a luminosity blend at `luminosity_opacity`
// (both clamped to 0..1).
struct BackdropEffect {
    bool wallpaper = false;
    bool plain = true;
    float red = 0;
    float green = 0;
    float blue = 0;
    float tint_opacity = 0;
    float luminosity_opacity = 0;

    bool operator==(const BackdropEffect&) const = default;
};
BackdropEffect DescribeBackdropEffect(const BackdropParams& params, bool wallpaper_offered);

// A presenter's backdrop: a sprite under the content, hidden until placed.
class BackdropLayer {
public:
    virtual ~BackdropLayer() = default;
    virtual bool WallpaperOffered() const = 0;
    // False when the effect cannot be built.
    virtual bool SetEffect(const BackdropEffect& effect) = 0;
    virtual void Place(const BackdropPlacement& placement) = 0;
};

}  // namespace orvelui
