#pragma once
// Drawing in DIPs onto a renderer's surface: every length is scaled by DPI / 96. Brushes and
// bitmaps belong to the device generation that made them; after a release they draw nothing.

#include <cstdint>
#include <memory>

#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/window/presenter.h"

namespace orvelui {

class TextLayout;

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

class DrawingContext {
public:
    struct Impl;
    explicit DrawingContext(std::unique_ptr<Impl> impl);
    ~DrawingContext();
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;

    float Dpi() const;
    std::uint64_t Generation() const;
    // Replaces every pixel inside the current clips.
    void Clear(ColorF color);
    void FillRectangle(const RectF& rect, const SolidColorBrush& brush);
    void FillRoundedRectangle(const RectF& rect, float radius, const SolidColorBrush& brush);
    // The stroke is centred on the outline.
    void DrawRoundedRectangle(const RectF& rect, float radius, const SolidColorBrush& brush, float stroke_width);
    // Scales the whole bitmap into `destination`.
    void DrawBitmap(const Bitmap& bitmap, const RectF& destination, float opacity = 1);
    void DrawTextLayout(const TextLayout& layout, PointF origin, const SolidColorBrush& brush);
    void PushAxisAlignedClip(const RectF& rect);
    void PopAxisAlignedClip();

    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvelui
