/*
 * Implements the two layout passes shared by visuals: Measure finds the size a visual wants, and
 * Arrange places it in the slot its parent gives it. Each caches its last input and returns early
 * while that input is the same and nothing was invalidated. Derived classes supply the content
 * through MeasureOverride and ArrangeOverride, while margins, explicit sizes, limits and alignment
 * are handled here. A change marks the visual and its ancestors, then tells the window linked to
 * the top of the tree. Measure must come before Arrange, which uses the measured size.
 */
#include "ui/toolkit/visuals/visual.h"

#include <algorithm>

namespace orvelui {

// A negative max means no upper limit. If the limits conflict, min wins: Clamp(50, 30, 20) raises
// the upper limit to 30 and returns 30.
float Visual::Clamp(float value, float min, float max) {
    const float lo = std::max(0.0f, min);
    if (max >= 0) {
        const float hi = std::max(lo, max);
        if (value > hi) return hi;
        if (value < lo) return lo;
        return value;
    }
    return std::max(lo, value);
}

// Stores the link for this visual alone; nothing is passed on to children here.
void Visual::AttachWindow(WindowLink* window) { window_ = window; }

// The left and top edges belong to the visual, the right and bottom ones do not, so two visuals
// that share an edge never both contain a point on it.
bool Visual::ContainsPoint(const PointF& p) const {
    return bounds_.x <= p.x && p.x < bounds_.x + bounds_.width && bounds_.y <= p.y &&
           p.y < bounds_.y + bounds_.height;
}

Visual* Visual::HitTest(const PointF& point) { return ContainsPoint(point) ? this : nullptr; }

Visual* Visual::HitTestFocusable(const PointF& point) {
    return ContainsPoint(point) && IsFocusable() ? this : nullptr;
}

Visual* Visual::FindFirstFocusable() { return IsFocusable() ? this : nullptr; }

bool Visual::CanReuseMeasure(SizeF available) const {
    return measure_valid_ && !measure_dirty_ && available.width == last_available_size_.width &&
           available.height == last_available_size_.height;
}

bool Visual::CanReuseArrange(const RectF& slot) const {
    return arrange_valid_ && !arrange_dirty_ && slot.x == last_arrange_rect_.x && slot.y == last_arrange_rect_.y &&
           slot.width == last_arrange_rect_.width && slot.height == last_arrange_rect_.height;
}

SizeF Visual::Measure(SizeF available) {
    if (CanReuseMeasure(available)) return desired_size_;
    // Margins come off before the content is measured, so MeasureOverride sees only the space it
    // can use.
    const SizeF inner{std::max(0.0f, available.width - margin_.left - margin_.right),
                      std::max(0.0f, available.height - margin_.top - margin_.bottom)};
    SizeF size = MeasureOverride(inner);
    if (width_ >= 0) size.width = width_;
    if (height_ >= 0) size.height = height_;
    // The available space has the last word, even over a minimum. With 100 available and margins
    // of 10 on each side, 80 is left; a minimum of 90 raises a content width of 50 to 90, which is
    // then cut to 80.
    size.width = std::min(inner.width, Clamp(size.width, min_width_, max_width_));
    size.height = std::min(inner.height, Clamp(size.height, min_height_, max_height_));
    // Kept without margins for Arrange, while the desired size given to the parent includes them:
    // 80 and 100 in a case with 20 of margin.
    measured_size_ = size;
    desired_size_ = {size.width + margin_.left + margin_.right, size.height + margin_.top + margin_.bottom};
    last_available_size_ = available;
    measure_dirty_ = false;
    measure_valid_ = true;
    measured_once_ = true;
    return desired_size_;
}

namespace {

// The length along one axis and the offset of the visual inside its slot.
struct AxisPlacement {
    float length;
    float offset;
};

// An explicit length comes before alignment. Otherwise Stretch takes all the space and the other
// alignments take the measured length.
AxisPlacement Place(float available, float explicit_length, Alignment alignment, float measured, float min,
                    float max) {
    float length = available;
    if (explicit_length >= 0) {
        length = std::min(available, explicit_length);
    } else if (alignment != Alignment::Stretch) {
        length = std::min(available, measured);
    }
    length = std::min(available, Visual::Clamp(length, min, max));
    float offset = 0;
    // With 100 available and a length of 40, Center gives an offset of 30 and End one of 60.
    // Otherwise it stays 0, so a stretched visual held back by its maximum sits at the start.
    if (alignment == Alignment::Center) offset = (available - length) * 0.5f;
    if (alignment == Alignment::End) offset = available - length;
    return {length, offset};
}

}  // namespace

// The cache is keyed by the whole slot, position included, so a visual that only moves is arranged
// again.
void Visual::Arrange(const RectF& slot) {
    if (CanReuseArrange(slot)) return;
    const float avail_w = std::max(0.0f, slot.width - margin_.left - margin_.right);
    const float avail_h = std::max(0.0f, slot.height - margin_.top - margin_.bottom);
    const AxisPlacement across =
        Place(avail_w, width_, horizontal_alignment_, measured_size_.width, min_width_, max_width_);
    const AxisPlacement down =
        Place(avail_h, height_, vertical_alignment_, measured_size_.height, min_height_, max_height_);
    ArrangeOverride({slot.x + margin_.left + across.offset, slot.y + margin_.top + down.offset,
                     std::max(0.0f, across.length), std::max(0.0f, down.length)});
    last_arrange_rect_ = slot;
    arrange_dirty_ = false;
    arrange_valid_ = true;
}

void Visual::MarkMeasureDirty() { MarkMeasureInvalid(); }
void Visual::MarkArrangeDirty() { MarkArrangeInvalid(); }

// Arrangement falls with the measure, because the placement is worked out from the measured size.
void Visual::MarkMeasureInvalid() {
    measure_dirty_ = true;
    arrange_dirty_ = true;
    measure_valid_ = false;
    arrange_valid_ = false;
}

void Visual::MarkArrangeInvalid() {
    arrange_dirty_ = true;
    arrange_valid_ = false;
}

// Each ancestor must be marked as well, or its cached measure would end the next pass before it
// reached this visual. The top visual's window is the one told, but it receives the visual that
// changed. Without a window the marks simply wait for the next pass.
void Visual::InvalidateMeasure() {
    Visual* top = this;
    MarkMeasureInvalid();
    for (Visual* v = parent_; v != nullptr; v = v->parent_) {
        v->MarkMeasureInvalid();
        top = v;
    }
    if (top->window_ != nullptr) top->window_->InvalidateMeasure(this);
}

// Measured sizes stay valid up the whole chain, so the next pass can reuse them and only place
// visuals again.
void Visual::InvalidateArrange() {
    Visual* top = this;
    MarkArrangeInvalid();
    for (Visual* v = parent_; v != nullptr; v = v->parent_) {
        v->MarkArrangeInvalid();
        top = v;
    }
    if (top->window_ != nullptr) top->window_->InvalidateArrange(this);
}

// Asks for a repaint only and leaves the layout marks alone. Uses this visual's own window link,
// not the one at the top of the tree. Empty bounds give no area to repaint, so the whole window is
// asked for.
void Visual::Invalidate() {
    if (window_ == nullptr) return;
    if (bounds_.width > 0 && bounds_.height > 0) {
        window_->InvalidateRectDips(bounds_);
    } else {
        window_->Invalidate();
    }
}

void Visual::SetWidth(float value) {
    // Held at 0 or above because a negative width stands for "not set", the state ClearWidth
    // restores.
    width_ = std::max(0.0f, value);
    InvalidateMeasure();
}
void Visual::ClearWidth() {
    width_ = -1;
    InvalidateMeasure();
}
void Visual::SetHeight(float value) {
    height_ = std::max(0.0f, value);
    InvalidateMeasure();
}
void Visual::ClearHeight() {
    height_ = -1;
    InvalidateMeasure();
}
void Visual::SetMinWidth(float value) {
    min_width_ = std::max(0.0f, value);
    InvalidateMeasure();
}
void Visual::ClearMinWidth() {
    min_width_ = 0;
    InvalidateMeasure();
}
void Visual::SetMinHeight(float value) {
    min_height_ = std::max(0.0f, value);
    InvalidateMeasure();
}
void Visual::ClearMinHeight() {
    min_height_ = 0;
    InvalidateMeasure();
}
void Visual::SetMaxWidth(float value) {
    // A negative maximum removes the limit, whereas a negative minimum becomes 0. A maximum of 0
    // is a real limit.
    max_width_ = value >= 0 ? value : -1;
    InvalidateMeasure();
}
void Visual::ClearMaxWidth() {
    max_width_ = -1;
    InvalidateMeasure();
}
void Visual::SetMaxHeight(float value) {
    max_height_ = value >= 0 ? value : -1;
    InvalidateMeasure();
}
void Visual::ClearMaxHeight() {
    max_height_ = -1;
    InvalidateMeasure();
}
void Visual::SetMargin(const Thickness& value) {
    margin_ = value;
    InvalidateMeasure();
}
void Visual::SetUniformMargin(float value) { SetMargin({value, value, value, value}); }
void Visual::SetPadding(const Thickness& value) {
    padding_ = value;
    InvalidateMeasure();
}
void Visual::SetUniformPadding(float value) { SetPadding({value, value, value, value}); }
// Alignment matters only when the visual is placed, so the measure is kept.
void Visual::SetHorizontalAlignment(Alignment value) {
    horizontal_alignment_ = value;
    InvalidateArrange();
}
void Visual::SetVerticalAlignment(Alignment value) {
    vertical_alignment_ = value;
    InvalidateArrange();
}

// The area left inside the padding; padding larger than the bounds gives a size of 0, not a
// negative one.
RectF Visual::ContentRect() const {
    return {bounds_.x + padding_.left, bounds_.y + padding_.top,
            std::max(0.0f, bounds_.width - padding_.left - padding_.right),
            std::max(0.0f, bounds_.height - padding_.top - padding_.bottom)};
}

// Sets only the back link; storing the child is up to the caller. If this visual has no window
// yet, the child's link is left as it is.
void Visual::AdoptChild(const std::shared_ptr<Visual>& child) {
    if (!child) return;
    child->parent_ = this;
    if (window_ != nullptr) child->AttachWindow(window_);
}

void Visual::ReleaseChild(Visual& child) {
    // A child that another parent has since adopted is left alone, so a late release by the old
    // parent cannot cut the new link.
    if (child.parent_ != this) return;
    child.parent_ = nullptr;
    child.AttachWindow(nullptr);
}

}  // namespace orvelui
