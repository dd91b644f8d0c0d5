// Shadows on cairo, which has no blur: each layer is an A8 mask of the rounded rect at device
// resolution, blurred by three box passes each way (close to a Gaussian), then painted black.
#include "ui/toolkit/window/shadow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/window/cairo_detail.h"
#include "ui/toolkit/window/drawing_context.h"

namespace orvelui {

namespace {

constexpr std::array<ShadowLayer, 3> kBuiltInLayers{{{11, 0.42f, 0, 3}, {6, 0.30f, 0, 4}, {2.8f, 0.48f, 0, 3}}};

// The comparisons are negated so that a NaN side counts as empty too.
bool EmptyRect(const RectF& rect) { return !(rect.width > 0) || !(rect.height > 0); }

// Box widths whose three passes approximate a Gaussian of `sigma` pixels.
std::array<int, 3> BoxWidths(double sigma) {
    // One width rarely fits the variance as an odd integer, so two neighbouring odd widths are
    // mixed. For sigma 6 the ideal is sqrt(145) = 12.04, which steps down to 11, with 13 above it.
    // An even width would have no centre sample.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    lower = std::max(lower, 1);
    const int upper = lower + 2;
    // m is how many of the three boxes take the smaller width. For sigma 6 it is (432 - 363 - 132
    // - 9) / -48 = 1.5, rounded to 2, which gives the widths 11, 11 and 13.
    const double m = (12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
    const int small_boxes = static_cast<int>(std::lround(m));
    std::array<int, 3> widths{};
    for (int i = 0; i < 3; ++i) widths[i] = i < small_boxes ? lower : upper;
    return widths;
}

// One box pass along a line of `count` samples `step` apart; outside the line is transparent.
void BoxLine(const std::uint8_t* in, std::uint8_t* out, int count, std::ptrdiff_t step, int radius) {
    const int width = 2 * radius + 1;
    // The sum holds the samples from i - radius to i + radius that lie on the line, so the cost
    // per sample does not grow with the radius.
    int sum = 0;
    for (int i = 0; i <= radius && i < count; ++i) sum += in[i * step];
    for (int i = 0; i < count; ++i) {
        // Divides by the full width even near the ends, so samples beyond them count as 0. Adding
        // half the width rounds to nearest: 0, 255, 0 with radius 1 becomes 85, 85, 85.
        out[i * step] = static_cast<std::uint8_t>((sum + width / 2) / width);
        const int enter = i + radius + 1;
        const int leave = i - radius;
        if (enter < count) sum += in[enter * step];
        // Reads the original value again, so `out` must not be the same buffer as `in`: the sum
        // would lose an already blurred value and drift.
        if (leave >= 0) sum -= in[leave * step];
    }
}

void BlurAlpha(std::uint8_t* data, int width, int height, int stride, double sigma) {
    if (!(sigma > 0.25)) return;
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(stride) * height);
    for (const int box : BoxWidths(sigma)) {
        const int radius = (box - 1) / 2;
        if (radius == 0) continue;
        // Rows go from data to scratch and columns back to data, so the result is in data after
        // each box and a skipped box needs no copy.
        for (int y = 0; y < height; ++y) BoxLine(data + y * stride, scratch.data() + y * stride, width, 1, radius);
        for (int x = 0; x < width; ++x) BoxLine(scratch.data() + x, data + x, height, stride, radius);
    }
}

// Draws one layer onto `cr` (user space in DIPs, `scale` device pixels per DIP).
bool DrawLayerOn(cairo_t* cr, double scale, const RectF& rect, float radius, const ShadowLayer& layer) {
    // Room for three standard deviations and 4 DIPs more: blur 11 gives 37, so a rect 50 wide
    // needs a mask 124 wide.
    const double pad = 3.0 * layer.blur + 4;
    const double width = rect.width + 2 * pad, height = rect.height + 2 * pad;
    if (!(width >= 2) || !(height >= 2)) return false;
    // A transparent layer is drawn, only invisibly: its owner keeps its shadow and falls back to nothing.
    if (!(layer.opacity > 0)) return true;
    const double limit = kRendererImageLimits.max_dimension;
    // Compared as doubles before the casts below, since converting a value too large for int is
    // undefined; NaN fails the negated tests.
    const double px_w = std::ceil(width * scale), px_h = std::ceil(height * scale);
    if (!(px_w <= limit) || !(px_h <= limit)) return false;
    CairoSurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(px_w), static_cast<int>(px_h)));
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return false;
    {
        CairoPtr m(cairo_create(mask.get()));
        cairo_scale(m.get(), scale, scale);
        RoundedRectPath(m.get(), {static_cast<float>(pad), static_cast<float>(pad), rect.width, rect.height}, radius,
                        radius);
        cairo_set_source_rgba(m.get(), 0, 0, 0, 1);
        cairo_fill(m.get());
    }
    // Cairo needs a flush before its pixels are touched directly and mark_dirty afterwards, or it
    // may work from stale data.
    cairo_surface_flush(mask.get());
    BlurAlpha(cairo_image_surface_get_data(mask.get()), static_cast<int>(px_w), static_cast<int>(px_h),
              cairo_image_surface_get_stride(mask.get()), layer.blur * scale);
    cairo_surface_mark_dirty(mask.get());
    cairo_save(cr);
    // The rect sits at (pad, pad) in the mask, hence the subtraction. The inverse scale then makes
    // one mask pixel one device pixel: at 144 DPI, 1 / 1.5 cancels the 1.5 of user space.
    cairo_translate(cr, rect.x - pad + layer.offset_x, rect.y - pad + layer.offset_y);
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_source_rgba(cr, 0, 0, 0, std::min(layer.opacity, 1.0f));
    cairo_mask_surface(cr, mask.get(), 0, 0);
    cairo_restore(cr);
    return true;
}

