#pragma once
// Shows one content visual that may be taller than the viewer and scrolls it vertically: a thin
// themeable scroll bar at the right edge, the mouse wheel (at once, or smoothly with an
// ease-out that later notches retarget), dragging the thumb, clicking the track, and offsets
// set by the owner (ScrollTo, BringIntoView). Animation frames come from the window's frame
// requests and its frame time. UI thread only.

#include <memory>

#include "ui/toolkit/visuals/visual.h"

namespace orvelui {

struct ScrollBarStyle {
    float GutterWidth = 20;
    float BarWidth = 10;
    float ThumbWidth = 10;
    float TrackInset = 0;
    float ThumbInset = 0;
    float MinThumbLength = 36;
    float CornerRadius = 4;
    bool ShowTrack = true;
    // Alpha 0: the theme's colour.
    ColorF TrackColor;
    ColorF ThumbColor;
    ColorF ThumbActiveColor;
    bool HoverOnThumbOnly = false;
    float WheelStep = 72;                 // DIPs per three wheel lines
    double SmoothScrollDuration = 0;      // ms; 0 or less scrolls at once
};

class ScrollViewer : public Visual {
public:
    explicit ScrollViewer(std::shared_ptr<Visual> content);
    ~ScrollViewer() override;

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override;
    void Render(WindowRenderer& renderer) override;
    void AttachWindow(WindowLink* window) override;
    Visual* HitTest(const PointF& point) override;
    Visual* HitTestFocusable(const PointF& point) override;
    Visual* FindFirstFocusable() override;
    bool OnPointerPressed(PixelPoint point, std::uint32_t keys) override;
    bool OnPointerReleased(PixelPoint point, std::uint32_t keys) override;
    bool OnPointerMoved(PixelPoint point, std::uint32_t keys) override;
    void OnPointerExited() override;
    bool OnMouseWheel(PixelPoint point, std::int32_t delta, std::uint32_t keys) override;

    void SetScrollBarStyle(const ScrollBarStyle& style);
    const ScrollBarStyle& Style() const { return style_; }
    // Ends a running animation first.
    void ScrollTo(float offset);
    // Clamped to 0..ScrollableHeight.
    void SetVerticalOffset(float offset);
    // Scrolls the least that shows `rect` (window DIPs, as laid out).
    void BringIntoView(const RectF& rect);

    float VerticalOffset() const { return offset_; }
    float ScrollableHeight() const;
    bool IsScrollBarVisible() const;
    RectF ThumbRect() const;
    RectF TrackRect() const;
    SizeF Extent() const { return extent_; }
    bool IsAnimating() const { return animating_; }
    bool IsDragging() const { return dragging_; }
    // The wheel animation's offset and speed (DIPs per ms) at a time on the toolkit clock.
    float AnimatedOffsetAt(double ms) const;
    float AnimationVelocityAt(double ms) const;
    float AnimationTarget() const { return anim_to_; }

private:
    void ArrangeContent();
    void ClampOffsets();
    void StopAnimation() { animating_ = false; }
    bool InBarColumn(const PointF& p) const;
    // Track top and free travel of the thumb.
    float TravelTop() const;
    float FreeTravel(float thumb_length) const;

    std::shared_ptr<Visual> content_;
    ScrollBarStyle style_;
    SizeF extent_;
    float offset_ = 0;
    float anim_from_ = 0;
    float anim_to_ = 0;
    double anim_start_ = 0;
    double anim_duration_ = 0;
    double last_frame_ = 0;
    bool animating_ = false;
    bool over_bar_ = false;
    bool over_thumb_ = false;
    bool dragging_ = false;
    float drag_offset_ = 0;
};

}  // namespace orvelui
