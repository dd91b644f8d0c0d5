// The renderer's per-window caches: brushes, text formats, still and animated pictures, SVG icons.
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/regular_file.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/window/cairo_detail.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

// Maps a channel to 0..65535, so ColorKey can pack four of them without overlap; 0.5 gives
// 32767.5, which rounds to 32768.
std::uint64_t ColorChannelTo16(float v) {
    // NaN would pass through std::clamp unchanged and leave lroundf without a defined result, so
    // it counts as 0.
    const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint64_t>(std::lroundf(clamped * 65535.0f));
}

std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // Without the cast, a byte above 127 could be sign-extended where char is signed, changing
        // the upper hash bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Lets a unique_ptr own a GObject such as RsvgHandle by dropping its reference on every return
// path.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

// Red takes the top 16 bits and alpha the lowest. Colours that round to the same four channels get
// one key and so share a brush.
std::uint64_t WindowRenderer::ColorKey(const ColorF& c) {
    return ColorChannelTo16(c.r) << 48 | ColorChannelTo16(c.g) << 32 | ColorChannelTo16(c.b) << 16 | ColorChannelTo16(c.a);
}

// The cache keeps ownership of the brush. Every request stamps the entry with the current frame,
// so its last use is known when brushes are trimmed.
const SolidColorBrush* WindowRenderer::SolidBrush(const ColorF& color) {
    if (Context() == nullptr) return nullptr;
    BrushEntry& entry = brushes_[ColorKey(color)];
    // The brush is built from the colour as passed, not the clamped one, and carries the
    // generation of the device it belongs to.
    if (!entry.brush) entry.brush = std::make_unique<SolidColorBrush>(color, device_generation_);
    entry.last_used = frame_counter_;
    return entry.brush.get();
}

// Finds a format by comparing all six parameters exactly, or builds one. It needs no drawing
// context, and because each format is its own heap object, returned pointers stay valid as the
// container grows.
const TextFormat* WindowRenderer::TextFormatFor(const std::u16string& family, float size, std::uint32_t weight,
                                                TextAlignment text_alignment, ParagraphAlignment paragraph_alignment,
                                                WordWrapping word_wrapping) {
    for (const auto& format : text_formats_)
        if (format->family == family && format->size == size && format->weight == weight &&
            format->text_alignment == text_alignment && format->paragraph_alignment == paragraph_alignment &&
            format->word_wrapping == word_wrapping)
            return format.get();
    auto format = std::make_unique<TextFormat>();
    *format = {family, size, weight, text_alignment, paragraph_alignment, word_wrapping, {}, {}};
    Fonts::ApplyDefaultFallback(*format);
    text_formats_.push_back(std::move(format));
    return text_formats_.back().get();
}

// Copies tightly packed 4-byte pixels into a new surface. The caller must supply width * height *
// 4 bytes; the size in drawing units equals the pixel size.
std::unique_ptr<Bitmap> WindowRenderer::BitmapFromPixels(const std::uint8_t* bgra, std::uint32_t width,
                                                         std::uint32_t height) {
    CairoSurfacePtr surface = NewImageSurface(width, height, false);
    if (!surface) return nullptr;
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    const std::size_t row = std::size_t{width} * 4;
    // Rows are copied one at a time because cairo chooses its own stride, which need not equal
    // width * 4.
    for (std::uint32_t y = 0; y < height; ++y) std::memcpy(data + y * stride, bgra + y * row, row);
    // Cairo must be told that the pixels were written directly, or it may go on using what it held
    // before.
    cairo_surface_mark_dirty(surface.get());
    auto impl = std::make_unique<Bitmap::Impl>();
    impl->surface = std::move(surface);
    impl->size = {static_cast<float>(width), static_cast<float>(height)};
    impl->generation = device_generation_;
    return std::make_unique<Bitmap>(std::move(impl));
}

// The list runs from least to most recently used. A hit is by path alone, so a changed file is not
// noticed while its entry lives. Failures are not cached and are tried again on the next call.
const Bitmap* WindowRenderer::LoadBitmapFromFile(const std::filesystem::path& path, SizeF* size) {
    if (Context() == nullptr || path.empty()) return nullptr;
    const auto hit = std::find_if(bitmaps_.begin(), bitmaps_.end(), [&](const BitmapEntry& e) { return e.path == path; });
    if (hit != bitmaps_.end()) {
        // Splicing relinks the node without moving the entry, so the hit becomes the most recent
        // and existing pointers to it stay valid.
        bitmaps_.splice(bitmaps_.end(), bitmaps_, hit);
        if (size != nullptr) *size = bitmaps_.back().size;
        return bitmaps_.back().bitmap.get();
    }
    // The first picture of the file; one over the byte limit is not drawn at all.
    const auto bytes = platform::read_whole_file(path, kRendererImageLimits.max_file_bytes);
    DecodedImage image;
    if (!bytes || bytes->empty() || !ImageDecoder::DecodeStill(*bytes, kRendererImageLimits, image)) return nullptr;
    return CacheStill(path, image, size);
}

