/*
 * Owns the surface a window is drawn on, the drawing context over it and the resources tied to
 * both. A bind call gets the surface from the presenter: BindWindow takes one in steps of 64
 * pixels, with or without a backdrop layer, and BindHwndTarget one of the exact client size. A
 * frame then runs through BeginFrame, BeginDraw, the drawing and EndDraw, followed by Present for
 * the stepped kind. ReleaseDeviceResources drops it all and raises the generation, after which
 * there is no context until the next successful bind.
 */
#include "ui/toolkit/window/window_renderer.h"

#include <algorithm>

#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/media/theme.h"
#include "ui/toolkit/window/cairo_detail.h"

namespace orvelui {

namespace {

constexpr std::uint32_t kCompositionStep = 64;

// Rounds up to a multiple of 64, at least 64: 0 gives 64 and 65 gives 128. The sum is made in 64
// bits so that it cannot wrap, and the cap is the largest multiple of 64 that fits in 32 bits.
std::uint32_t RoundUpToStep(std::uint32_t v) {
    const std::uint64_t rounded = (std::uint64_t{std::max(v, 1u)} + kCompositionStep - 1) / kCompositionStep * kCompositionStep;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, 0xFFFFFFC0u));
}

}  // namespace

WindowRenderer::WindowRenderer(const Clock& clock) : clock_(clock), animation_epoch_(clock.Now()) {}
WindowRenderer::~WindowRenderer() = default;

void WindowRenderer::SetDpiOverride(float dpi) {
    // 0 stands for no override, and negative values end up there too.
    dpi = std::max(0.0f, dpi);
    if (dpi == dpi_override_) return;
    dpi_override_ = dpi;
    if (context_) BuildContext(false);
}

float WindowRenderer::Dpi() const {
    if (dpi_override_ > 0) return dpi_override_;
    if (presenter_ != nullptr && presenter_->Dpi() > 0) return presenter_->Dpi();
    return 96;
}

void WindowRenderer::SetOpaque(bool opaque) {
    if (opaque == opaque_) return;
    opaque_ = opaque;
    // Opacity is fixed when a surface is requested, so the target has to go and the next
    // BindWindow makes another. The exact target is always opaque and is left alone, since
    // target_built_ is false for it.
    if (target_built_) ReleaseDeviceResources();
}

void WindowRenderer::SetBackdropEnabled(bool enabled) {
    if (enabled == backdrop_enabled_) return;
    backdrop_enabled_ = enabled;
    if (target_built_) ReleaseDeviceResources();
}

void WindowRenderer::SetAnimationsEnabled(bool enabled) {
    animations_enabled_ = enabled;
    if (!enabled) next_frame_due_.reset();
}

// The context draws on the current surface in DIPs. A fresh one (each frame) drops the clips
// and transforms the last frame left behind.
void WindowRenderer::BuildContext(bool fresh) {
    if (!surface_) return;
    cairo_surface_t* target = surface_->impl().surface.get();
    // A cairo context stays tied to the surface it was created on, so a replaced surface needs a
    // new one even when `fresh` is false.
    if (!context_ || fresh || cairo_get_target(context_->impl().cr.get()) != target) {
        auto impl = std::make_unique<DrawingContext::Impl>();
        impl->cr.reset(cairo_create(target));
        // Moves the new state into the existing object, so a pointer obtained from Context() still
        // holds after a rebuild.
        if (context_)
            context_->impl() = std::move(*impl);
        else
            context_ = std::make_unique<DrawingContext>(std::move(impl));
    }
    DrawingContext::Impl& impl = context_->impl();
    impl.dpi = Dpi();
    impl.generation = device_generation_;
    // A kept context is already scaled; without the reset, 144 DPI would scale by 1.5 twice, to
    // 2.25.
    cairo_identity_matrix(impl.cr.get());
    cairo_scale(impl.cr.get(), impl.dpi / 96.0, impl.dpi / 96.0);
}

bool WindowRenderer::BindWindow(Presenter* presenter) {
    presenter_ = presenter;
    if (presenter == nullptr) return false;
    const PixelSize client = presenter->ClientSize();
    const std::uint32_t w = RoundUpToStep(client.width);
    const std::uint32_t h = RoundUpToStep(client.height);
    if (backdrop_enabled_) return EnableCompositionBackdrop(w, h);
    if (target_built_ && surface_) {
        // The target is reused while it covers the rounded client size: a client of 130 × 70 gets
        // 192 × 128 and can grow to that size without a new surface.
        if (pixel_width_ >= w && pixel_height_ >= h) {
            BuildContext(false);
            return true;
        }
        return GrowTarget(w, h);
    }
    // Reached as well when the current surface is an exact one, which must not be taken for a
    // stepped target.
    ReleaseDeviceResources();
    target_built_ = true;
    surface_ = presenter->SurfaceOfSize({w, h}, opaque_);
    if (!surface_) {
        target_built_ = false;
        return false;
    }
    pixel_width_ = w;
    pixel_height_ = h;
    BuildContext(true);
    return true;
}

