#pragma once
// The visual that shows a picture file (still or animated): it sizes itself from the file's
// header and draws whatever bitmap the renderer's cache hands it for its path, so an animated
// picture shows the frame that is due. UI thread only.

#include <cstdint>
#include <filesystem>

#include "ui/toolkit/visuals/visual.h"
#include "ui/toolkit/window/drawing_context.h"

namespace orvelui {

enum class ImageStretch : std::uint32_t { None = 0, Fill = 1, Uniform = 2, UniformToFill = 3 };

// Where a picture of `image` size lands in `bounds`: None at its own size at the top-left,
// Uniform fitted and centred, UniformToFill covering and centred, anything else the bounds.
RectF StretchedDestination(const RectF& bounds, SizeF image, ImageStretch stretch);

// The offset that puts a picture drawn 1:1 onto device pixels exactly on the pixel grid; (0, 0)
// when it is scaled, rotated or skewed.
PointF PixelSnapOffset(const DrawingContext& context, const RectF& drawn, SizeF source_pixels);

class Image : public Visual {
public:
    explicit Image(std::filesystem::path source);

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override { bounds_ = final_rect; }
    void Render(WindowRenderer& renderer) override;

    // A new path forgets the natural size and invalidates measure; the same path does nothing.
    void SetSource(std::filesystem::path source);
    void SetStretch(ImageStretch stretch);
    // Clamped to 0..1.
    void SetOpacity(float opacity);
    void SetInterpolationMode(BitmapInterpolation mode);

    const std::filesystem::path& Source() const { return source_; }
    ImageStretch Stretch() const { return stretch_; }
    float Opacity() const { return opacity_; }
    BitmapInterpolation InterpolationMode() const { return interpolation_; }
    bool NaturalSizeKnown() const { return natural_known_; }

    // The picture's size in pixels from its file header (a GIF's logical screen when both
    // sides are set), 0 × 0 when the file cannot be read or is no picture.
    static SizeF ReadNaturalSize(const std::filesystem::path& path);
    // Reads once per source.
    SizeF EnsureNaturalSize();

private:
    std::filesystem::path source_;
    SizeF natural_;
    bool natural_known_ = false;
    ImageStretch stretch_ = ImageStretch::Uniform;
    float opacity_ = 1;
    BitmapInterpolation interpolation_ = BitmapInterpolation::Linear;
};

}  // namespace orvelui
