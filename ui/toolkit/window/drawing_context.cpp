/*
 * Draws shapes, bitmaps and text in DIPs on a cairo context whose matrix carries the DPI scale.
 * Brushes and bitmaps bear the generation they were made for, and a drawing call that gets one
 * from a different generation draws nothing. Clips and layers either save cairo's state or open a
 * group, and the matching pop undoes that. Both kinds share cairo's single stack though they are
 * counted apart, so they must be closed in the reverse order of opening.
 */
#include "ui/toolkit/window/drawing_context.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/media/pango_fonts.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/window/cairo_detail.h"

namespace orvelui {

namespace {

void SetColor(cairo_t* cr, ColorF c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Rounds in device space and maps back. With scale 1.5 and offset 0, the value 1 lands on 1.5, is
// rounded to 2 and returns as 1.333. The scale must not be 0, which `Snapper` ensures by handing
// out positive scales only.
double SnapOne(double v, double scale, double offset) { return (std::round(v * scale + offset) - offset) / scale; }

}  // namespace

void RoundedRectPath(cairo_t* cr, const RectF& rect, float radius_x, float radius_y) {
    // A radius of 20 on a side of 30 becomes 15, so opposite corners meet but do not overlap.
    const double rx = std::clamp<double>(radius_x, 0.0, rect.width / 2.0);
    const double ry = std::clamp<double>(radius_y, 0.0, rect.height / 2.0);
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    cairo_new_path(cr);
    // One radius of 0 is enough to make the corners square. It also keeps a zero away from
    // `cairo_scale`, which would put the context into an error state.
    if (!(rx > 0) || !(ry > 0)) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Quarter ellipses: unit arcs in a scaled space.
    auto corner = [cr, rx, ry](double cx, double cy, double from, double to) {
        // The path is not part of the saved state, so the arc stays after the restore while the
        // scale goes. A later stroke therefore keeps an even width around the corners.
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, from, to);
        cairo_restore(cr);
    };
    // Clockwise from the top right, with y pointing down. Each arc is joined to the end of the one
    // before by a straight line, which gives the sides.
    corner(x + w - rx, y + ry, -M_PI / 2, 0);
    corner(x + w - rx, y + h - ry, 0, M_PI / 2);
    corner(x + rx, y + h - ry, M_PI / 2, M_PI);
    corner(x + rx, y + ry, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

bool DrawableRect(const RectF& rect) {
    return rect.width > 0 && rect.height > 0 && std::isfinite(rect.x) && std::isfinite(rect.y) &&
           std::isfinite(rect.width) && std::isfinite(rect.height);
}

// Applies this matrix first and `n` second. Scaling by 2 and then moving by 10 takes x = 3 to 16;
// the other way round the move is scaled too and gives 26.
Matrix3x2 Matrix3x2::Then(const Matrix3x2& n) const {
    return {m11 * n.m11 + m12 * n.m21, m11 * n.m12 + m12 * n.m22, m21 * n.m11 + m22 * n.m21,
            m21 * n.m12 + m22 * n.m22, dx * n.m11 + dy * n.m21 + n.dx, dx * n.m12 + dy * n.m22 + n.dy};
}

float PixelSnapper::SnapX(float v) const { return static_cast<float>(SnapOne(v, scale_x, offset_x)); }
float PixelSnapper::SnapY(float v) const { return static_cast<float>(SnapOne(v, scale_y, offset_y)); }

Bitmap::Bitmap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Bitmap::~Bitmap() = default;

// Read from the surface in pixels, unlike `Size`, which is stored in DIPs.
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

// Divides the DPI scale out again, so callers get back the DIP matrix they set. Cairo's yx
// corresponds to m12 and its xy to m21.
Matrix3x2 DrawingContext::Transform() const {
    cairo_matrix_t m;
    cairo_get_matrix(impl_->cr.get(), &m);
    const double k = impl_->dpi / 96.0;
    return {static_cast<float>(m.xx / k), static_cast<float>(m.yx / k), static_cast<float>(m.xy / k),
            static_cast<float>(m.yy / k), static_cast<float>(m.x0 / k), static_cast<float>(m.y0 / k)};
}

// Replaces the current matrix and does not add to it. The offsets are scaled as well: at 144 DPI a
// `dx` of 10 moves by 15 pixels.
void DrawingContext::SetTransform(const Matrix3x2& t) {
    const double k = impl_->dpi / 96.0;
    cairo_matrix_t m;
    cairo_matrix_init(&m, k * t.m11, k * t.m12, k * t.m21, k * t.m22, k * t.dx, k * t.dy);
    cairo_set_matrix(impl_->cr.get(), &m);
}

// Snapping works on each axis by itself, so a rotated, skewed or mirrored matrix has no snapper.
// The scales include the DPI factor because they come from cairo's matrix directly.
std::optional<PixelSnapper> DrawingContext::Snapper() const {
    cairo_matrix_t m;
    cairo_get_matrix(impl_->cr.get(), &m);
    if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || !(m.yy > 0)) return std::nullopt;
    return PixelSnapper{m.xx, m.yy, m.x0, m.y0};
}

void DrawingContext::Clear(ColorF color) {
    cairo_t* cr = impl_->cr.get();
    cairo_save(cr);
    // Replaces the pixels instead of blending, so a transparent colour really erases. The current
    // clip still limits the area, and the restore brings the usual operator back.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetColor(cr, color);
    cairo_paint(cr);
    cairo_restore(cr);
}

void DrawingContext::FillRectangle(const RectF& rect, const SolidColorBrush& brush) {
    FillRoundedRectangle(rect, 0, brush);
}

void DrawingContext::FillRoundedRectangle(const RectF& rect, float radius, const SolidColorBrush& brush) {
    FillRoundedRectangle(rect, radius, radius, brush);
}

void DrawingContext::FillRoundedRectangle(const RectF& rect, float radius_x, float radius_y,
                                          const SolidColorBrush& brush) {
    if (brush.Generation() != impl_->generation || !DrawableRect(rect)) return;
    cairo_t* cr = impl_->cr.get();
    RoundedRectPath(cr, rect, radius_x, radius_y);
    SetColor(cr, brush.Color());
    cairo_fill(cr);
}

void DrawingContext::FillEllipse(PointF center, float radius_x, float radius_y, const SolidColorBrush& brush) {
    if (brush.Generation() != impl_->generation) return;
    // An ellipse is a rounded rectangle whose radii are half its sides: centre (50, 50) with radii
    // 10 and 5 gives the rect (40, 45, 20, 10). Radii of 0 or below give no drawable rect and draw
    // nothing.
    FillRoundedRectangle({center.x - radius_x, center.y - radius_y, 2 * radius_x, 2 * radius_y}, radius_x, radius_y,
                         brush);
}

void DrawingContext::FillRoundedRectangle(const RectF& rect, const CornerRadii& radii, const SolidColorBrush& brush) {
    if (brush.Generation() != impl_->generation || !DrawableRect(rect)) return;
    // Half the shorter side keeps neighbouring corners from overlapping: a 100 by 20 rect allows
    // at most 10 per corner.
    const double limit = std::min(rect.width, rect.height) / 2.0;
    const auto clamp = [limit](float r) { return std::clamp<double>(r, 0.0, limit); };
    const double tl = clamp(radii.top_left), tr = clamp(radii.top_right), br = clamp(radii.bottom_right),
                 bl = clamp(radii.bottom_left);
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    cairo_t* cr = impl_->cr.get();
    cairo_new_path(cr);
    // Starts just past the top left arc and goes clockwise, ending with that arc. Where a radius
    // is 0 the line has already reached the corner and the arc is left out.
    cairo_move_to(cr, x + tl, y);
    cairo_line_to(cr, x + w - tr, y);
    if (tr > 0) cairo_arc(cr, x + w - tr, y + tr, tr, -M_PI / 2, 0);
    cairo_line_to(cr, x + w, y + h - br);
    if (br > 0) cairo_arc(cr, x + w - br, y + h - br, br, 0, M_PI / 2);
    cairo_line_to(cr, x + bl, y + h);
    if (bl > 0) cairo_arc(cr, x + bl, y + h - bl, bl, M_PI / 2, M_PI);
    cairo_line_to(cr, x, y + tl);
    if (tl > 0) cairo_arc(cr, x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    SetColor(cr, brush.Color());
    cairo_fill(cr);
}

void DrawingContext::FillFigure(const PathFigure& figure, const SolidColorBrush& brush) {
    if (brush.Generation() != impl_->generation) return;
    cairo_t* cr = impl_->cr.get();
    cairo_new_path(cr);
    cairo_move_to(cr, figure.start.x, figure.start.y);
    PointF current = figure.start;
    for (const PathFigure::Segment& s : figure.segments) {
        if (s.quadratic) {
            // The cubic with the same curve: control points two thirds towards the quadratic's.
            const double c1x = current.x + 2.0 / 3 * (s.control.x - current.x);
            const double c1y = current.y + 2.0 / 3 * (s.control.y - current.y);
            const double c2x = s.end.x + 2.0 / 3 * (s.control.x - s.end.x);
            const double c2y = s.end.y + 2.0 / 3 * (s.control.y - s.end.y);
            cairo_curve_to(cr, c1x, c1y, c2x, c2y, s.end.x, s.end.y);
        } else {
            cairo_line_to(cr, s.end.x, s.end.y);
        }
        // The conversion of the next quadratic needs the point where this segment ended.
        current = s.end;
    }
    cairo_close_path(cr);
    SetColor(cr, brush.Color());
    cairo_fill(cr);
}

void DrawingContext::DrawRoundedRectangle(const RectF& rect, float radius, const SolidColorBrush& brush,
                                          float stroke_width) {
    DrawRoundedRectangle(rect, radius, radius, brush, stroke_width);
}

// The stroke is centred on the path: a width of 2 reaches 1 DIP to either side of the rect, so a
// border meant to stay inside needs an inset rect.
void DrawingContext::DrawRoundedRectangle(const RectF& rect, float radius_x, float radius_y,
                                          const SolidColorBrush& brush, float stroke_width) {
    if (brush.Generation() != impl_->generation || !DrawableRect(rect) || !(stroke_width > 0)) return;
    cairo_t* cr = impl_->cr.get();
    RoundedRectPath(cr, rect, radius_x, radius_y);
    SetColor(cr, brush.Color());
    cairo_set_line_width(cr, stroke_width);
    cairo_stroke(cr);
}

void DrawingContext::DrawLine(PointF from, PointF to, const SolidColorBrush& brush, float stroke_width) {
    if (brush.Generation() != impl_->generation || !(stroke_width > 0)) return;
    cairo_t* cr = impl_->cr.get();
    // Drops a path that an earlier call may have left, which the stroke would otherwise include.
    cairo_new_path(cr);
    cairo_move_to(cr, from.x, from.y);
    cairo_line_to(cr, to.x, to.y);
    SetColor(cr, brush.Color());
    cairo_set_line_width(cr, stroke_width);
    cairo_stroke(cr);
}

void DrawingContext::DrawBitmap(const Bitmap& bitmap, const RectF& destination, float opacity) {
    if (bitmap.Generation() != impl_->generation || !DrawableRect(destination) || !(opacity > 0)) return;
    const PixelSize pixels = bitmap.Pixels();
    cairo_t* cr = impl_->cr.get();
    cairo_save(cr);
    // The paint below fills whatever the clip allows, and the padded pattern has no end, so this
    // clip is what limits the picture to its destination.
    cairo_rectangle(cr, destination.x, destination.y, destination.width, destination.height);
    cairo_clip(cr);
    cairo_translate(cr, destination.x, destination.y);
    cairo_scale(cr, destination.width / pixels.width, destination.height / pixels.height);
    cairo_set_source_surface(cr, bitmap.impl().surface.get(), 0, 0);
    // Repeats the outer pixels past the edge; without it, scaling would blend the border with
    // transparent surroundings.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, std::min(opacity, 1.0f));
    cairo_restore(cr);
}

void DrawingContext::DrawBitmapRect(const Bitmap& bitmap, const RectF& destination, const RectF& source,
                                    float opacity, BitmapInterpolation interpolation, bool aliased) {
    if (bitmap.Generation() != impl_->generation || !DrawableRect(destination) || !DrawableRect(source) ||
        !(opacity > 0))
        return;
    const PixelSize pixels = bitmap.Pixels();
    // The source part as its own surface, so that extending its edges repeats its own pixels.
    const double sx = std::clamp<double>(source.x, 0, pixels.width);
    const double sy = std::clamp<double>(source.y, 0, pixels.height);
    const double sw = std::min<double>(source.width, pixels.width - sx);
    const double sh = std::min<double>(source.height, pixels.height - sy);
    if (!(sw > 0) || !(sh > 0)) return;
    const bool whole = sx == 0 && sy == 0 && sw == pixels.width && sh == pixels.height;
    CairoSurfacePtr part;
    cairo_surface_t* picture = bitmap.impl().surface.get();
    if (!whole) {
        // Refers to the bitmap's pixels without copying them. Cairo reports a failure through the
        // surface's status and not with a null pointer.
        part.reset(cairo_surface_create_for_rectangle(picture, sx, sy, sw, sh));
        if (cairo_surface_status(part.get()) != CAIRO_STATUS_SUCCESS) return;
        picture = part.get();
    }
    cairo_t* cr = impl_->cr.get();
    cairo_save(cr);
    cairo_new_path(cr);
    // Set before the clip, so the destination's edges are hard too.
    if (aliased) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr, destination.x, destination.y, destination.width, destination.height);
    cairo_clip(cr);
    cairo_translate(cr, destination.x, destination.y);
    cairo_scale(cr, destination.width / sw, destination.height / sh);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), interpolation == BitmapInterpolation::NearestNeighbor
                                                       ? CAIRO_FILTER_NEAREST
                                                       : CAIRO_FILTER_BILINEAR);
    cairo_paint_with_alpha(cr, std::min(opacity, 1.0f));
    cairo_restore(cr);
}

