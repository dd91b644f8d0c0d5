/*
 * Scrolls one content visual by laying it out at its full height and shifting it up by offset_.
 * Measuring stores the content's size in extent_, arranging stores the viewer's rectangle and
 * pulls the offsets back into range, and the bar's geometry is worked out anew from these values
 * at each call. Dragging and owner calls change the offset at once and rearrange the content. A
 * smooth wheel notch just records a curve, which Render then advances frame by frame, so a running
 * animation depends on being drawn.
 */
#include "ui/toolkit/visuals/scroll_viewer.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/media/animation.h"
#include "ui/toolkit/media/theme.h"
#include "ui/toolkit/visuals/visual_root.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

// The content is offered this height, so that it reports its natural height.
constexpr float kUnboundedHeight = 1'000'000;
// Theme colours of the bar.
constexpr std::size_t kTrackColor = 12, kThumbColor = 13, kActiveThumbColor = 14;

// The desktop's wheel setting for "a page per notch".
constexpr std::uint32_t kPageScroll = 0xFFFFFFFF;

// Alpha 0 counts as unset, so a style cannot ask for a fully transparent colour. The theme is read
// at each call.
ColorF StyleOrTheme(const ColorF& style, std::size_t theme_index) {
    return style.a > 0 ? style : Theme::Current().Colors[theme_index];
}

// AnimationVelocityAt holds the derivative of this cubic, 3(1 - p)², and OnMouseWheel relies on
// its starting slope of 3, so a different curve means changing all three.
double EaseOut(double p) { return 1 - (1 - p) * (1 - p) * (1 - p); }

}  // namespace

ScrollViewer::ScrollViewer(std::shared_ptr<Visual> content) : content_(std::move(content)) {
    if (content_) AdoptChild(content_);
}

ScrollViewer::~ScrollViewer() {
    if (content_) ReleaseChild(*content_);
}

float ScrollViewer::ScrollableHeight() const { return NonNegative(extent_.height - bounds_.height); }

// Half a DIP of overflow shows no bar. MeasureOverride uses the same margin before it gives up the
// gutter; if the two differed, the content could be measured at one width and arranged at another.
bool ScrollViewer::IsScrollBarVisible() const { return extent_.height > bounds_.height + 0.5f; }

RectF ScrollViewer::TrackRect() const {
    return {bounds_.x + bounds_.width - style_.BarWidth, bounds_.y, style_.BarWidth, NonNegative(bounds_.height)};
}

// With the default style, a height of 200 and an extent of 400, the travel is 200 and the thumb
// 100 long; offset 50 of 200 puts it 25 down. The minimum length is capped by the travel, so a
// very short viewer gets a thumb no longer than its track.
RectF ScrollViewer::ThumbRect() const {
    const float travel = NonNegative(NonNegative(bounds_.height) - 2 * style_.TrackInset);
    const float ratio = bounds_.height > 0 ? std::clamp(bounds_.height / std::max(1.0f, extent_.height), 0.0f, 1.0f) : 1.0f;
    const float length = std::min(travel, std::max(style_.MinThumbLength, travel * ratio));
    const float scrollable = ScrollableHeight();
    const float fraction = scrollable > 0 ? offset_ / scrollable : 0;
    return {bounds_.x + bounds_.width - style_.ThumbInset - style_.ThumbWidth,
            bounds_.y + style_.TrackInset + NonNegative(travel - length) * fraction, style_.ThumbWidth, length};
}

bool ScrollViewer::InBarColumn(const PointF& p) const {
    const RectF track = TrackRect();
    return p.x >= track.x && p.x <= track.x + style_.BarWidth && p.y >= bounds_.y &&
           p.y <= bounds_.y + NonNegative(bounds_.height);
}

float ScrollViewer::TravelTop() const { return bounds_.y + style_.TrackInset; }

// Kept at 1 or more because the pointer handlers divide by it, even when the thumb fills the
// track.
float ScrollViewer::FreeTravel(float thumb_length) const {
    return std::max(1.0f, NonNegative(bounds_.height) - 2 * style_.TrackInset - thumb_length);
}

SizeF ScrollViewer::MeasureOverride(SizeF available) {
    if (content_) {
        extent_ = content_->Measure({available.width, kUnboundedHeight});
        // A bar will show, so the content is measured again at the narrower width. It may come out
        // taller there, and extent_ has to hold that height.
        if (style_.GutterWidth > 0 && extent_.height > available.height + 0.5f)
            extent_ = content_->Measure({NonNegative(available.width - style_.GutterWidth), kUnboundedHeight});
    }
    return available;
}

void ScrollViewer::ClampOffsets() {
    const float max = NonNegative(extent_.height - bounds_.height);
    offset_ = std::clamp(offset_, 0.0f, max);
    // The curve's ends are pulled in too, or content that shrank during an animation would leave
    // the next notch adding to a target out of reach.
    if (animating_) {
        anim_from_ = std::clamp(anim_from_, 0.0f, max);
        anim_to_ = std::clamp(anim_to_, 0.0f, max);
    }
}

void ScrollViewer::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    ClampOffsets();
    ArrangeContent();
}

void ScrollViewer::ArrangeContent() {
    if (!content_) return;
    const float gutter = IsScrollBarVisible() ? style_.GutterWidth : 0;
    float placed = offset_;
    if (WindowLink* window = Window()) {
        // Places the content on whole device pixels: at 144 DPI an offset of 10.5 is 15.75 pixels,
        // rounded to 16, or about 10.67 DIPs. offset_ itself stays unrounded, so small steps do
        // not pile up rounding errors.
        const float s = window->Dpi() / 96;
        if (s > 0) placed = std::round(offset_ * s) / s;
    }
    content_->Arrange({bounds_.x, bounds_.y - placed, NonNegative(bounds_.width - gutter), extent_.height});
    if (Window() != nullptr && Window()->Root() != nullptr) Window()->Root()->RepositionPopups();
}

void ScrollViewer::SetScrollBarStyle(const ScrollBarStyle& style) {
    style_ = style;
    InvalidateMeasure();
}

// Leaves a running animation alone, and its next frame would overwrite the value; ScrollTo,
// BringIntoView and a press on the bar stop it first.
void ScrollViewer::SetVerticalOffset(float offset) {
    const float v = std::clamp(offset, 0.0f, ScrollableHeight());
    if (v == offset_) return;
    offset_ = v;
    ArrangeContent();
    Invalidate();
}

void ScrollViewer::ScrollTo(float offset) {
    StopAnimation();
    SetVerticalOffset(offset);
}

void ScrollViewer::BringIntoView(const RectF& rect) {
    // The rect is where the item shows now, so adding the offset gives its place in the content.
    // With the viewer at y 50, 100 high and at offset 40, an item at y 130, 30 high, spans 120 to
    // 150; the view ends at 140, so the target is 50.
    const float top = rect.y - bounds_.y + offset_;
    float target;
    if (top < offset_)
        target = top;
    else if (top + rect.height > offset_ + bounds_.height)
        target = std::min(top + rect.height - bounds_.height, top);
    else
        return;
    StopAnimation();
    SetVerticalOffset(target);
}

float ScrollViewer::AnimatedOffsetAt(double ms) const {
    const double p = std::clamp((ms - anim_start_) / std::max(1.0, anim_duration_), 0.0, 1.0);
    return static_cast<float>(anim_from_ + (anim_to_ - anim_from_) * EaseOut(p));
}

float ScrollViewer::AnimationVelocityAt(double ms) const {
    const double p = std::clamp((ms - anim_start_) / std::max(1.0, anim_duration_), 0.0, 1.0);
    return static_cast<float>(3.0 * (anim_to_ - anim_from_) * (1 - p) * (1 - p) / std::max(1.0, anim_duration_));
}

bool ScrollViewer::OnMouseWheel(PixelPoint point, std::int32_t delta, std::uint32_t) {
    WindowLink* window = Window();
    if (window == nullptr) return false;
    if (!bounds_.Contains(window->PixelsToDips(point))) return false;
    const float max = ScrollableHeight();
    // Having nothing to scroll is reported as unhandled, whereas a setting of zero lines consumes
    // the notch without moving.
    if (!(max > 0)) return false;
    const std::uint32_t lines = window->WheelScrollLines();
    if (lines == 0) return true;
    const float step = lines == kPageScroll ? std::max(style_.WheelStep, bounds_.height * 0.875f)
                                            : static_cast<float>(lines) * style_.WheelStep / 3;
    const float amount = static_cast<float>(delta) / 120 * step;
    if (!(style_.SmoothScrollDuration > 0)) {
        SetVerticalOffset(offset_ - amount);
        return true;
    }
    double now = window->NowMs();
    // The last frame's time can be ahead of the clock, and starting earlier than that frame would
    // make the content step back.
    if (animating_) now = std::max(now, last_frame_);
    const float value = animating_ ? AnimatedOffsetAt(now) : offset_;
    const float velocity = animating_ ? AnimationVelocityAt(now) : 0;
    // Builds on the running target, so quick notches add up.
    const float base = animating_ ? anim_to_ : offset_;
    const float target = std::clamp(base - amount, 0.0f, max);
    if (target == base && !animating_) return true;
    double duration = style_.SmoothScrollDuration;
    // A new curve starts at a speed of 3 * distance / duration. With a current speed of 1.2, 200
    // ms and 40 DIPs to go, that would be 0.6, so the duration is cut to 100 ms and the start
    // matches 1.2.
    const double distance = std::fabs(target - value);
    // Still moving the same way: start the new curve at the current speed.
    if ((target - value) * velocity > 0 && std::fabs(velocity) * duration > 3 * distance)
        duration = std::max(1.0, 3 * distance / std::fabs(velocity));
    anim_from_ = value;
    anim_to_ = target;
    anim_start_ = now;
    anim_duration_ = duration;
    last_frame_ = now;
    animating_ = true;
    window->RequestAnimationFrame();
    return true;
}

