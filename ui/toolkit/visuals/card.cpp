/*
 * Draws framed boxes: nine-slice images, a Border around one child, and a Card whose children all
 * share one padded area. Measuring adds the insets to the child sizes, arranging stores the bounds
 * and places the children, and rendering draws from those stored bounds, so a render relies on an
 * earlier arrange. The Card setters store a value and ask for a repaint, or for a new measure when
 * the padding changes. Shadows come from a cache, with direct drawing when the cache cannot serve
 * them.
 */
#include "ui/toolkit/visuals/card.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

// The card's outside shadow is clipped to this much around it.
constexpr float kShadowFrame = 256;

// NaN becomes 0 because clamp would let it through, and a stored NaN never equals itself, so the
// setters' checks for an unchanged value would always fail.
float Unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

bool SameSides(const Thickness& a, const Thickness& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// Cuts bitmap and target into 3 by 3 cells along four lines per axis and draws each cell stretched
// to its counterpart. Slices are in bitmap pixels, widths in the target's units, so a corner may
// be drawn at another size than its source.
void DrawNineGrid(DrawingContext* context, const Bitmap* bitmap, const RectF& rect, const NineGrid& grid,
                  float opacity) {
    // Written as !(x > 0) so that NaN is turned away along with zero and negative values.
    if (context == nullptr || bitmap == nullptr || !(rect.width > 0) || !(rect.height > 0) || !(opacity > 0)) return;
    const PixelSize pixels = bitmap->Pixels();
    const SizeF dips = bitmap->Size();
    if (pixels.width == 0 || pixels.height == 0 || !(dips.width > 0) || !(dips.height > 0)) return;
    const float pw = static_cast<float>(pixels.width), ph = static_cast<float>(pixels.height);
    // Each slice is limited on its own, so two may still overlap: a 10 pixel wide bitmap with
    // slices of 6 and 6 has lines at 0, 6, 4 and 10. The middle column is then -2 wide and the
    // loop skips it.
    const float slice_left = std::min(pw, NonNegative(grid.slice_left));
    const float slice_right = std::min(pw, NonNegative(grid.slice_right));
    const float slice_top = std::min(ph, NonNegative(grid.slice_top));
    const float slice_bottom = std::min(ph, NonNegative(grid.slice_bottom));

    float left = NonNegative(grid.width_left), right = NonNegative(grid.width_right);
    float top = NonNegative(grid.width_top), bottom = NonNegative(grid.width_bottom);
    // One factor shrinks all four borders, so they keep their proportions; the tighter axis
    // decides it. A 30 by 100 target with borders of 20 on every side gives k = 0.75 and borders
    // of 15. The divisions are safe from zero, since the sum exceeds a positive side.
    float k = 1;
    if (rect.width < left + right) k = rect.width / (left + right);
    if (rect.height < top + bottom && rect.height / (top + bottom) < k) k = rect.height / (top + bottom);
    left *= k, right *= k, top *= k, bottom *= k;

    float x0 = rect.x, x3 = rect.x + rect.width, x1 = x0 + left, x2 = x3 - right;
    float y0 = rect.y, y3 = rect.y + rect.height, y1 = y0 + top, y2 = y3 - bottom;
    // The shared lines are snapped, not each cell's rectangle, so neighbouring cells still meet
    // without gaps or overlap.
    if (const auto snapper = context->Snapper()) {
        x0 = snapper->SnapX(x0), x1 = snapper->SnapX(x1), x2 = snapper->SnapX(x2), x3 = snapper->SnapX(x3);
        y0 = snapper->SnapY(y0), y1 = snapper->SnapY(y1), y2 = snapper->SnapY(y2), y3 = snapper->SnapY(y3);
    }
    // Rounding can make the inner lines cross. This puts them back in order, so the middle cells
    // never get a negative size.
    x1 = std::min(x3, x1);
    x2 = std::max(x1, x2);
    y1 = std::min(y3, y1);
    y2 = std::max(y1, y2);

    // Source lines stay in pixels: the bitmap is drawn from its pixels.
    const std::array<float, 4> sx{0, slice_left, pw - slice_right, pw};
    const std::array<float, 4> sy{0, slice_top, ph - slice_bottom, ph};
    const std::array<float, 4> dx{x0, x1, x2, x3};
    const std::array<float, 4> dy{y0, y1, y2, y3};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // The centre cell; without it only the frame is drawn.
            if (row == 1 && column == 1 && !grid.fill_center) continue;
            const RectF source{sx[column], sy[row], sx[column + 1] - sx[column], sy[row + 1] - sy[row]};
            const RectF destination{dx[column], dy[row], dx[column + 1] - dx[column], dy[row + 1] - dy[row]};
            // A slice or border of 0 makes an empty cell, which has nothing to draw.
            if (!(source.width > 0) || !(source.height > 0) || !(destination.width > 0) || !(destination.height > 0))
                continue;
            context->DrawBitmapRect(*bitmap, destination, source, opacity, BitmapInterpolation::Linear);
        }
    }
}