ShadowLayer Scaled(const ShadowLayer& layer, float size_scale, float opacity_scale) {
    return {layer.blur * size_scale, layer.opacity * opacity_scale, layer.offset_x * size_scale,
            layer.offset_y * size_scale};
}

// The pieces of one axis: source [from, to) of the template onto the destination.
struct Slice {
    float source_from, source_to, dest_from, dest_to;
};

// Maps one axis of the template, margins included, onto the destination and returns the number of
// slices filled in. The template side is the smaller of the rect's side and the measured one, so
// unequal sides mean a longer rect whose middle must stretch.
int Slices(float template_side, float rect_side, float margin, float corner_reach, float dest_origin,
           std::array<Slice, 3>& out) {
    const float source = template_side + 2 * margin;
    const float dest = rect_side + 2 * margin;
    if (template_side == rect_side) {
        out[0] = {0, source, dest_origin, dest_origin + dest};
        return 1;
    }
    // The corner's curve and its blur end at corner_reach + margin; beyond that the profile is
    // constant, so a strip of 4 DIPs can be stretched. With the built-in layers, radius 8 and a
    // rect side of 300, source is 184, a and tail are 90, and the strip 90 to 94 fills 90 to 290.
    const float a = corner_reach + margin + 2;
    const float tail = source - (a + 4);
    out[0] = {0, a, dest_origin, dest_origin + a};
    out[1] = {a, a + 4, dest_origin + a, dest_origin + dest - tail};
    out[2] = {a + 4, source, dest_origin + dest - tail, dest_origin + dest};
    return 3;
}

}  // namespace

std::span<const ShadowLayer> BuiltInShadowLayers() { return kBuiltInLayers; }

ShadowTemplateGeometry MeasureShadowTemplate(std::span<const ShadowLayer> layers, float radius, float size_scale) {
    const float s = EffectiveShadowSizeScale(size_scale);
    // One margin serves all four sides, so the larger offset of either axis counts, whatever its
    // sign.
    float extent = 0;
    for (const ShadowLayer& layer : layers)
        extent = std::max(extent, std::max(std::fabs(layer.offset_x), std::fabs(layer.offset_y)) * s +
                                      (s * layer.blur * 3 + 4));
    ShadowTemplateGeometry g;
    g.margin = std::ceil(extent);
    g.corner_reach = std::max(0.0f, radius) + g.margin;
    // The 8 spare DIPs hold the strip of 4 that Slices stretches, with 2 on either side.
    g.side = std::ceil(2 * g.corner_reach + 8);
    return g;
}

ShadowCache::ShadowCache() = default;
ShadowCache::~ShadowCache() = default;

void ShadowCache::Reset() {
    template_.reset();
    key_ = {};
}