const Bitmap* WindowRenderer::CacheStill(const std::filesystem::path& path, const DecodedImage& image, SizeF* size) {
    if (image.frames.empty()) return nullptr;
    auto bitmap = BitmapFromPixels(image.frames.front().data(), image.width, image.height);
    if (!bitmap) return nullptr;
    // Eviction waits until the new bitmap exists, so a picture that fails to load costs no cached
    // one. Pointers to the evicted bitmap end here.
    if (bitmaps_.size() >= kMaxBitmaps) bitmaps_.pop_front();
    // Braced initialisers are evaluated left to right, so the size is read before the bitmap is
    // moved away.
    bitmaps_.push_back({path, bitmap->Size(), std::move(bitmap)});
    if (size != nullptr) *size = bitmaps_.back().size;
    return bitmaps_.back().bitmap.get();
}

// Returns the cached animation or decodes it, and null means the caller should draw a still. A hit
// does not refresh last_used; Image does that.
WindowRenderer::AnimatedImage* WindowRenderer::LoadAnimatedImage(const std::filesystem::path& path) {
    const auto hit = std::find_if(animated_.begin(), animated_.end(), [&](const AnimatedImage& a) { return a.path == path; });
    if (hit != animated_.end()) return &*hit;
    if (IsRememberedNotAnimated(path) || Context() == nullptr) return nullptr;
    if (!ImageDecoder::IsAnimatedFile(path)) {
        RememberNotAnimated(path);
        return nullptr;
    }
    const auto image = ImageDecoder::DecodeFile(path, kRendererImageLimits);
    // The cast makes the whole product 64-bit. Two 4 × 4 frames come to 4 * 4 * 4 * 2 = 128 bytes.
    const std::uint64_t bytes =
        image ? std::uint64_t{image->width} * image->height * 4 * image->frames.size() : 0;
    // A picture larger than the whole budget is refused here, so trimming can always make room for
    // one that passes; an exact fit is accepted.
    if (!image || image->frames.size() < 2 || animated_budget_ < bytes) {
        RememberNotAnimated(path);
        // An animation that fell back to its first frame is drawn from this decode, not a second.
        if (image && image->frames.size() == 1) CacheStill(path, *image, nullptr);
        return nullptr;
    }
    AnimatedImage entry;
    entry.path = path;
    entry.size = {static_cast<float>(image->width), static_cast<float>(image->height)};
    for (const auto& frame : image->frames) {
        auto bitmap = BitmapFromPixels(frame.data(), image->width, image->height);
        // Nothing has been evicted or counted yet, so a failure leaves the cache as it was, and
        // the path is not remembered.
        if (!bitmap) return nullptr;
        entry.frames.push_back(std::move(bitmap));
    }
    entry.timeline = {image->delays, image->plays};
    entry.bytes = bytes;
    // Trimming comes before the insertion, so the new entry cannot be chosen for eviction itself.
    TrimAnimatedImages(bytes);
    animated_bytes_ += bytes;
    animated_.push_back(std::move(entry));
    return &animated_.back();
}

// Evicts by oldest last_used until the needed bytes fit. With a budget of 256 and two entries of
// 128, needing 128 removes one. On a tie the earlier entry in the list goes first.
void WindowRenderer::TrimAnimatedImages(std::uint64_t needed) {
    while (!animated_.empty() && animated_bytes_ + needed > animated_budget_) {
        const auto oldest = std::min_element(animated_.begin(), animated_.end(), [](const AnimatedImage& a, const AnimatedImage& b) {
            return a.last_used < b.last_used;
        });
        animated_bytes_ -= oldest->bytes;
        animated_.erase(oldest);
    }
}

void WindowRenderer::SetAnimatedBudget(std::uint64_t bytes) {
    animated_budget_ = bytes;
    TrimAnimatedImages(0);
}

// A bounded queue in order of arrival: remembering a path again does not move it, and the oldest
// one leaves when the queue is full.
void WindowRenderer::RememberNotAnimated(const std::filesystem::path& path) {
    if (IsRememberedNotAnimated(path)) return;
    if (not_animated_.size() >= kMaxNotAnimated) not_animated_.pop_front();
    not_animated_.push_back(path);
}

bool WindowRenderer::IsRememberedNotAnimated(const std::filesystem::path& path) const {
    return std::find(not_animated_.begin(), not_animated_.end(), path) != not_animated_.end();
}

// Picks the animation frame for the current time, or falls back to the still cache when animations
// are off or the path yields none.
const Bitmap* WindowRenderer::Image(const std::filesystem::path& path, SizeF* size) {
    if (path.empty() || Context() == nullptr) return nullptr;
    if (animations_enabled_) {
        if (AnimatedImage* animated = LoadAnimatedImage(path)) {
            animated->last_used = frame_counter_;
            if (size != nullptr) *size = animated->size;
            const SteadyNs now = frame_time_.value_or(clock_.Now());
            // Time before the epoch counts as 0; a negative difference would wrap to a huge
            // unsigned value. Nanoseconds become the timeline's milliseconds.
            const std::uint64_t elapsed = now > animation_epoch_ ? static_cast<std::uint64_t>(now - animation_epoch_) / 1'000'000 : 0;
            const FrameSelection selection = FrameTimeline::FrameAt(animated->timeline, elapsed);
            if (selection.animating) {
                const SteadyNs due = animation_epoch_ + static_cast<SteadyNs>(selection.next_change) * 1'000'000;
                // Several pictures may be drawn in one frame, so the earliest change among them
                // decides when the next frame is due.
                next_frame_due_ = next_frame_due_ ? std::min(*next_frame_due_, due) : due;
            }
            const std::size_t index = std::min<std::uint64_t>(selection.index, animated->frames.size() - 1);
            return animated->frames[index].get();
        }
    }
    return LoadBitmapFromFile(path, size);
}

