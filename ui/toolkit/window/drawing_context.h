#pragma once
// Drawing in DIPs onto a renderer's surface: every length is scaled by DPI / 96. Brushes and
// bitmaps belong to the device generation that made them; after a release they draw nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/window/presenter.h"

namespace orvelui {

class TextLayout;

// An affine transform in DIPs, laid out as Direct2D's: x' = m11 x + m21 y + dx,
// y' = m12 x + m22 y + dy.
struct Matrix3x2 {
    float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

    static Matrix3x2 Translation(float x, float y) { return {1, 0, 0, 1, x, y}; }
    static Matrix3x2 Scale(float sx, float sy, PointF center) {
        return {sx, 0, 0, sy, center.x - sx * center.x, center.y - sy * center.y};
    }
    // This transform first, then `next`.
    Matrix3x2 Then(const Matrix3x2& next) const;
    bool operator==(const Matrix3x2&) const = default;
};

enum class BitmapInterpolation : std::uint32_t { NearestNeighbor = 0, Linear = 1 };

enum class DrawTextOptions : std::uint32_t { None = 0, Clip = 2 };

// How the edges of text are smoothed. The surfaces here have an alpha channel, on which ClearType
// smooths in grey, as Direct2D does on such a target; Aliased draws each pixel whole or not at all.
enum class TextAntialiasMode : std::uint32_t { Default = 0, ClearType = 1, Grayscale = 2, Aliased = 3 };

// Rounds DIP coordinates onto device pixels, for a context drawn at a plain scale and offset:
// snap(v) = (round(v × scale + offset) − offset) / scale, with the DPI inside scale and offset.
struct PixelSnapper {
    double scale_x = 1, scale_y = 1, offset_x = 0, offset_y = 0;
    float SnapX(float v) const;
    float SnapY(float v) const;
};

class SolidColorBrush {
public:
    SolidColorBrush(ColorF color, std::uint64_t generation) : color_(color), generation_(generation) {}
    ColorF Color() const { return color_; }
    std::uint64_t Generation() const { return generation_; }

private:
    ColorF color_;
    std::uint64_t generation_;
};

// Premultiplied B G R A pixels with a size in DIPs (pixels at 96 DPI unless made for another).
class Bitmap {
public:
    struct Impl;
    explicit Bitmap(std::unique_ptr<Impl> impl);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    PixelSize Pixels() const;
    SizeF Size() const;
    std::uint64_t Generation() const;
    // 0xAARRGGBB premultiplied; 0 outside.
    std::uint32_t PixelAt(std::uint32_t x, std::uint32_t y) const;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Corner radii of a rectangle, clockwise from the top-left.
struct CornerRadii {
    float top_left = 0;
    float top_right = 0;
    float bottom_right = 0;
    float bottom_left = 0;
};

// A closed figure of straight and quadratic segments, in DIPs.
struct PathFigure {
    struct Segment {
        PointF control;  // quadratic segments only
        PointF end;
        bool quadratic = false;
    };
    PointF start;
    std::vector<Segment> segments;

    void LineTo(PointF end) { segments.push_back({{}, end, false}); }
    void QuadraticTo(PointF control, PointF end) { segments.push_back({control, end, true}); }
};

class DrawingContext {
public:
    struct Impl;
    explicit DrawingContext(std::unique_ptr<Impl> impl);
    ~DrawingContext();
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;

    float Dpi() const;
    std::uint64_t Generation() const;
    // The transform applied before the DPI scale; identity at the start of a frame.
    Matrix3x2 Transform() const;
    void SetTransform(const Matrix3x2& transform);
    // A snapper when the transform has no rotation or skew and positive scales.
    std::optional<PixelSnapper> Snapper() const;
    // Replaces every pixel inside the current clips.
    void Clear(ColorF color);
    void FillRectangle(const RectF& rect, const SolidColorBrush& brush);
    void FillRoundedRectangle(const RectF& rect, float radius, const SolidColorBrush& brush);
    void FillRoundedRectangle(const RectF& rect, float radius_x, float radius_y, const SolidColorBrush& brush);
    void FillEllipse(PointF center, float radius_x, float radius_y, const SolidColorBrush& brush);
    // The stroke is centred on the outline.
    void DrawRoundedRectangle(const RectF& rect, float radius, const SolidColorBrush& brush, float stroke_width);
    void DrawRoundedRectangle(const RectF& rect, float radius_x, float radius_y, const SolidColorBrush& brush,
                              float stroke_width);
    void DrawLine(PointF from, PointF to, const SolidColorBrush& brush, float stroke_width);
    // Each radius clamped to 0 .. half the shorter side.
    void FillRoundedRectangle(const RectF& rect, const CornerRadii& radii, const SolidColorBrush& brush);
    void FillFigure(const PathFigure& figure, const SolidColorBrush& brush);
    // Scales the whole bitmap into `destination`.
    void DrawBitmap(const Bitmap& bitmap, const RectF& destination, float opacity = 1);
    // The `source` part of the bitmap (pixels) into `destination`; the edges of the source part
    // are extended, so neighbouring pixels never bleed in. `aliased` leaves the destination's
    // edges unsmoothed, so that pieces drawn side by side meet without seams.
    void DrawBitmapRect(const Bitmap& bitmap, const RectF& destination, const RectF& source, float opacity,
                        BitmapInterpolation interpolation, bool aliased = false);
    // Clip keeps the text inside the layout box: the origin and the layout's maximum size.
    void DrawTextLayout(const TextLayout& layout, PointF origin, const SolidColorBrush& brush,
                        DrawTextOptions options = DrawTextOptions::None);
    // For the text drawn from now on; each frame starts with Default.
    void SetTextAntialiasMode(TextAntialiasMode mode);
    void PushAxisAlignedClip(const RectF& rect);
    void PopAxisAlignedClip();
    // Layers: what is drawn until PopLayer is clipped to the rounded rect, clipped to `outer`
    // minus the rounded rect, or painted at `opacity` in one piece.
    void PushRoundedClipLayer(const RectF& rect, float radius_x, float radius_y);
    void PushExclusionLayer(const RectF& outer, const RectF& hole, float radius_x, float radius_y);
    void PushOpacityLayer(float opacity);
    void PopLayer();

    Impl& impl() const { return *impl_; }

private:
    void ShowText(const TextLayout& layout, PointF origin, const SolidColorBrush& brush);

    std::unique_ptr<Impl> impl_;
};

}  // namespace orvelui