void ScrollViewer::Render(WindowRenderer& renderer) {
    DrawingContext* context = renderer.Context();
    if (!content_ || context == nullptr) return;
    WindowLink* window = Window();
    if (animating_ && window != nullptr) {
        const double t = window->FrameTime();
        last_frame_ = t;
        const bool finished = t >= anim_start_ + anim_duration_;
        const float v = std::clamp(finished ? anim_to_ : AnimatedOffsetAt(t), 0.0f, ScrollableHeight());
        if (v != offset_) {
            offset_ = v;
            ArrangeContent();
        }
        if (finished) {
            animating_ = false;
            window->UpdateHoverFromCursor();
        } else {
            window->RequestAnimationFrame();
        }
    }
    renderer.PushClip(bounds_);
    content_->Render(renderer);
    renderer.PopClip();

    if (!IsScrollBarVisible()) return;
    const bool hover = style_.HoverOnThumbOnly ? over_thumb_ : over_bar_;
    const ColorF thumb_color = dragging_ || hover ? StyleOrTheme(style_.ThumbActiveColor, kActiveThumbColor)
                                                  : StyleOrTheme(style_.ThumbColor, kThumbColor);
    const SolidColorBrush* thumb = renderer.SolidBrush(thumb_color);
    if (thumb == nullptr) return;
    if (style_.ShowTrack) {
        if (const SolidColorBrush* track = renderer.SolidBrush(StyleOrTheme(style_.TrackColor, kTrackColor)))
            context->FillRoundedRectangle(TrackRect(), style_.CornerRadius, *track);
    }
    context->FillRoundedRectangle(ThumbRect(), style_.CornerRadius, *thumb);
}

void ScrollViewer::AttachWindow(WindowLink* window) {
    Visual::AttachWindow(window);
    if (content_) content_->AttachWindow(window);
}

Visual* ScrollViewer::HitTest(const PointF& point) {
    if (!ContainsPoint(point)) return nullptr;
    // Checked before the content, so the bar wins even where a zero gutter lets the content lie
    // under it.
    if (IsScrollBarVisible() && InBarColumn(point)) return this;
    Visual* hit = content_ ? content_->HitTest(point) : nullptr;
    return hit != nullptr ? hit : this;
}

Visual* ScrollViewer::HitTestFocusable(const PointF& point) {
    if (!ContainsPoint(point)) return nullptr;
    if (IsScrollBarVisible() && InBarColumn(point)) return nullptr;
    return content_ ? content_->HitTestFocusable(point) : nullptr;
}

Visual* ScrollViewer::FindFirstFocusable() { return content_ ? content_->FindFirstFocusable() : nullptr; }

bool ScrollViewer::OnPointerPressed(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr) return false;
    const PointF p = Window()->PixelsToDips(point);
    if (!IsScrollBarVisible() || !InBarColumn(p)) return false;
    StopAnimation();
    RectF thumb = ThumbRect();
    if (p.y < thumb.y || p.y > thumb.y + thumb.height) {
        const float m = TravelTop();
        const float f = FreeTravel(thumb.height);
        const float top = std::clamp(p.y - thumb.height * 0.5f, m, m + f);
        SetVerticalOffset((top - m) / f * ScrollableHeight());
        // The thumb has moved, so the grip is taken from its new place; near an end of the track
        // that is not the thumb's middle.
        thumb = ThumbRect();
    }
    dragging_ = true;
    drag_offset_ = p.y - thumb.y;
    Invalidate();
    return true;
}

bool ScrollViewer::OnPointerMoved(PixelPoint point, std::uint32_t keys) {
    if (Window() == nullptr || !IsScrollBarVisible()) return false;
    const PointF p = Window()->PixelsToDips(point);
    const bool over_bar = InBarColumn(p);
    const bool over_thumb = over_bar && ThumbRect().Contains(p);
    if (over_bar != over_bar_ || over_thumb != over_thumb_) {
        over_bar_ = over_bar;
        over_thumb_ = over_thumb;
        Invalidate();
    }
    // The bar column is not tested here, so a drag goes on while the pointer strays sideways or
    // past the ends.
    if (dragging_ && (keys & 1) != 0) {
        const RectF thumb = ThumbRect();
        const float m = TravelTop();
        const float f = FreeTravel(thumb.height);
        const float top = std::clamp(p.y - drag_offset_, m, m + f);
        SetVerticalOffset((top - m) / f * ScrollableHeight());
        return true;
    }
    return over_bar_;
}

bool ScrollViewer::OnPointerReleased(PixelPoint, std::uint32_t) {
    if (Window() == nullptr || !dragging_) return false;
    dragging_ = false;
    Invalidate();
    return true;
}

void ScrollViewer::OnPointerExited() {
    if (!over_bar_ && !over_thumb_) return;
    over_bar_ = false;
    over_thumb_ = false;
    Invalidate();
}

}  // namespace orvelui
