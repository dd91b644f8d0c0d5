#pragma once
// Draws one window: binds a presenter, sizes the target, runs the frame cycle (bind, resize,
// BeginFrame, BeginDraw, draw, EndDraw, Present) and keeps the per-window caches of brushes,
// text formats, bitmaps, SVG icons and animated pictures. A lost target reaches callers as
// kRecreateTarget from EndDraw or Present; they answer with ReleaseDeviceResources and the next
// bind rebuilds. UI thread only.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/toolkit/media/clock.h"
#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/media/text_format.h"
#include "ui/toolkit/window/backdrop.h"
#include "ui/toolkit/window/drawing_context.h"
#include "ui/toolkit/window/presenter.h"

namespace orvelui {

class WindowRenderer {
public:
    // Limits of the caches.
    static constexpr std::size_t kBrushTrimThreshold = 256;
    static constexpr std::size_t kMaxBitmaps = 4;
    static constexpr std::size_t kMaxSvgBitmaps = 96;
    static constexpr std::size_t kMaxNotAnimated = 64;
    static constexpr std::uint64_t kDefaultAnimatedBudget = std::uint64_t{64} << 20;

    struct AnimatedImage {
        std::filesystem::path path;
        SizeF size;
        std::vector<std::unique_ptr<Bitmap>> frames;
        FrameTimeline timeline;
        std::uint64_t bytes = 0;
        std::uint64_t last_used = 0;
    };

    // Frame times and the animation epoch are read from `clock`, which outlives the renderer.
    explicit WindowRenderer(const Clock& clock = SteadyClock());
    ~WindowRenderer();
    WindowRenderer(const WindowRenderer&) = delete;
    WindowRenderer& operator=(const WindowRenderer&) = delete;

    // Configuration.
    void SetDpiOverride(float dpi);
    // The override when positive, else the presenter's DPI, else 96.
    float Dpi() const;
    void SetOpaque(bool opaque);
    void SetBackdropEnabled(bool enabled);
    bool BackdropEnabled() const { return backdrop_enabled_; }
    void SetAnimationsEnabled(bool enabled);
    bool AnimationsEnabled() const { return animations_enabled_; }
    // Time 0 of every picture animation; hosts set it when they show new content.
    void SetAnimationEpoch(SteadyNs epoch) { animation_epoch_ = epoch; }
    void SetFrameTime(SteadyNs time) { frame_time_ = time; }
    const Clock& TimeSource() const { return clock_; }

    // Binding and sizing. The composition target grows in steps of 64 pixels and never
    // shrinks; the plain target is exactly the client size. False when no target can be made
    // (with the backdrop on: whenever the presenter offers none).
    bool BindWindow(Presenter* presenter);
    bool BindHwndTarget(Presenter* presenter);
    void Resize(std::uint32_t width, std::uint32_t height);
    PixelSize TargetSize() const { return {pixel_width_, pixel_height_}; }
    bool TargetBuilt() const { return target_built_; }

    // The frame cycle.
    void BeginFrame();
    bool BeginDraw();
    std::int32_t EndDraw();
    std::int32_t Present();
    // Null without a bound target (after a release, until the next bind).
    DrawingContext* Context();
    void ReleaseDeviceResources();
    // Bumped by every release: what was made before belongs to a device that is gone.
    std::uint64_t DeviceGeneration() const { return device_generation_; }
    static bool IsDeviceLost(std::int32_t hr);
    // The surface being drawn, for tests and tools.
    const std::shared_ptr<Surface>& TargetSurface() const { return surface_; }

    void PushClip(const RectF& rect);
    void PopClip();
    bool IsVisibleInClip(const RectF& rect) const;
    std::optional<SteadyNs> NextFrameDue() const { return next_frame_due_; }

    // Backdrop.
    void SetBackdropParams(const BackdropParams& params);
    const BackdropParams& Backdrop() const { return backdrop_; }
    void SetBackdropRect(const RectF& rect, float radius);