bool WindowRenderer::BindHwndTarget(Presenter* presenter) {
    presenter_ = presenter;
    // Marks the target as not stepped, which keeps Present from showing it a second time after
    // EndDraw.
    target_built_ = false;
    if (presenter == nullptr) return false;
    // The size is not compared here; Resize keeps an exact target in step with the window.
    if (exact_target_ && surface_) {
        BuildContext(false);
        return true;
    }
    ReleaseDeviceResources();
    const PixelSize client = presenter->ClientSize();
    const PixelSize size{std::max(client.width, 1u), std::max(client.height, 1u)};
    // A window's own target shows no alpha.
    surface_ = presenter->SurfaceOfSize(size, true);
    if (!surface_) return false;
    exact_target_ = true;
    pixel_width_ = size.width;
    pixel_height_ = size.height;
    BuildContext(true);
    return true;
}

bool WindowRenderer::GrowTarget(std::uint32_t width, std::uint32_t height) {
    if (presenter_ == nullptr || !surface_) return false;
    // Takes the larger value on each axis, so growing one never shrinks the other: 128 × 256 asked
    // for 192 × 64 becomes 192 × 256. The old surface stays in use if the presenter gives none.
    const PixelSize size{std::max(pixel_width_, width), std::max(pixel_height_, height)};
    // Asks for the opacity of the current surface, not opaque_, because a backdrop target is
    // see-through whatever opaque_ says.
    auto grown = presenter_->SurfaceOfSize(size, surface_->Opaque());
    if (!grown) return false;
    surface_ = std::move(grown);
    pixel_width_ = size.width;
    pixel_height_ = size.height;
    BuildContext(true);
    return true;
}

void WindowRenderer::Resize(std::uint32_t width, std::uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    if (exact_target_ && surface_) {
        if (width == pixel_width_ && height == pixel_height_) return;
        auto resized = presenter_ != nullptr ? presenter_->SurfaceOfSize({width, height}, true) : nullptr;
        if (!resized) return;
        surface_ = std::move(resized);
        pixel_width_ = width;
        pixel_height_ = height;
        BuildContext(true);
        return;
    }
    if (!target_built_ || !surface_) return;
    width = RoundUpToStep(width);
    height = RoundUpToStep(height);
    if (pixel_width_ >= width && pixel_height_ >= height) return;  // buffers never shrink
    GrowTarget(width, height);
}

void WindowRenderer::BeginFrame() {
    ++frame_counter_;
    clip_stack_.clear();
    if (brushes_.size() > kBrushTrimThreshold)
        std::erase_if(brushes_, [this](const auto& entry) { return entry.second.last_used + 1 < frame_counter_; });
    frame_time_ = clock_.Now();
    next_frame_due_.reset();
}

bool WindowRenderer::BeginDraw() {
    if (!context_) return false;
    // This clears the clips inside cairo, while BeginFrame clears clip_stack_; a frame needs both
    // for the two to agree.
    BuildContext(true);
    drawing_ = true;
    return true;
}

std::int32_t WindowRenderer::EndDraw() {
    if (!context_ || !surface_) return 0;
    drawing_ = false;
    cairo_surface_flush(surface_->impl().surface.get());
    // Reported instead of presenting; IsDeviceLost recognises this code.
    if (surface_->Lost()) return kRecreateTarget;
    // The window's own target shows what was drawn as the drawing ends.
    if (exact_target_ && presenter_ != nullptr) return presenter_->Present(surface_);
    return 0;
}

std::int32_t WindowRenderer::Present() {
    if (!target_built_ || !surface_ || presenter_ == nullptr) return 0;
    return presenter_->Present(surface_);
}

DrawingContext* WindowRenderer::Context() { return context_.get(); }

void WindowRenderer::ReleaseDeviceResources() {
    context_.reset();
    drawing_ = false;
    // The layer comes from the presenter and is not owned, so it is hidden before the pointer is
    // dropped.
    if (backdrop_layer_ != nullptr) backdrop_layer_->Place({});
    backdrop_layer_ = nullptr;
    surface_.reset();
    exact_target_ = false;
    brushes_.clear();
    bitmaps_.clear();
    svg_bitmaps_.clear();
    animated_.clear();
    animated_bytes_ = 0;
    clip_stack_.clear();
    target_built_ = false;
    // Whatever was made for the old device can tell by this number that it is stale; ShadowCache
    // has it in its key and rebuilds.
    ++device_generation_;
}

bool WindowRenderer::IsDeviceLost(std::int32_t hr) {
    return hr == kDeviceRemoved || hr == kDeviceReset || hr == kRecreateTarget;
}

