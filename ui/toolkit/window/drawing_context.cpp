#include "ui/toolkit/window/drawing_context.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/media/pango_fonts.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/window/cairo_detail.h"

namespace orvelui {

namespace {

void RoundedPath(cairo_t* cr, const RectF& rect, float radius) {
    const double r = std::clamp<double>(radius, 0.0, std::min(rect.width, rect.height) / 2.0);
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    cairo_new_path(cr);
    if (!(r > 0)) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

bool Drawable(const RectF& rect) {
    return rect.width > 0 && rect.height > 0 && std::isfinite(rect.x) && std::isfinite(rect.y) &&
           std::isfinite(rect.width) && std::isfinite(rect.height);
}

void SetColor(cairo_t* cr, ColorF c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

}  // namespace

Bitmap::Bitmap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Bitmap::~Bitmap() = default;

PixelSize Bitmap::Pixels() const {
    return {static_cast<std::uint32_t>(cairo_image_surface_get_width(impl_->surface.get())),
            static_cast<std::uint32_t>(cairo_image_surface_get_height(impl_->surface.get()))};
}
SizeF Bitmap::Size() const { return impl_->size; }
std::uint64_t Bitmap::Generation() const { return impl_->generation; }
std::uint32_t Bitmap::PixelAt(std::uint32_t x, std::uint32_t y) const { return ImagePixelAt(impl_->surface.get(), x, y); }

DrawingContext::DrawingContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DrawingContext::~DrawingContext() = default;

float DrawingContext::Dpi() const { return impl_->dpi; }
std::uint64_t DrawingContext::Generation() const { return impl_->generation; }

void DrawingContext::Clear(ColorF color) {
    cairo_t* cr = impl_->cr.get();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetColor(cr, color);
    cairo_paint(cr);
    cairo_restore(cr);
}

void DrawingContext::FillRectangle(const RectF& rect, const SolidColorBrush& brush) {
    FillRoundedRectangle(rect, 0, brush);
}

void DrawingContext::FillRoundedRectangle(const RectF& rect, float radius, const SolidColorBrush& brush) {
    if (brush.Generation() != impl_->generation || !Drawable(rect)) return;
    cairo_t* cr = impl_->cr.get();
    RoundedPath(cr, rect, radius);
    SetColor(cr, brush.Color());
    cairo_fill(cr);
}

void DrawingContext::DrawRoundedRectangle(const RectF& rect, float radius, const SolidColorBrush& brush,
                                          float stroke_width) {
    if (brush.Generation() != impl_->generation || !Drawable(rect) || !(stroke_width > 0)) return;
    cairo_t* cr = impl_->cr.get();
    RoundedPath(cr, rect, radius);
    SetColor(cr, brush.Color());
    cairo_set_line_width(cr, stroke_width);
    cairo_stroke(cr);
}

void DrawingContext::DrawBitmap(const Bitmap& bitmap, const RectF& destination, float opacity) {
    if (bitmap.Generation() != impl_->generation || !Drawable(destination) || !(opacity > 0)) return;
    const PixelSize pixels = bitmap.Pixels();
    cairo_t* cr = impl_->cr.get();
    cairo_save(cr);
    cairo_rectangle(cr, destination.x, destination.y, destination.width, destination.height);
    cairo_clip(cr);
    cairo_translate(cr, destination.x, destination.y);
    cairo_scale(cr, destination.width / pixels.width, destination.height / pixels.height);
    cairo_set_source_surface(cr, bitmap.impl().surface.get(), 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, std::min(opacity, 1.0f));
    cairo_restore(cr);
}

void DrawingContext::DrawTextLayout(const TextLayout& layout, PointF origin, const SolidColorBrush& brush) {
    if (brush.Generation() != impl_->generation) return;
    ShowTextLayout(impl_->cr.get(), layout, origin, brush.Color());
}

void DrawingContext::PushAxisAlignedClip(const RectF& rect) {
    cairo_t* cr = impl_->cr.get();
    cairo_save(cr);
    cairo_rectangle(cr, rect.x, rect.y, std::max(0.0f, rect.width), std::max(0.0f, rect.height));
    cairo_clip(cr);
    ++impl_->clip_depth;
}

void DrawingContext::PopAxisAlignedClip() {
    if (impl_->clip_depth == 0) return;
    --impl_->clip_depth;
    cairo_restore(impl_->cr.get());
}

}  // namespace orvelui