bool ShadowCache::Draw(DrawingContext* context, const RectF& rect, float radius, std::span<const ShadowLayer> layers,
                       float size_scale, float opacity_scale) {
    if (context == nullptr || EmptyRect(rect) || layers.empty()) return false;
    const float dpi = context->Dpi() > 0 ? context->Dpi() : 96;
    const float s = EffectiveShadowSizeScale(size_scale);
    const ShadowTemplateGeometry g = MeasureShadowTemplate(layers, radius, size_scale);
    // Sides are capped at g.side, so larger rects share one template, and the position is left
    // out. The layers are copied because the span may not outlive the call.
    Key key{std::min(g.side, rect.width), std::min(g.side, rect.height), radius, size_scale, opacity_scale, dpi, dpi,
            std::vector<ShadowLayer>(layers.begin(), layers.end()), context->Generation()};
    const float margin = g.margin;
    if (!template_ || !(key == key_)) {
        // Dropping the old template first means a failed build leaves the cache empty and the next
        // call tries again.
        Reset();
        const double scale = dpi / 96.0;
        const float width = key.width + 2 * margin, height = key.height + 2 * margin;
        CairoSurfacePtr surface = NewImageSurface(static_cast<std::uint32_t>(std::ceil(width * scale)),
                                                  static_cast<std::uint32_t>(std::ceil(height * scale)), false);
        if (!surface) return false;
        bool drawn = false;
        {
            CairoPtr cr(cairo_create(surface.get()));
            cairo_scale(cr.get(), scale, scale);
            for (const ShadowLayer& layer : layers)
                drawn |= DrawLayerOn(cr.get(), scale, {margin, margin, key.width, key.height}, radius,
                                     Scaled(layer, s, opacity_scale));
            if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) drawn = false;
        }
        if (!drawn) return false;
        cairo_surface_flush(surface.get());
        auto impl = std::make_unique<Bitmap::Impl>();
        impl->surface = std::move(surface);
        impl->size = {width, height};
        impl->generation = context->Generation();
        template_ = std::make_unique<Bitmap>(std::move(impl));
        key_ = std::move(key);
        ++builds_;
    }

    const PixelSize pixels = template_->Pixels();
    const SizeF size = template_->Size();
    const float to_px_x = pixels.width / size.width, to_px_y = pixels.height / size.height;
    std::array<Slice, 3> columns{}, rows{};
    const int column_count = Slices(key_.width, rect.width, margin, g.corner_reach, rect.x - margin, columns);
    const int row_count = Slices(key_.height, rect.height, margin, g.corner_reach, rect.y - margin, rows);
    for (int r = 0; r < row_count; ++r) {
        for (int c = 0; c < column_count; ++c) {
            const Slice& col = columns[c];
            const Slice& row = rows[r];
            const RectF destination{col.dest_from, row.dest_from, col.dest_to - col.dest_from, row.dest_to - row.dest_from};
            const RectF source{col.source_from * to_px_x, row.source_from * to_px_y,
                               (col.source_to - col.source_from) * to_px_x, (row.source_to - row.source_from) * to_px_y};
            context->DrawBitmapRect(*template_, destination, source, 1, BitmapInterpolation::Linear, true);
        }
    }
    return true;
}

bool DrawShadowLayer(DrawingContext& context, const RectF& rect, float radius, const ShadowLayer& layer) {
    return DrawLayerOn(context.impl().cr.get(), context.Dpi() / 96.0, rect, radius, layer);
}

bool DrawShadowLayers(DrawingContext* context, const RectF& rect, float radius, std::span<const ShadowLayer> layers,
                      float size_scale, float opacity_scale) {
    if (context == nullptr || EmptyRect(rect)) return false;
    const float s = EffectiveShadowSizeScale(size_scale);
    bool drawn = false;
    for (const ShadowLayer& layer : layers) drawn |= DrawShadowLayer(*context, rect, radius, Scaled(layer, s, opacity_scale));
    return drawn;
}

void DrawFallbackShadow(DrawingContext* context, const RectF& rect, float radius, float size_scale,
                        float opacity_scale) {
    if (context == nullptr || !DrawableRect(rect)) return;
    const float s = EffectiveShadowSizeScale(size_scale);
    cairo_t* cr = context->impl().cr.get();
    for (int i = 1; i <= 20; ++i) {
        // Each pass fills a whole grown rect, so the alphas pile up towards the middle. At both
        // scales 1, pass 10 grows by 11.5 DIPs, drops by 4 and paints at 0.5² × 0.14 = 0.035; in
        // pass 20 the fade reaches 0.
        const double fade = 1.0 - i / 20.0;
        const float grow = i * 1.15f * s;
        const float drop = i * 0.4f * s;
        RoundedRectPath(cr, {rect.x - grow, rect.y - grow + drop, rect.width + 2 * grow, rect.height + 2 * grow},
                        grow + radius, grow + radius);
        cairo_set_source_rgba(cr, 0, 0, 0, fade * fade * 0.14 * opacity_scale);
        cairo_fill(cr);
    }
}

void DrawDefaultShadow(DrawingContext* context, const RectF& rect, float radius, float size_scale,
                       float opacity_scale) {
    if (EmptyRect(rect)) return;
    // One drawn layer is enough to suppress the rings, and a layer of opacity 0 counts as drawn.
    if (!DrawShadowLayers(context, rect, radius, BuiltInShadowLayers(), size_scale, opacity_scale))
        DrawFallbackShadow(context, rect, radius, size_scale, opacity_scale);
}

}  // namespace orvelui
