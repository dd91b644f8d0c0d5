/*
 * Sizes a picture from its file header and paints it by stretch mode. Measuring reads the header
 * once per source and remembers the result, a failed read included, as 0 × 0. Painting does not
 * use that size: it takes both bitmap and picture size from the renderer. A new source asks for a
 * measure, while stretch, opacity and interpolation only repaint.
 */
#include "ui/toolkit/visuals/image.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/fd_io.h"
#include "platform/regular_file.h"
#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

// Enough for every header but a JPEG with large metadata in front of its frame header.
constexpr std::size_t kHeaderProbe = std::size_t{64} << 10;
// The second and last probe length: a header that gives no size within this many bytes counts as
// unreadable.
constexpr std::size_t kHeaderProbeMax = std::size_t{1} << 20;

// Rounds the origin in device pixels and converts the difference back to DIPs before the
// transform. Origin 10.2 at scale 1 and 192 dpi is 20.4 pixels, which rounds to 20, so the result
// is -0.4 / 2 = -0.2. Scale and dpi must not be 0.
float SnapAxis(double origin, double scale, double translation, double dpi) {
    const double device = (scale * origin + translation) * dpi / 96;
    return static_cast<float>((std::round(device) - device) / (dpi / 96 * scale));
}

}  // namespace

// The uniform modes divide by the image size, so both sides must be above 0. For 32 × 16 in 64 ×
// 64 the factors are 2 and 4: Uniform takes 2 and leaves bands, UniformToFill takes 4 and starts
// 32 left of the bounds.
RectF StretchedDestination(const RectF& bounds, SizeF image, ImageStretch stretch) {
    switch (stretch) {
        case ImageStretch::None:
            return {bounds.x, bounds.y, image.width, image.height};
        case ImageStretch::Uniform:
        case ImageStretch::UniformToFill: {
            const float sx = bounds.width / image.width, sy = bounds.height / image.height;
            const float s = stretch == ImageStretch::Uniform ? std::min(sx, sy) : std::max(sx, sy);
            const float w = s * image.width, h = s * image.height;
            return {bounds.x + (bounds.width - w) * 0.5f, bounds.y + (bounds.height - h) * 0.5f, w, h};
        }
        default:
            return bounds;
    }
}

PointF PixelSnapOffset(const DrawingContext& context, const RectF& drawn, SizeF source_pixels) {
    const double dpi = context.Dpi();
    const Matrix3x2 t = context.Transform();
    // Written as negated comparisons so that NaN is refused too. Zero and mirrored scales also end
    // here, which keeps SnapAxis from dividing by 0.
    if (!(dpi > 0) || t.m12 != 0 || t.m21 != 0 || !(t.m11 > 0) || !(t.m22 > 0)) return {};
    if (!(std::fabs(dpi / 96 * t.m11 * drawn.width - source_pixels.width) < 0.01) ||
        !(std::fabs(dpi / 96 * t.m22 * drawn.height - source_pixels.height) < 0.01))
        return {};
    return {SnapAxis(drawn.x, t.m11, t.dx, dpi), SnapAxis(drawn.y, t.m22, t.dy, dpi)};
}

Image::Image(std::filesystem::path source) : source_(std::move(source)) {}

void Image::SetSource(std::filesystem::path source) {
    // Compares the path text, so two spellings of one file count as different sources.
    if (source.native() == source_.native()) return;
    source_ = std::move(source);
    natural_known_ = false;
    natural_ = {};
    InvalidateMeasure();
}

void Image::SetStretch(ImageStretch stretch) {
    if (stretch == stretch_) return;
    stretch_ = stretch;
    Invalidate();
}

void Image::SetOpacity(float opacity) {
    // NaN would pass through the clamp and never equal the stored value, repainting on each call.
    opacity = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    if (opacity == opacity_) return;
    opacity_ = opacity;
    Invalidate();
}

void Image::SetInterpolationMode(BitmapInterpolation mode) {
    if (mode == interpolation_) return;
    interpolation_ = mode;
    Invalidate();
}

SizeF Image::ReadNaturalSize(const std::filesystem::path& path) {
    if (path.empty()) return {};
    const platform::UniqueFd fd = platform::open_regular_file(path);
    if (!fd) return {};
    std::string bytes;
    std::size_t wanted = kHeaderProbe;
    while (true) {
        // The second pass keeps what the first one read and appends to it, as the descriptor has
        // already moved past those bytes.
        const std::size_t had = bytes.size();
        bytes.resize(wanted);
        std::size_t filled = had;
        while (filled < wanted) {
            const auto got = platform::read_up_to(fd.get(), bytes.data() + filled, wanted - filled);
            if (!got) return {};
            if (*got == 0) break;
            filled += *got;
        }
        bytes.resize(filled);
        std::uint32_t w = 0, h = 0;
        if (ImageDecoder::ReadHeaderSize(bytes, w, h)) return {static_cast<float>(w), static_cast<float>(h)};
        // A short read means the whole file has been seen, so a longer probe could add nothing.
        if (filled < wanted || wanted >= kHeaderProbeMax) return {};
        wanted = kHeaderProbeMax;
    }
}

SizeF Image::EnsureNaturalSize() {
    if (!natural_known_) {
        natural_ = ReadNaturalSize(source_);
        natural_known_ = true;
    }
    return natural_;
}

SizeF Image::MeasureOverride(SizeF available) {
    const SizeF natural = EnsureNaturalSize();
    SizeF size = natural;
    // The missing side follows the picture's aspect: 48 × 32 with an explicit height of 24 becomes
    // 24 / 32 * 48 = 36 wide.
    if (HasExplicitHeight() && !HasExplicitWidth() && natural.height > 0)
        size.width = Height() / natural.height * natural.width;
    else if (HasExplicitWidth() && !HasExplicitHeight() && natural.width > 0)
        size.height = Width() / natural.width * natural.height;
    return {std::min(available.width, size.width), std::min(available.height, size.height)};
}

void Image::Render(WindowRenderer& renderer) {
    SizeF picture;
    const Bitmap* bitmap = renderer.Image(source_, &picture);
    DrawingContext* context = renderer.Context();
    const RectF& b = bounds_;
    if (bitmap == nullptr || context == nullptr || !(picture.width > 0) || !(picture.height > 0) || !(b.width > 0) ||
        !(b.height > 0))
        return;
    const PixelSize pixels = bitmap->Pixels();
    RectF drawn;
    RectF source{0, 0, static_cast<float>(pixels.width), static_cast<float>(pixels.height)};
    if (stretch_ == ImageStretch::None) {
        drawn = {b.x, b.y, std::min(b.width, picture.width), std::min(b.height, picture.height)};
        // The bitmap may have other dimensions than the picture size, so the visible part is
        // converted: half the picture's width takes half the bitmap's columns.
        source.width = drawn.width * pixels.width / picture.width;
        source.height = drawn.height * pixels.height / picture.height;
    } else {
        drawn = StretchedDestination(b, picture, stretch_);
    }
    const PointF offset = PixelSnapOffset(*context, drawn, {source.width, source.height});
    drawn.x += offset.x;
    drawn.y += offset.y;
    const bool clip = stretch_ == ImageStretch::None || stretch_ == ImageStretch::UniformToFill;
    // The clip moves with the picture; left in place it would cut a fraction of a pixel off one
    // edge.
    if (clip) context->PushAxisAlignedClip({b.x + offset.x, b.y + offset.y, b.width, b.height});
    context->DrawBitmapRect(*bitmap, drawn, source, opacity_, interpolation_);
    if (clip) context->PopAxisAlignedClip();
}

}  // namespace orvelui