void DrawingContext::DrawTextLayout(const TextLayout& layout, PointF origin, const SolidColorBrush& brush,
                                    DrawTextOptions options) {
    if (brush.Generation() != impl_->generation) return;
    if (options != DrawTextOptions::Clip) {
        ShowText(layout, origin, brush);
        return;
    }
    // The layout box; a side the layout leaves open reaches as far as the clip already does.
    cairo_t* cr = impl_->cr.get();
    double left = 0, top = 0, right = 0, bottom = 0;
    cairo_clip_extents(cr, &left, &top, &right, &bottom);
    // A side that is not finite or reaches two million counts as open. From start 10, a side of
    // 100 ends at 110, while an open one ends at the clip's edge, but never before the start, so
    // the width cannot be negative.
    const auto box_end = [](float start, float side, double open_end) {
        return std::isfinite(side) && side < 2.0e6f ? start + std::max(0.0f, side) : std::max<double>(start, open_end);
    };
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, origin.x, origin.y, box_end(origin.x, layout.MaxWidth(), right) - origin.x,
                    box_end(origin.y, layout.MaxHeight(), bottom) - origin.y);
    cairo_clip(cr);
    ShowText(layout, origin, brush);
    cairo_restore(cr);
}

void DrawingContext::ShowText(const TextLayout& layout, PointF origin, const SolidColorBrush& brush) {
    cairo_t* cr = impl_->cr.get();
    if (impl_->text_antialias != TextAntialiasMode::Aliased) {
        ShowTextLayout(cr, layout, origin, brush.Color());
        return;
    }
    // Pango smooths every glyph: drawn apart, each pixel is then kept whole or dropped by how
    // much of it the glyph covers.
    cairo_push_group(cr);
    ShowTextLayout(cr, layout, origin, brush.Color());
    cairo_pattern_t* group = cairo_pop_group(cr);
    cairo_surface_t* pixels = nullptr;
    // If the group is not an ARGB32 image its pixels cannot be edited here, and the text is
    // painted smoothed.
    if (cairo_pattern_get_surface(group, &pixels) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_get_type(pixels) == CAIRO_SURFACE_TYPE_IMAGE &&
        cairo_image_surface_get_format(pixels) == CAIRO_FORMAT_ARGB32) {
        // Cairo has to finish pending drawing before the pixels are touched directly, and to be
        // told afterwards that they changed.
        cairo_surface_flush(pixels);
        unsigned char* data = cairo_image_surface_get_data(pixels);
        const int stride = cairo_image_surface_get_stride(pixels);
        for (int y = 0; y < cairo_image_surface_get_height(pixels); ++y) {
            // The stride counts bytes and may exceed the width, so rows are found from the byte
            // pointer.
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < cairo_image_surface_get_width(pixels); ++x) {
                const std::uint32_t p = row[x];
                const std::uint32_t a = p >> 24;
                if (a == 0xFF) continue;
                // The cut is at half: alpha 0x7F is dropped and 0x80 is kept as opaque.
                if (a < 0x80) {
                    row[x] = 0;
                    continue;
                }
                // Premultiplied: each channel back to its full strength.
                const auto whole = [&](int shift) {
                    // With alpha 0x80 a stored 0x40 becomes 64 * 255 / 128 = 127. The limit keeps
                    // a channel from spilling into the next one.
                    return std::min<std::uint32_t>(0xFF, ((p >> shift) & 0xFF) * 0xFF / a) << shift;
                };
                row[x] = 0xFF000000u | whole(16) | whole(8) | whole(0);
            }
        }
        cairo_surface_mark_dirty(pixels);
    }
    cairo_set_source(cr, group);
    cairo_paint(cr);
    // The popped group belongs to this method and is released here; `pixels` is borrowed from it
    // and must not be destroyed separately.
    cairo_pattern_destroy(group);
}

