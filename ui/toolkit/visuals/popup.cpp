/*
 * Lays out and draws popups and lets host visuals open them. OpenAt hands the popup to the
 * window's VisualRoot together with a dismiss callback. ArrangeInWindow measures the popup, picks
 * a side of the anchor and arranges it, which stores the bounds_ that hit testing and Render read.
 * Render also drives the opening animation, asking for frame after frame until the duration is
 * over. A host's open_ flag is cleared from two sides: by ClosePopup itself, and by the callback.
 */
#include "ui/toolkit/visuals/popup.h"

#include <algorithm>

#include "ui/toolkit/media/animation.h"
#include "ui/toolkit/visuals/visual_root.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

constexpr float kWindowInset = 8;
constexpr CubicBezier kEaseOut{0, 0, 0.58f, 1};

// The rings drawn when a popup has no shadow layers of its own.
struct Ring {
    float grow, drop, alpha;
};
// Widest and faintest last. The rings overlap, so their alphas build up near the box and thin out
// away from it.
constexpr Ring kRings[] = {{1, 1, 0.08f}, {4, 4, 0.045f}, {8, 9, 0.02f}};

}  // namespace

Popup::Popup(std::shared_ptr<Visual> content) : content_(std::move(content)) {
    SetUniformPadding(12);
    if (content_) AdoptChild(content_);
}

Popup::~Popup() {
    // The content is shared and may outlive the popup, so its link to this parent is cut here.
    if (content_) ReleaseChild(*content_);
}

SizeF Popup::MeasureOverride(SizeF available) {
    const Thickness& p = Padding();
    SizeF size{p.left + p.right, p.top + p.bottom};
    if (content_) {
        // Space smaller than the padding would go negative: 10 wide with 12 on each side gives
        // -14.
        const SizeF inner = content_->Measure({NonNegative(available.width - p.left - p.right),
                                               NonNegative(available.height - p.top - p.bottom)});
        size.width += inner.width;
        size.height += inner.height;
    }
    return size;
}

void Popup::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    if (content_) content_->Arrange(Deflate(rect, Padding()));
}

void Popup::AttachWindow(WindowLink* window) {
    Visual::AttachWindow(window);
    if (content_) content_->AttachWindow(window);
}

Visual* Popup::HitTest(const PointF& point) {
    if (!ContainsPoint(point)) return nullptr;
    Visual* hit = content_ ? content_->HitTest(point) : nullptr;
    // A point on the padding belongs to the popup itself; HitTestFocusable gives null there.
    return hit != nullptr ? hit : this;
}

Visual* Popup::HitTestFocusable(const PointF& point) {
    return ContainsPoint(point) && content_ ? content_->HitTestFocusable(point) : nullptr;
}

Visual* Popup::FindFirstFocusable() { return content_ ? content_->FindFirstFocusable() : nullptr; }

// Example with default settings: window 400 x 300, anchor {300, 240, 40, 20}, desired size 120 x
// 80. The width stays 120. The right edge would be 420, past 392, so x becomes 400 - 120 - 8 =
// 272. Below starts at 268 and would end at 348, past 292; above starts at 240 - 80 - 8 = 152,
// which fits, so y is 152.
void Popup::ArrangeInWindow(SizeF window) {
    const SizeF desired = Measure({NonNegative(window.width - 24), NonNegative(window.height - 24)});
    const float w = match_anchor_width_ ? std::max(anchor_.width, desired.width) : desired.width;
    const float h = desired.height;
    float x = anchor_.x + offset_x_;
    if (constrain_to_window_ && x + w > window.width - kWindowInset) x = std::max(kWindowInset, window.width - w - kWindowInset);
    const float above = anchor_.y - h - gap_;
    const float below = anchor_.y + anchor_.height + gap_;
    float y = placement_ == 1 ? above : below;
    if (constrain_to_window_) {
        // Placement 1 goes below whenever above does not fit. Placement 0 goes above only if there
        // is room there, and otherwise stays below to be pushed up by the clamp.
        if (placement_ == 1 && y < kWindowInset)
            y = below;
        else if (placement_ == 0 && y + h > window.height - kWindowInset && above >= kWindowInset)
            y = above;
        // For a popup taller than the window this is the inset itself, so the top edge stays
        // visible and the bottom overflows.
        const float upper = std::max(kWindowInset, window.height - h - kWindowInset);
        y = y > upper ? upper : std::max(y, kWindowInset);
    }
    Arrange({x, y, w, h});
}