// The byte total must be reset together with the list, or later loads would be trimmed against
// memory already freed. SVG icons, brushes and text formats are kept.
void WindowRenderer::ClearImageCache() {
    bitmaps_.clear();
    animated_.clear();
    animated_bytes_ = 0;
    not_animated_.clear();
}

// Renders markup at the current DPI and caches it by markup, size and DPI. The negated comparisons
// also refuse NaN sizes.
const Bitmap* WindowRenderer::RenderSvgBitmap(const std::string& markup, const SizeF& size) {
    DrawingContext* context = Context();
    if (context == nullptr || markup.empty() || !(size.width > 0) || !(size.height > 0)) return nullptr;
    const float dpi = context->Dpi();
    const std::uint64_t hash = Fnv1a(markup);
    const auto hit = std::find_if(svg_bitmaps_.begin(), svg_bitmaps_.end(), [&](const SvgEntry& e) {
        // The hash rejects most mismatches cheaply; the full markup comparison keeps two icons
        // with colliding hashes apart.
        return e.hash == hash && e.dpi == dpi && e.size.width == size.width && e.size.height == size.height &&
               e.markup == markup && e.bitmap;
    });
    if (hit != svg_bitmaps_.end()) {
        svg_bitmaps_.splice(svg_bitmaps_.end(), svg_bitmaps_, hit);
        return svg_bitmaps_.back().bitmap.get();
    }
    // Icons, not posters: a side past the picture limit is refused before anything is allocated.
    const double px_w = std::max(1.0, std::round(static_cast<double>(dpi) * size.width / 96));
    const double px_h = std::max(1.0, std::round(static_cast<double>(dpi) * size.height / 96));
    // This also keeps the later casts to 32-bit integers in range, an infinite size included.
    if (!(px_w <= kRendererImageLimits.max_dimension) || !(px_h <= kRendererImageLimits.max_dimension)) return nullptr;

    std::unique_ptr<RsvgHandle, GObjectUnref> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(markup.data()), markup.size(), nullptr));
    if (!handle) return nullptr;
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), &has_width, &width, &has_height, &height, &has_viewbox, &viewbox);

    CairoSurfacePtr surface = NewImageSurface(static_cast<std::uint32_t>(px_w), static_cast<std::uint32_t>(px_h), false);
    if (!surface) return nullptr;
    CairoPtr cr(cairo_create(surface.get()));
    // From here on one drawing unit is one unit of the requested size: 32 units on 48 pixels give
    // a scale of 1.5.
    cairo_scale(cr.get(), px_w / size.width, px_h / size.height);
    RsvgRectangle viewport{0, 0, size.width, size.height};
    if (!has_viewbox) {
        // Without a viewBox the icon is scaled from its own width and height (only their
        // numbers count) to the requested size, keeping its aspect and centred.
        auto own = [](gboolean has, const RsvgLength& length, float requested) {
            return has && length.length > 0 && std::isfinite(length.length) ? length.length : double{requested};
        };
        const double own_w = own(has_width, width, size.width);
        const double own_h = own(has_height, height, size.height);
        // The smaller ratio makes both sides fit. A 16 × 8 icon in 32 × 32 gets min(2, 4) = 2, and
        // is moved down by (32 - 16) / 2 = 8.
        const double scale = std::min(size.width / own_w, size.height / own_h);
        // Translating before scaling keeps the offset in requested units.
        cairo_translate(cr.get(), (size.width - own_w * scale) / 2, (size.height - own_h * scale) / 2);
        cairo_scale(cr.get(), scale, scale);
        viewport = {0, 0, own_w, own_h};
    }
    const bool drawn = rsvg_handle_render_document(handle.get(), cr.get(), &viewport, nullptr);
    // The drawing context is released before the surface is flushed and handed to the bitmap.
    cr.reset();
    if (!drawn) return nullptr;
    cairo_surface_flush(surface.get());

    auto impl = std::make_unique<Bitmap::Impl>();
    impl->surface = std::move(surface);
    // The bitmap reports the requested size, not its pixel count, so it draws at the same size at
    // every DPI.
    impl->size = size;
    impl->generation = device_generation_;
    if (svg_bitmaps_.size() >= kMaxSvgBitmaps) svg_bitmaps_.pop_front();
    svg_bitmaps_.push_back({hash, markup, size, dpi, std::make_unique<Bitmap>(std::move(impl))});
    return svg_bitmaps_.back().bitmap.get();
}

}  // namespace orvelui
