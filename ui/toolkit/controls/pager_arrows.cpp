/*
 * Draws two arrow cells at the bottom right of the arranged bounds and turns pointer input on them
 * into clicks. PartRect is the shared geometry: Render draws in its cells and PartAt tests points
 * against them, so drawing and hit testing agree. The pointer handlers convert pixels to DIPs,
 * look up the part and store it as hovered or pressed; Render reads both back after Invalidate. A
 * click takes a press and then a release on the same part, and the part has to be enabled at both
 * moments.
 */
#include "ui/toolkit/controls/pager_arrows.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

// The point `r` from a towards b; a itself when they coincide.
PointF Toward(PointF a, PointF b, float r) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Without this the division below would put NaN coordinates into the path.
    if (length == 0) return a;
    return {a.x + r * dx / length, a.y + r * dy / length};
}

}  // namespace

PagerArrows::~PagerArrows() = default;

SizeF PagerArrows::MeasureOverride(SizeF) {
    // The gap counts only along with a divider. The default style wants 2 * 12 = 24 wide; a
    // divider 1 wide with a gap of 4 makes it 29.
    const float divider = style_.DividerWidth > 0 ? style_.DividerWidth + style_.DividerGap : 0;
    return {2 * style_.PartWidth + style_.PartGap + divider, style_.PartHeight};
}

RectF PagerArrows::PartRect(Part part) const {
    if (part == Part::None) return {};
    // Each cell is cut to the bounds by itself, not to half of them, so in narrow bounds the two
    // cells can overlap.
    const float pw = std::min(style_.PartWidth, bounds_.width);
    const float ph = std::min(style_.PartHeight, bounds_.height);
    const float y = bounds_.y + bounds_.height - ph;
    const float down_x = bounds_.x + bounds_.width - pw;
    if (part == Part::PageDown) return {down_x, y, pw, ph};
    // Page up stops at the left edge. With x 10 and width 20, page down starts at 18 and page up
    // would start at 6, so it moves to 10 and the cells share 18 to 22.
    return {std::max(bounds_.x, down_x - style_.PartGap - pw), y, pw, ph};
}

PagerArrows::Part PagerArrows::PartAt(const PointF& point) const {
    if (PartRect(Part::PageDown).Contains(point)) return Part::PageDown;
    if (PartRect(Part::PageUp).Contains(point)) return Part::PageUp;
    return Part::None;
}

bool PagerArrows::IsPartEnabled(Part part) const {
    // None matches neither side, so callers may pass it without a check of their own.
    return (part == Part::PageUp && page_up_enabled_) || (part == Part::PageDown && page_down_enabled_);
}

void PagerArrows::Render(WindowRenderer& renderer) {
    if (renderer.Context() == nullptr || bounds_.width <= 0 || bounds_.height <= 0) return;
    const RectF up = PartRect(Part::PageUp);
    if (style_.DividerWidth > 0 && style_.DividerColor.Visible()) {
        const RectF divider{up.x - style_.DividerGap - style_.DividerWidth, up.y, style_.DividerWidth, up.height};
        // The divider is left out when the bounds have no room for it. In bounds 24 wide at x 0,
        // page up sits at 0, and a divider of 1 with a gap of 4 would land at -5. Half a DIP of
        // overhang is tolerated.
        if (divider.x >= bounds_.x - 0.5f)
            renderer.FillStrokeRoundedRect(divider, 0, style_.DividerColor, ColorF{}, 0);
    }
    for (const Part part : {Part::PageUp, Part::PageDown}) {
        const RectF cell = PartRect(part);
        // A disabled part can still be the hovered one, so the enabled check is what keeps it from
        // being highlighted. Pressed wins over hovered.
        if (IsPartEnabled(part) && (part == pressed_part_ || part == hovered_part_)) {
            const ColorF fill = part == pressed_part_ ? style_.PressedBackground : style_.HoverBackground;
            renderer.FillStrokeRoundedRect(cell, style_.HighlightRadius, fill, ColorF{}, 0);
        }
        DrawArrow(renderer, part, cell);
    }
}