void DrawingContext::SetTextAntialiasMode(TextAntialiasMode mode) { impl_->text_antialias = mode; }

void DrawingContext::PushAxisAlignedClip(const RectF& rect) {
    cairo_t* cr = impl_->cr.get();
    cairo_save(cr);
    // A negative size becomes 0 and clips everything away, but the clip is still pushed, so the
    // caller's pop finds its match.
    cairo_rectangle(cr, rect.x, rect.y, std::max(0.0f, rect.width), std::max(0.0f, rect.height));
    cairo_clip(cr);
    ++impl_->clip_depth;
}

void DrawingContext::PopAxisAlignedClip() {
    // A pop without a push is ignored, since an unmatched `cairo_restore` would put the context
    // into an error state. The restore also brings back the transform in force at the push.
    if (impl_->clip_depth == 0) return;
    --impl_->clip_depth;
    cairo_restore(impl_->cr.get());
}

void DrawingContext::PushRoundedClipLayer(const RectF& rect, float radius_x, float radius_y) {
    cairo_t* cr = impl_->cr.get();
    cairo_save(cr);
    RoundedRectPath(cr, rect, radius_x, radius_y);
    cairo_clip(cr);
    // The negative value tells `PopLayer` to restore the state instead of painting a group.
    impl_->layers.push_back(-1);
}