void WindowRenderer::PushClip(const RectF& rect) {
    if (context_) context_->PushAxisAlignedClip(rect);
    if (clip_stack_.empty()) {
        clip_stack_.push_back(rect);
        return;
    }
    // Stores the intersection with the clip below, so the top entry alone answers IsVisibleInClip.
    // {80, 20, 50, 50} inside {0, 0, 100, 100} becomes {80, 20, 20, 50}; without overlap the size
    // is held at 0. The result is a separate value because push_back may move the entry `top`
    // refers to.
    const RectF& top = clip_stack_.back();
    RectF clipped;
    clipped.x = std::max(rect.x, top.x);
    clipped.y = std::max(rect.y, top.y);
    clipped.width = std::max(0.0f, std::min(rect.x + rect.width, top.x + top.width) - clipped.x);
    clipped.height = std::max(0.0f, std::min(rect.y + rect.height, top.y + top.height) - clipped.y);
    clip_stack_.push_back(clipped);
}

void WindowRenderer::PopClip() {
    // An extra pop is ignored and does not reach the context, which keeps the two stacks balanced.
    if (clip_stack_.empty()) return;
    clip_stack_.pop_back();
    if (context_) context_->PopAxisAlignedClip();
}

bool WindowRenderer::IsVisibleInClip(const RectF& rect) const {
    if (clip_stack_.empty()) return true;
    const RectF& top = clip_stack_.back();
    // Strict comparisons: a rect that only touches the clip's edge is not visible.
    return rect.x < top.x + top.width && top.x < rect.x + rect.width && rect.y < top.y + top.height &&
           top.y < rect.y + rect.height;
}

bool WindowRenderer::EnableCompositionBackdrop(std::uint32_t width, std::uint32_t height) {
    if (target_built_ && backdrop_layer_ != nullptr && surface_) {
        if (pixel_width_ >= width && pixel_height_ >= height) {
            BuildContext(false);
            return true;
        }
        return GrowTarget(width, height);
    }
    ReleaseDeviceResources();
    BackdropLayer* layer = presenter_ != nullptr ? presenter_->Backdrop() : nullptr;
    if (layer == nullptr) return false;
    // Set before the steps that can fail; their ReleaseDeviceResources calls set it back to false.
    target_built_ = true;
    surface_ = presenter_->SurfaceOfSize({width, height}, false);
    if (!surface_) {
        ReleaseDeviceResources();
        return false;
    }
    // Must be assigned before BuildBackdropEffect, which works on this member.
    backdrop_layer_ = layer;
    backdrop_layer_->Place({});  // hidden until the host places it
    if (!BuildBackdropEffect()) {
        ReleaseDeviceResources();
        return false;
    }
    pixel_width_ = width;
    pixel_height_ = height;
    BuildContext(true);
    return true;
}

bool WindowRenderer::BuildBackdropEffect() {
    return backdrop_layer_ != nullptr &&
           backdrop_layer_->SetEffect(DescribeBackdropEffect(backdrop_, backdrop_layer_->WallpaperOffered()));
}

void WindowRenderer::SetBackdropParams(const BackdropParams& params) {
    if (params.SameEffect(backdrop_)) return;
    // Kept even without a layer, so that EnableCompositionBackdrop applies them later.
    backdrop_ = params;
    if (backdrop_layer_ != nullptr && !BuildBackdropEffect()) ReleaseDeviceResources();
}

void WindowRenderer::SetBackdropRect(const RectF& rect, float radius) {
    if (backdrop_layer_ == nullptr) return;
    // Uses the DPI of this moment, and a rebuilt backdrop starts hidden, so the host has to place
    // it again after either changes.
    backdrop_layer_->Place(PlaceBackdrop(rect, radius, Dpi()));
}

void WindowRenderer::FillStrokeRoundedRect(const RectF& rect, float radius, const ColorF& fill, const ColorF& stroke,
                                           float stroke_width) {
    DrawingContext* context = Context();
    if (context == nullptr) return;
    const SolidColorBrush* fill_brush = SolidBrush(fill);
    const SolidColorBrush* stroke_brush = SolidBrush(stroke);
    // Both brushes are checked before drawing, so a missing one leaves out the whole shape rather
    // than half of it.
    if (fill_brush == nullptr || stroke_brush == nullptr) return;
    context->FillRoundedRectangle(rect, radius, *fill_brush);
    if (stroke_width > 0) context->DrawRoundedRectangle(rect, radius, *stroke_brush, stroke_width);
}

void WindowRenderer::DrawPlainText(const std::u16string& text, float size, bool bold, const ColorF& color,
                                   const RectF& rect, TextAlignment text_alignment,
                                   ParagraphAlignment paragraph_alignment, WordWrapping wrapping) {
    DrawingContext* context = Context();
    if (context == nullptr) return;
    const TextFormat* format = TextFormatFor(Theme::Current().FontFamily, size, bold ? kFontWeightSemiBold : kFontWeightNormal,
                                             text_alignment, paragraph_alignment, wrapping);
    const SolidColorBrush* brush = SolidBrush(color);
    if (format == nullptr || brush == nullptr) return;
    // The rect's size bounds the layout, which is what alignment and wrapping work against; its
    // corner only sets where the text is drawn.
    const auto layout = TextLayouts::CreateWithFormat(*format, text, rect.width, rect.height);
    if (layout) context->DrawTextLayout(*layout, {rect.x, rect.y}, *brush);
}

}  // namespace orvelui