void Popup::SetBackground(const ColorF& color) {
    background_ = color;
    Invalidate();
}

void Popup::SetBorderColor(const ColorF& color) {
    border_color_ = color;
    Invalidate();
}

void Popup::SetHighlightColor(const ColorF& color) {
    highlight_color_ = color;
    Invalidate();
}

void Popup::SetCornerRadius(float radius) {
    corner_radius_ = NonNegative(radius);
    Invalidate();
}

void Popup::SetShadowEnabled(bool enabled) {
    shadow_enabled_ = enabled;
    Invalidate();
}

void Popup::SetShadowLayers(std::vector<ShadowLayer> layers) {
    shadow_layers_ = std::move(layers);
    Invalidate();
}

void Popup::StartOpenAnimation(double duration_ms, float from_offset_y, float from_scale) {
    // Render subtracts this from the window's FrameTime, so both have to be on the same time base.
    anim_start_ms_ = Window() != nullptr ? Window()->NowMs() : SteadyClock().NowMs();
    anim_duration_ms_ = duration_ms;
    anim_from_offset_y_ = from_offset_y;
    anim_from_scale_ = from_scale;
    if (Window() != nullptr) Window()->RequestAnimationFrame();
}

float Popup::OpenProgressAt(double frame_ms) const {
    // Written as a negation so that a NaN duration also counts as finished.
    if (!(anim_duration_ms_ > 0)) return 1;
    const double t = std::clamp((frame_ms - anim_start_ms_) / anim_duration_ms_, 0.0, 1.0);
    return kEaseOut.Ease(static_cast<float>(t));
}

void Popup::Render(WindowRenderer& renderer) {
    DrawingContext* context = renderer.Context();
    if (context == nullptr) return;
    float p = 1;
    if (anim_duration_ms_ > 0 && Window() != nullptr) {
        const double now = Window()->FrameTime();
        p = OpenProgressAt(now);
        // The last frame has p at 1 and clears the duration, which ends IsAnimating and the chain
        // of frame requests.
        if (now - anim_start_ms_ < anim_duration_ms_)
            Window()->RequestAnimationFrame();
        else
            anim_duration_ms_ = 0;
    }
    const bool fading = p < 1;
    Matrix3x2 saved;
    if (fading) {
        saved = context->Transform();
        const float s = Animation::Lerp(anim_from_scale_, 1, p);
        const PointF centre{bounds_.x + bounds_.width / 2, bounds_.y + bounds_.height / 2};
        // Scales about the centre, then shifts in unscaled units: at p = 0.25 an offset of 12
        // moves the drawing by 9. Only the drawing moves; bounds_ and hit testing already use the
        // final place.
        context->SetTransform(Matrix3x2::Scale(s, s, centre)
                                  .Then(Matrix3x2::Translation(0, (1 - p) * anim_from_offset_y_))
                                  .Then(saved));
        // One layer for shadow, frame and content, so they fade as a single picture. It must be
        // popped below, so nothing in between may return.
        context->PushOpacityLayer(p);
    }

    if (shadow_enabled_) {
        const bool drawn = !shadow_layers_.empty() &&
                           shadow_cache_.Draw(context, bounds_, corner_radius_, shadow_layers_, 1, 1);
        if (!drawn) {
            for (const Ring& ring : kRings) {
                const SolidColorBrush* brush = renderer.SolidBrush({0, 0, 0, ring.alpha});
                if (brush == nullptr) continue;
                // Ring {4, 4} around a 200 x 50 box at (100, 100) is 208 x 58 at (96, 100).
                context->FillRoundedRectangle({bounds_.x - ring.grow, bounds_.y - ring.grow + ring.drop,
                                               bounds_.width + 2 * ring.grow, bounds_.height + 2 * ring.grow},
                                              corner_radius_ + ring.grow, *brush);
            }
        }
    }
    renderer.FillStrokeRoundedRect(bounds_, corner_radius_, background_, border_color_, 1);
    if (highlight_color_.a > 0) {
        // Keeps the line clear of the rounded corners: radius 16 insets it by 15 at each end. At
        // least 1 keeps it inside the border of a square box.
        const float inset = std::max(1.0f, corner_radius_ - 1);
        if (const SolidColorBrush* brush = renderer.SolidBrush(highlight_color_))
            context->FillRectangle({bounds_.x + inset, bounds_.y + 1, bounds_.width - 2 * inset, 1}, *brush);
    }
    if (content_) content_->Render(renderer);

    if (fading) {
        context->PopLayer();
        context->SetTransform(saved);
    }
}