    // Caches. Pointers stay valid until their entry is evicted, the cache is cleared or the
    // device released.
    static std::uint64_t ColorKey(const ColorF& color);
    const SolidColorBrush* SolidBrush(const ColorF& color);
    std::size_t BrushCount() const { return brushes_.size(); }
    const TextFormat* TextFormatFor(const std::u16string& family, float size, std::uint32_t weight,
                                    TextAlignment text_alignment, ParagraphAlignment paragraph_alignment,
                                    WordWrapping word_wrapping);
    std::size_t TextFormatCount() const { return text_formats_.size(); }
    // The still picture, or the current frame of an animated one.
    const Bitmap* Image(const std::filesystem::path& path, SizeF* size = nullptr);
    const Bitmap* LoadBitmapFromFile(const std::filesystem::path& path, SizeF* size = nullptr);
    AnimatedImage* LoadAnimatedImage(const std::filesystem::path& path);
    void RememberNotAnimated(const std::filesystem::path& path);
    bool IsRememberedNotAnimated(const std::filesystem::path& path) const;
    void TrimAnimatedImages(std::uint64_t needed);
    void SetAnimatedBudget(std::uint64_t bytes);
    std::uint64_t AnimatedBytes() const { return animated_bytes_; }
    std::size_t AnimatedCount() const { return animated_.size(); }
    void ClearImageCache();
    // The markup rendered at `size` DIPs for the current DPI.
    const Bitmap* RenderSvgBitmap(const std::string& markup, const SizeF& size);
    std::size_t SvgBitmapCount() const { return svg_bitmaps_.size(); }

    // Drawing built on the caches.
    void FillStrokeRoundedRect(const RectF& rect, float radius, const ColorF& fill, const ColorF& stroke,
                               float stroke_width);
    // In the current theme's first family, weight 600 when bold.
    void DrawPlainText(const std::u16string& text, float size, bool bold, const ColorF& color, const RectF& rect,
                       TextAlignment text_alignment, ParagraphAlignment paragraph_alignment, WordWrapping wrapping);

private:
    struct BrushEntry {
        std::unique_ptr<SolidColorBrush> brush;
        std::uint64_t last_used = 0;
    };
    struct BitmapEntry {
        std::filesystem::path path;
        SizeF size;
        std::unique_ptr<Bitmap> bitmap;
    };
    struct SvgEntry {
        std::uint64_t hash = 0;
        std::string markup;
        SizeF size;
        float dpi = 0;
        std::unique_ptr<Bitmap> bitmap;
    };

    bool BindTarget(PixelSize size);
    bool GrowTarget(std::uint32_t width, std::uint32_t height);
    bool EnableCompositionBackdrop(std::uint32_t width, std::uint32_t height);
    bool BuildBackdropEffect();
    void BuildContext(bool fresh);
    std::unique_ptr<Bitmap> BitmapFromPixels(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height);
    // Keeps the image's first frame as the path's still picture.
    const Bitmap* CacheStill(const std::filesystem::path& path, const DecodedImage& image, SizeF* size);

    float dpi_override_ = 0;
    Presenter* presenter_ = nullptr;
    std::uint32_t pixel_width_ = 1;
    std::uint32_t pixel_height_ = 1;
    bool target_built_ = false;   // the composition target
    bool exact_target_ = false;   // the plain target
    bool opaque_ = false;
    bool backdrop_enabled_ = false;
    BackdropParams backdrop_;
    BackdropLayer* backdrop_layer_ = nullptr;
    std::shared_ptr<Surface> surface_;
    std::unique_ptr<DrawingContext> context_;
    bool drawing_ = false;
    std::uint64_t device_generation_ = 1;

    std::unordered_map<std::uint64_t, BrushEntry> brushes_;
    std::uint64_t frame_counter_ = 0;
    std::vector<std::unique_ptr<TextFormat>> text_formats_;
    std::list<BitmapEntry> bitmaps_;
    std::list<SvgEntry> svg_bitmaps_;
    std::vector<RectF> clip_stack_;
    std::list<AnimatedImage> animated_;
    std::list<std::filesystem::path> not_animated_;
    std::uint64_t animated_bytes_ = 0;
    std::uint64_t animated_budget_ = kDefaultAnimatedBudget;
    bool animations_enabled_ = true;
    const Clock& clock_;
    SteadyNs animation_epoch_;
    std::optional<SteadyNs> frame_time_;
    std::optional<SteadyNs> next_frame_due_;
};

}  // namespace orvelui