Border::Border(const CardStyle& style, std::shared_ptr<Visual> child) : Container(std::move(child)), Style(style) {}

// Padding and border count on both sides, and the child is offered what is left, at least 0. With
// 100 available, padding 10 and thickness 1 the child is offered 78; if it takes 50, the result is
// 72. The result is not capped to the available size.
SizeF Border::MeasureOverride(SizeF available) {
    const float t = Style.BorderThickness;
    const Thickness& p = Padding();
    const SizeF inner{NonNegative(NonNegative(available.width - p.left - p.right) - 2 * t),
                      NonNegative(NonNegative(available.height - p.top - p.bottom) - 2 * t)};
    SizeF size{p.left + p.right + 2 * t, p.top + p.bottom + 2 * t};
    if (Child()) {
        const SizeF child = Child()->Measure(inner);
        size.width += child.width;
        size.height += child.height;
    }
    return size;
}

// The bounds are stored even without a child, because Render draws the frame from them. The
// child's insets have to match those in MeasureOverride.
void Border::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    if (!Child()) return;
    const float t = Style.BorderThickness;
    const Thickness& p = Padding();
    Child()->Arrange({rect.x + t + p.left, rect.y + t + p.top, NonNegative(NonNegative(rect.width - 2 * t) - p.left - p.right),
                      NonNegative(NonNegative(rect.height - 2 * t) - p.top - p.bottom)});
}

// If the context or either brush is missing, nothing is drawn, the child included. The child comes
// last so that it lies over fill and stroke.
void Border::Render(WindowRenderer& renderer) {
    DrawingContext* context = renderer.Context();
    const SolidColorBrush* fill = renderer.SolidBrush(Style.Background);
    const SolidColorBrush* stroke = renderer.SolidBrush(Style.BorderColor);
    if (context == nullptr || fill == nullptr || stroke == nullptr) return;
    context->FillRoundedRectangle(bounds_, Style.CornerRadiusX, Style.CornerRadiusY, *fill);
    context->DrawRoundedRectangle(bounds_, Style.CornerRadiusX, Style.CornerRadiusY, *stroke, Style.BorderThickness);
    if (Child()) Child()->Render(renderer);
}

Card::Card(const CardStyle& style, float padding) : style_(style), content_padding_{padding, padding, padding, padding} {}

// The children lie on top of each other, so the widest and the tallest count separately: 30 by 10
// and 20 by 40 need 30 by 40 plus padding. The border thickness is not added, unlike in Border.
// Without children the size is the padding alone.
SizeF Card::MeasureOverride(SizeF available) {
    const Thickness& p = content_padding_;
    const SizeF inner{NonNegative(available.width - p.left - p.right), NonNegative(available.height - p.top - p.bottom)};
    SizeF widest;
    for (const auto& child : children_) {
        const SizeF size = child->Measure(inner);
        widest.width = std::max(widest.width, size.width);
        widest.height = std::max(widest.height, size.height);
    }
    return {widest.width + p.left + p.right, widest.height + p.top + p.bottom};
}

void Card::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    const RectF inner = Deflate(rect, content_padding_);
    for (const auto& child : children_) child->Arrange(inner);
}

// The order is the stacking: shadow, fill, image, stroke, then the children in list order.
void Card::Render(WindowRenderer& renderer) {
    DrawingContext* context = renderer.Context();
    const SolidColorBrush* fill = renderer.SolidBrush(style_.Background);
    const SolidColorBrush* stroke = renderer.SolidBrush(style_.BorderColor);
    if (context == nullptr || fill == nullptr || stroke == nullptr) return;
    const float rx = style_.CornerRadiusX, ry = style_.CornerRadiusY;
    if (shadow_enabled_) {
        // The layer leaves out the card's own rounded shape, so a translucent background does not
        // show the shadow beneath it. The pop has to follow before the fill, or the fill would be
        // cut out as well.
        if (shadow_outside_only_) {
            const RectF frame{bounds_.x - kShadowFrame, bounds_.y - kShadowFrame, bounds_.width + 2 * kShadowFrame,
                              bounds_.height + 2 * kShadowFrame};
            context->PushExclusionLayer(frame, bounds_, rx, ry);
            DrawShadow(context);
            context->PopLayer();
        } else {
            DrawShadow(context);
        }
    }
    context->FillRoundedRectangle(bounds_, rx, ry, *fill);
    DrawBackgroundImage(renderer);
    context->DrawRoundedRectangle(bounds_, rx, ry, *stroke, style_.BorderThickness);
    for (const auto& child : children_) child->Render(renderer);
}

