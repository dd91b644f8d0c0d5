#pragma once
// Cairo behind the window module's opaque types; for the toolkit's .cpp files only.

#include <cairo.h>

#include <memory>
#include <vector>

#include "ui/toolkit/window/drawing_context.h"
#include "ui/toolkit/window/presenter.h"

namespace orvelui {

struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

struct CairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;

struct Surface::Impl {
    CairoSurfacePtr surface;
};

struct Bitmap::Impl {
    CairoSurfacePtr surface;  // ARGB32
    SizeF size;               // DIPs
    std::uint64_t generation = 0;
};

// An ARGB32 image surface of that many pixels, or null (0 or too large a side, no memory).
CairoSurfacePtr NewImageSurface(std::uint32_t width, std::uint32_t height, bool opaque);
// 0xAARRGGBB of one pixel of an image surface; 0 outside.
std::uint32_t ImagePixelAt(cairo_surface_t* surface, std::uint32_t x, std::uint32_t y);

struct DrawingContext::Impl {
    CairoPtr cr;
    float dpi = 96;
    std::uint64_t generation = 0;
    int clip_depth = 0;
    TextAntialiasMode text_antialias = TextAntialiasMode::Default;
    // One entry per pushed layer: its opacity, or a negative value for a clip layer.
    std::vector<float> layers;
};

// The path of a rectangle with elliptic corners (each radius clamped to half its side).
void RoundedRectPath(cairo_t* cr, const RectF& rect, float radius_x, float radius_y);
// Width and height above 0, every value finite.
bool DrawableRect(const RectF& rect);

}  // namespace orvelui