void PagerArrows::DrawArrow(WindowRenderer& renderer, Part part, const RectF& cell) {
    const SolidColorBrush* brush = renderer.SolidBrush(IsPartEnabled(part) ? style_.ArrowColor : style_.DisabledArrowColor);
    DrawingContext* context = renderer.Context();
    if (brush == nullptr || context == nullptr) return;
    const float cx = cell.x + cell.width / 2, cy = cell.y + cell.height / 2;
    const bool left = part == Part::PageUp;
    if (style_.ArrowShape != PagerArrowsStyle::kTriangle) {
        const float h = std::min(cell.height, style_.ArrowSize) / 2;
        // This is half the chevron's depth. Size 7 in a tall enough cell gives h 3.5 and a 0.9625,
        // so tip and back lie 1.925 apart, centred on the cell.
        const float a = std::min(0.55f * h, 0.275f * style_.ArrowSize) / 2;
        const float tip = left ? cx - a : cx + a;
        const float back = left ? cx + a : cx - a;
        context->DrawLine({back, cy - h}, {tip, cy}, *brush, style_.ArrowStroke);
        context->DrawLine({tip, cy}, {back, cy + h}, *brush, style_.ArrowStroke);
        return;
    }
    const float f = std::min(cell.height, style_.ArrowSize);
    const float hh = f / 2, hw = 0.42f * f;
    const PointF tip{left ? cx - hw : cx + hw, cy};
    const float base = left ? cx + hw : cx - hw;
    const PointF top{base, cy - hh}, bottom{base, cy + hh};
    // The cap at half the height keeps the two cuts on the upright edge from passing each other; a
    // negative stroke counts as 0 and leaves sharp corners.
    const float r = std::min(hh, std::max(0.0f, style_.ArrowStroke));
    PathFigure figure;
    // The outline starts a little way along the edge from the tip. Each corner is the control
    // point of a curve between two cut points, and the last curve ends at the start, which closes
    // the figure.
    figure.start = Toward(tip, top, r);
    figure.LineTo(Toward(top, tip, r));
    figure.QuadraticTo(top, Toward(top, bottom, r));
    figure.LineTo(Toward(bottom, top, r));
    figure.QuadraticTo(bottom, Toward(bottom, tip, r));
    figure.LineTo(Toward(tip, bottom, r));
    figure.QuadraticTo(tip, figure.start);
    context->FillFigure(figure, *brush);
}

void PagerArrows::SetStyle(const PagerArrowsStyle& style) {
    style_ = style;
    // The style holds the cell sizes MeasureOverride uses, so a repaint alone would keep the old
    // desired size.
    InvalidateMeasure();
    Invalidate();
}

void PagerArrows::SetEnabledParts(bool page_up, bool page_down) {
    if (page_up == page_up_enabled_ && page_down == page_down_enabled_) return;
    page_up_enabled_ = page_up;
    page_down_enabled_ = page_down;
    // Disabling the pressed part drops the press for good: enabling it again before the release
    // does not bring the click back.
    if (pressed_part_ != Part::None && !IsPartEnabled(pressed_part_)) pressed_part_ = Part::None;
    Invalidate();
}

void PagerArrows::SetHoverEnabled(bool enabled) {
    if (enabled == hover_enabled_) return;
    hover_enabled_ = enabled;
    if (!enabled && hovered_part_ != Part::None) {
        hovered_part_ = Part::None;
        Invalidate();
    }
}

bool PagerArrows::OnPointerPressed(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr) return false;
    const Part part = PartAt(Window()->PixelsToDips(point));
    pressed_part_ = IsPartEnabled(part) ? part : Part::None;
    Invalidate();
    // A press on a disabled cell is still consumed, though no part was stored as pressed.
    return part != Part::None;
}

bool PagerArrows::OnPointerReleased(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr || pressed_part_ == Part::None) return false;
    const Part pressed = pressed_part_;
    // The press is cleared before the callback runs, so a callback that asks for PressedPart sees
    // None.
    pressed_part_ = Part::None;
    Invalidate();
    if (PartAt(Window()->PixelsToDips(point)) == pressed && IsPartEnabled(pressed) && on_click_) {
        const auto callback = on_click_;
        callback(pressed);
    }
    // The release belongs to a press that began here, so it is consumed even when it lands
    // elsewhere and clicks nothing.
    return true;
}

bool PagerArrows::OnPointerMoved(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr || !hover_enabled_) return false;
    const Part part = PartAt(Window()->PixelsToDips(point));
    if (part != hovered_part_) {
        hovered_part_ = part;
        Invalidate();
    }
    return part != Part::None;
}

void PagerArrows::OnPointerExited() {
    if (hovered_part_ == Part::None) return;
    hovered_part_ = Part::None;
    Invalidate();
}

}  // namespace orvelui