// Tries the cache first; when that fails, the cache is reset and the layers are drawn directly.
// The simpler fallback shadow is only for the built-in layers, so custom layers that cannot be
// drawn leave the card without one. Corners use the X radius alone.
void Card::DrawShadow(DrawingContext* context) {
    const bool built_in = shadow_layers_.empty();
    const std::span<const ShadowLayer> layers = built_in ? BuiltInShadowLayers() : std::span<const ShadowLayer>(shadow_layers_);
    const float radius = style_.CornerRadiusX;
    if (shadow_cache_.Draw(context, bounds_, radius, layers, shadow_size_scale_, shadow_opacity_scale_)) return;
    shadow_cache_.Reset();
    const bool drawn = DrawShadowLayers(context, bounds_, radius, layers, shadow_size_scale_, shadow_opacity_scale_);
    if (built_in && !drawn && bounds_.width > 0 && bounds_.height > 0)
        DrawFallbackShadow(context, bounds_, radius, shadow_size_scale_, shadow_opacity_scale_);
}

void Card::DrawBackgroundImage(WindowRenderer& renderer) {
    if (background_image_.empty() || !(image_opacity_ > 0) || !(bounds_.width > 0) || !(bounds_.height > 0)) return;
    SizeF size;
    const Bitmap* bitmap = renderer.Image(background_image_, &size);
    DrawingContext* context = renderer.Context();
    if (bitmap == nullptr || context == nullptr || !(size.width > 0) || !(size.height > 0)) return;
    // The nine-grid image is not clipped to the rounded corners; the stretched image below is, and
    // the clip also cuts whatever reaches beyond the bounds.
    if (use_nine_grid_) {
        DrawNineGrid(context, bitmap, bounds_, nine_grid_, image_opacity_);
        return;
    }
    const PixelSize pixels = bitmap->Pixels();
    const RectF destination = StretchedDestination(bounds_, size, image_stretch_);
    context->PushRoundedClipLayer(bounds_, style_.CornerRadiusX, style_.CornerRadiusY);
    context->DrawBitmapRect(*bitmap, destination,
                            {0, 0, static_cast<float>(pixels.width), static_cast<float>(pixels.height)}, image_opacity_,
                            BitmapInterpolation::Linear);
    context->PopLayer();
}

// Repaints without comparing. No new measure is needed, since the card's size depends on its
// padding and children, not on the style.
void Card::SetStyle(const CardStyle& style) {
    style_ = style;
    Invalidate();
}

void Card::SetContentPadding(float padding) { SetContentPadding(Thickness{padding, padding, padding, padding}); }

void Card::SetContentPadding(const Thickness& padding) {
    if (SameSides(padding, content_padding_)) return;
    content_padding_ = padding;
    InvalidateMeasure();
}

// Shares the path and opacity with SetBorderImage, so the later call of the two wins. An empty
// path draws no image.
void Card::SetBackgroundImage(std::filesystem::path path, ImageStretch stretch, float opacity) {
    opacity = Unit(opacity);
    // Compared after clamping, so an opacity of 1.5 repeated, or followed by 1, asks for no
    // repaint. The mode is part of the test because the same path may be in use as a nine-grid
    // image.
    if (path == background_image_ && stretch == image_stretch_ && opacity == image_opacity_ && !use_nine_grid_) return;
    background_image_ = std::move(path);
    image_stretch_ = stretch;
    image_opacity_ = opacity;
    use_nine_grid_ = false;
    Invalidate();
}

void Card::SetBorderImage(std::filesystem::path path, const NineGrid& grid, float opacity) {
    opacity = Unit(opacity);
    NineGrid clamped = grid;
    // Negative slices and widths become 0 before the comparison, so the stored grid is already in
    // the form that later calls are compared with.
    for (float* v : {&clamped.slice_left, &clamped.slice_top, &clamped.slice_right, &clamped.slice_bottom,
                     &clamped.width_left, &clamped.width_top, &clamped.width_right, &clamped.width_bottom})
        *v = NonNegative(*v);
    if (use_nine_grid_ && path == background_image_ && clamped == nine_grid_ && opacity == image_opacity_) return;
    background_image_ = std::move(path);
    nine_grid_ = clamped;
    image_opacity_ = opacity;
    use_nine_grid_ = true;
    Invalidate();
}

void Card::SetShadowEnabled(bool enabled) {
    if (enabled == shadow_enabled_) return;
    shadow_enabled_ = enabled;
    Invalidate();
}

void Card::SetShadowOutsideOnly(bool outside_only) {
    if (outside_only == shadow_outside_only_) return;
    shadow_outside_only_ = outside_only;
    Invalidate();
}

void Card::SetShadowSizeScale(float scale) {
    // Normalized first, so different inputs with the same effective scale do not cause a repaint.
    scale = EffectiveShadowSizeScale(scale);
    if (scale == shadow_size_scale_) return;
    shadow_size_scale_ = scale;
    Invalidate();
}

void Card::SetShadowOpacityScale(float scale) {
    scale = Unit(scale);
    if (scale == shadow_opacity_scale_) return;
    shadow_opacity_scale_ = scale;
    Invalidate();
}

// An empty list selects the built-in layers, not an absent shadow; SetShadowEnabled(false) turns
// the shadow off.
void Card::SetShadowLayers(std::vector<ShadowLayer> layers) {
    if (layers == shadow_layers_) return;
    shadow_layers_ = std::move(layers);
    Invalidate();
}

}  // namespace orvelui