// Hosts. The dismiss callbacks the popup layer keeps may outlive the host: they hold it weakly.

PopupHostBase::PopupHostBase(std::shared_ptr<Visual> content, std::shared_ptr<Popup> popup, bool repaint_on_toggle)
    : content_(std::move(content)), popup_(std::move(popup)), repaint_on_toggle_(repaint_on_toggle) {
    if (content_) AdoptChild(content_);
}

PopupHostBase::~PopupHostBase() {
    if (content_) ReleaseChild(*content_);
}

SizeF PopupHostBase::MeasureOverride(SizeF available) { return content_ ? content_->Measure(available) : SizeF{}; }

void PopupHostBase::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    if (content_) content_->Arrange(rect);
}

void PopupHostBase::Render(WindowRenderer& renderer) {
    if (content_) content_->Render(renderer);
}

void PopupHostBase::AttachWindow(WindowLink* window) {
    Visual::AttachWindow(window);
    if (content_) content_->AttachWindow(window);
    // The popup is not adopted as a child, so it needs the window passed on separately.
    if (popup_) popup_->AttachWindow(window);
}

bool PopupHostBase::ContainsPoint(const PointF& point) const { return content_ && content_->ContainsPoint(point); }

void PopupHostBase::OpenAt(const RectF& anchor) {
    WindowLink* window = Window();
    if (window == nullptr || !popup_ || window->Root() == nullptr) return;
    VisualRoot* root = window->Root();
    if (open_) root->ClosePopup(popup_.get(), false);
    popup_->SetAnchorRect(anchor);
    // Empty unless a shared_ptr owns the host; the callback would then do nothing.
    std::weak_ptr<Visual> self = weak_from_this();
    root->OpenPopup(popup_, [self] {
        if (auto host = std::static_pointer_cast<PopupHostBase>(self.lock())) {
            host->open_ = false;
            if (host->repaint_on_toggle_) host->Invalidate();
        }
    });
    // Set after OpenPopup, so a dismiss callback that runs during the call cannot leave it false.
    open_ = true;
    if (Visual* focus = popup_->FindFirstFocusable()) window->SetFocusedVisual(focus);
    if (repaint_on_toggle_) Invalidate();
}

void PopupHostBase::ClosePopup() {
    WindowLink* window = Window();
    if (!open_ || window == nullptr || !popup_) return;
    if (window->Root() != nullptr) window->Root()->ClosePopup(popup_.get(), false);
    // Cleared by hand because the dismiss callback does not run on this path.
    open_ = false;
    if (repaint_on_toggle_) Invalidate();
}

// ---- PopupHost

void PopupHost::ArrangeOverride(const RectF& rect) {
    PopupHostBase::ArrangeOverride(rect);
    // Keeps the anchor on the host when a layout moves it while the popup is open.
    if (popup_) popup_->SetAnchorRect(bounds_);
}

void PopupHost::OpenPopup() {
    if (!open_) OpenAt(bounds_);
}

void PopupHost::TogglePopup() {
    if (open_)
        ClosePopup();
    else
        OpenPopup();
}

bool PopupHost::OnPointerPressed(PixelPoint point, std::uint32_t keys) {
    if (Window() == nullptr) return false;
    pressed_inside_ = ContainsPoint(Window()->PixelsToDips(point));
    // The content sees the press, but its answer is ignored: the host claims the click either way.
    if (pressed_inside_ && content_) content_->OnPointerPressed(point, keys);
    return pressed_inside_;
}

bool PopupHost::OnPointerReleased(PixelPoint point, std::uint32_t keys) {
    if (Window() == nullptr || !pressed_inside_) return false;
    const bool inside = ContainsPoint(Window()->PixelsToDips(point));
    if (content_) content_->OnPointerReleased(point, keys);
    pressed_inside_ = false;
    // Toggles only if press and release were both inside; a release outside just ends the press.
    if (inside) TogglePopup();
    return true;
}

// ---- ContextMenuHost

CursorShape ContextMenuHost::GetCursor() const { return content_ ? content_->GetCursor() : CursorShape::Arrow; }

bool ContextMenuHost::OnRightClick(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr) return false;
    const PointF dips = Window()->PixelsToDips(point);
    if (!ContainsPoint(dips)) return false;
    // The anchor is 1 x 1, so with the default gap a click at y 60 puts the menu at 60 + 1 + 8 =
    // 69.
    OpenPopupAt(dips);
    return true;
}

}  // namespace orvelui
