#pragma once
// Soft drop shadows under rounded rectangles: a stack of layers, each a blurred, offset,
// translucent black copy of the rectangle. Blurring is costly, so a ShadowCache renders the
// shadow of one corner radius once into a small template and stretches its middle for any size.
// UI thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ui/toolkit/media/geometry.h"

namespace orvelui {

class Bitmap;
class DrawingContext;

struct ShadowLayer {
    float blur = 0;  // standard deviation, DIPs
    float opacity = 0;
    float offset_x = 0;
    float offset_y = 0;
    bool operator==(const ShadowLayer&) const = default;
};

// The layers drawn when an owner has none of its own.
std::span<const ShadowLayer> BuiltInShadowLayers();
// Size scales below this are drawn at it.
inline constexpr float kMinShadowSizeScale = 0.15f;
inline float EffectiveShadowSizeScale(float scale) { return scale > kMinShadowSizeScale ? scale : kMinShadowSizeScale; }

// The template's reach: margin R around the rect (the blur and offset extent, rounded up),
// S = radius + R, and the side T beyond which the template's middle is stretched.
struct ShadowTemplateGeometry {
    float margin = 0;
    float corner_reach = 0;
    float side = 0;
};
ShadowTemplateGeometry MeasureShadowTemplate(std::span<const ShadowLayer> layers, float radius, float size_scale);

class ShadowCache {
public:
    ShadowCache();
    ~ShadowCache();
    ShadowCache(const ShadowCache&) = delete;
    ShadowCache& operator=(const ShadowCache&) = delete;

    // The shadow of the rounded rect from the template, rebuilt when the key changed; false when
    // nothing could be drawn (no context, an empty rect, no layers, no layer drawable).
    bool Draw(DrawingContext* context, const RectF& rect, float radius, std::span<const ShadowLayer> layers,
              float size_scale, float opacity_scale);
    void Reset();
    bool Empty() const { return template_ == nullptr; }
    // The rect part the template was built for (tw × th), and how often it was built.
    SizeF TemplateSize() const { return {key_.width, key_.height}; }
    std::uint64_t BuildCount() const { return builds_; }

private:
    struct Key {
        float width = 0, height = 0, radius = 0, size_scale = 0, opacity_scale = 0, dpi_x = 0, dpi_y = 0;
        std::vector<ShadowLayer> layers;
        std::uint64_t generation = 0;
        bool operator==(const Key&) const = default;
    };

    std::unique_ptr<Bitmap> template_;
    Key key_;
    std::uint64_t builds_ = 0;
};

// One layer drawn directly; false when its padded size is below 2 DIPs or no mask can be made.
bool DrawShadowLayer(DrawingContext& context, const RectF& rect, float radius, const ShadowLayer& layer);
// Every layer directly (scaled), no cache; true when at least one was drawn.
bool DrawShadowLayers(DrawingContext* context, const RectF& rect, float radius, std::span<const ShadowLayer> layers,
                      float size_scale, float opacity_scale);
// Twenty widening translucent rings: cheap, no offscreen target.
void DrawFallbackShadow(DrawingContext* context, const RectF& rect, float radius, float size_scale,
                        float opacity_scale);
// The built-in layers, and the rings when none could be drawn.
void DrawDefaultShadow(DrawingContext* context, const RectF& rect, float radius, float size_scale,
                       float opacity_scale);

}  // namespace orvelui
