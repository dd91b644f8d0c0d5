#pragma once
// The base of every element of the retained visual tree: the shared layout state, the measure
// and arrange entry points with their caches, the dirty-flag walk up to the window, and the
// virtual operations through which the window renders, hit-tests and routes input.
//
// Visuals are always made with std::make_shared: the visual root holds its dirty subtree roots
// weakly. Parent and Window are plain back links; whoever releases a child clears them, and a
// root that goes away detaches its tree, so a visual kept elsewhere never reaches freed memory.
// UI thread only.

#include <cstdint>
#include <memory>

#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/visuals/window_link.h"
#include "ui/toolkit/window/presenter.h"

namespace orvelui {

class WindowRenderer;

class Visual : public std::enable_shared_from_this<Visual> {
public:
    Visual() = default;
    Visual(const Visual&) = delete;
    Visual& operator=(const Visual&) = delete;

    // The virtual operations, in their fixed order.
    virtual ~Visual() = default;
    virtual SizeF MeasureOverride(SizeF available) = 0;
    // Implementations first store the rect in Bounds.
    virtual void ArrangeOverride(const RectF& final_rect) = 0;
    virtual void Render(WindowRenderer& renderer) = 0;
    virtual void AttachWindow(WindowLink* window);
    // Half-open: the right and bottom edges are outside.
    virtual bool ContainsPoint(const PointF& point) const;
    virtual Visual* HitTest(const PointF& point);
    virtual Visual* HitTestFocusable(const PointF& point);
    virtual Visual* FindFirstFocusable();
    virtual bool IsFocusable() const { return false; }
    virtual void OnFocusChanged(bool /*focused*/) {}
    // Points are client pixels. A handled press makes the window capture the pointer.
    virtual bool OnPointerPressed(PixelPoint /*point*/, std::uint32_t /*keys*/) { return false; }
    virtual bool OnPointerReleased(PixelPoint /*point*/, std::uint32_t /*keys*/) { return false; }
    // Bit 0 of `keys`: the left button is down.
    virtual bool OnPointerMoved(PixelPoint /*point*/, std::uint32_t /*keys*/) { return false; }
    virtual void OnPointerEntered() {}
    virtual void OnPointerExited() {}
    virtual bool OnRightClick(PixelPoint /*point*/, std::uint32_t /*keys*/) { return false; }
    // `delta` in multiples of 120.
    virtual bool OnMouseWheel(PixelPoint /*point*/, std::int32_t /*delta*/, std::uint32_t /*keys*/) { return false; }
    virtual bool OnKeyDown(std::uint32_t /*virtual_key*/, std::intptr_t /*lparam*/) { return false; }
    virtual bool OnChar(char16_t /*unit*/, std::intptr_t /*lparam*/) { return false; }
    virtual bool OnTimer(std::uintptr_t /*timer_id*/) { return false; }
    virtual CursorShape GetCursor() const { return CursorShape::Arrow; }
    // Popups place themselves against the window here.
    virtual void ArrangeInWindow(SizeF /*window_size*/) {}
    // A press on a visual answering true leaves open popups open.
    virtual bool KeepsPopupsOpen() const { return false; }

    // Layout.
    SizeF Measure(SizeF available);
    void Arrange(const RectF& slot);
    bool CanReuseMeasure(SizeF available) const;
    bool CanReuseArrange(const RectF& slot) const;

    // Invalidation: these walk up to the top of the tree and tell its window.
    void InvalidateMeasure();
    void InvalidateArrange();
    // Repaint only.
    void Invalidate();
    // This visual only, nobody told.
    void MarkMeasureDirty();
    void MarkArrangeDirty();

    // Setters: each invalidates, even when the value is unchanged.
    void SetWidth(float value);
    void ClearWidth();
    void SetHeight(float value);
    void ClearHeight();
    void SetMinWidth(float value);
    void ClearMinWidth();
    void SetMinHeight(float value);
    void ClearMinHeight();
    void SetMaxWidth(float value);
    void ClearMaxWidth();
    void SetMaxHeight(float value);
    void ClearMaxHeight();
    void SetMargin(const Thickness& value);
    void SetUniformMargin(float value);
    void SetPadding(const Thickness& value);
    void SetUniformPadding(float value);
    void SetHorizontalAlignment(Alignment value);
    void SetVerticalAlignment(Alignment value);
    void SetParent(Visual* parent) { parent_ = parent; }

    const RectF& Bounds() const { return bounds_; }
    const Thickness& Margin() const { return margin_; }
    const Thickness& Padding() const { return padding_; }
    Visual* Parent() const { return parent_; }
    WindowLink* Window() const { return window_; }
    SizeF MeasuredSize() const { return measured_size_; }
    SizeF DesiredSize() const { return desired_size_; }
    const SizeF& LastAvailableSize() const { return last_available_size_; }
    const RectF& LastArrangeRect() const { return last_arrange_rect_; }
    float Width() const { return width_; }
    float Height() const { return height_; }
    Alignment HorizontalAlignment() const { return horizontal_alignment_; }
    Alignment VerticalAlignment() const { return vertical_alignment_; }
    bool IsMeasureValid() const { return measure_valid_; }
    bool IsArrangeValid() const { return arrange_valid_; }
    bool HasBeenMeasured() const { return measured_once_; }
    bool IsMeasureDirty() const { return measure_dirty_; }
    bool IsArrangeDirty() const { return arrange_dirty_; }
    bool HasExplicitWidth() const { return width_ >= 0; }
    bool HasExplicitHeight() const { return height_ >= 0; }
    // Bounds deflated by Padding.
    RectF ContentRect() const;

    // Makes `child` this visual's own: Parent set, this window attached.
    void AdoptChild(const std::shared_ptr<Visual>& child);
    // Undoes AdoptChild when the child still names this visual as its parent.
    void ReleaseChild(Visual& child);

    // max(0, min) .. max (none when negative); a minimum above the maximum wins.
    static float Clamp(float value, float min, float max);

protected:
    RectF bounds_;

private:
    void MarkMeasureInvalid();
    void MarkArrangeInvalid();

    Thickness margin_;
    Thickness padding_;
    float width_ = -1;
    float height_ = -1;
    float min_width_ = 0;
    float min_height_ = 0;
    float max_width_ = -1;
    float max_height_ = -1;
    Alignment horizontal_alignment_ = Alignment::Stretch;
    Alignment vertical_alignment_ = Alignment::Start;
    SizeF measured_size_;
    SizeF desired_size_;
    SizeF last_available_size_;
    RectF last_arrange_rect_;
    Visual* parent_ = nullptr;
    WindowLink* window_ = nullptr;
    bool measure_dirty_ = true;
    bool arrange_dirty_ = true;
    bool measure_valid_ = false;
    bool arrange_valid_ = false;
    bool measured_once_ = false;
};

}  // namespace orvelui