void DrawingContext::PushExclusionLayer(const RectF& outer, const RectF& hole, float radius_x, float radius_y) {
    cairo_t* cr = impl_->cr.get();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, outer.x, outer.y, outer.width, outer.height);
    // `RoundedRectPath` starts a new path, so the outer rectangle is copied first and appended
    // after the hole.
    cairo_path_t* frame = cairo_copy_path(cr);
    RoundedRectPath(cr, hole, radius_x, radius_y);
    cairo_append_path(cr, frame);
    cairo_path_destroy(frame);
    // With this rule a point inside both shapes is crossed twice and counts as outside, which cuts
    // the hole out.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    // The state stays open until the pop, so the usual rule must be back before the layer's
    // content is filled.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    impl_->layers.push_back(-1);
}

// The content is drawn into a group at full strength and faded once as a whole, so overlapping
// shapes do not show through each other. The clamp also keeps the value from turning negative,
// which would mark a clip layer.
void DrawingContext::PushOpacityLayer(float opacity) {
    cairo_push_group(impl_->cr.get());
    impl_->layers.push_back(std::clamp(opacity, 0.0f, 1.0f));
}

void DrawingContext::PopLayer() {
    if (impl_->layers.empty()) return;
    const float opacity = impl_->layers.back();
    impl_->layers.pop_back();
    cairo_t* cr = impl_->cr.get();
    if (opacity < 0) {
        cairo_restore(cr);
        return;
    }
    // Popping the group returns to the state saved at the push and then paints the result with the
    // layer's opacity. A layer at 0 still has to be popped, though it shows nothing.
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
}

}  // namespace orvelui
