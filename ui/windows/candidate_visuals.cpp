/*
 * Lays out, draws and hit-tests the pieces of the candidate window that sit around the toolkit's
 * lists. The panels work in two passes: measuring asks the children for their sizes and stores the
 * widths or heights that arranging then hands out, so a measure has to come before an arrange. The
 * expand body reads its content's first height and gap right after measuring it and derives the
 * height of the scrolled part from them. The toggle holds just its own flags and reports a click
 * through a callback; it does not expand the content itself.
 */
#include "ui/windows/candidate_visuals.h"

#include <algorithm>
#include <utility>

#include "ui/toolkit/window/window_renderer.h"

namespace windows {

using orvelui::PixelPoint;
using orvelui::PointF;
using orvelui::RectF;
using orvelui::SizeF;

namespace {

// Offered as the height of content that may grow as tall as it likes.
constexpr float kUnbounded = 1000000;

}  // namespace

// ---- CandidateRowWithPager

CandidateRowWithPager::CandidateRowWithPager(std::shared_ptr<orvelui::Visual> list,
                                             std::shared_ptr<orvelui::Visual> pager)
    : list_(std::move(list)), pager_(std::move(pager)) {
    AddChild(list_);
    AddChild(pager_);
}

CandidateRowWithPager::~CandidateRowWithPager() = default;

SizeF CandidateRowWithPager::MeasureOverride(SizeF available) {
    // The pager is measured first because its width is reserved before the list gets the rest. The
    // list is offered at least 1, so a row narrower than its pager never passes on a zero or
    // negative width.
    const SizeF pager = pager_ ? pager_->Measure(available) : SizeF{};
    pager_width_ = pager.width;
    const SizeF list =
        list_ ? list_->Measure({std::max(1.0f, available.width - pager.width), available.height})
              : SizeF{};
    return {list.width + pager.width, std::max(list.height, pager.height)};
}

void CandidateRowWithPager::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    // The pager keeps its measured width even when the row is narrower. With a rect 20 wide and a
    // pager of 30 the list gets 0 and the pager starts at the left edge, reaching 10 past the
    // right one.
    const float list_width = std::max(0.0f, rect.width - pager_width_);
    if (list_) list_->Arrange({rect.x, rect.y, list_width, rect.height});
    if (pager_) pager_->Arrange({rect.x + list_width, rect.y, pager_width_, rect.height});
}

void CandidateRowWithPager::Render(orvelui::WindowRenderer& renderer) {
    if (list_) list_->Render(renderer);
    if (pager_) pager_->Render(renderer);
}

// ---- CandidateExpandToggle

CandidateExpandToggle::~CandidateExpandToggle() = default;

SizeF CandidateExpandToggle::MeasureOverride(SizeF) { return {style_.width, style_.height}; }

RectF CandidateExpandToggle::Box() const {
    // Worked out anew from the bounds and the style on each call, so drawing and hit testing use
    // the same box after a new arrange or a new style.
    const float bw = std::min(bounds_.width, style_.width);
    const float bh = std::min(bounds_.height, style_.height);
    return {bounds_.x + bounds_.width - bw, bounds_.y, bw, bh};
}

bool CandidateExpandToggle::ContainsPoint(const PointF& p) const {
    const RectF box = Box();
    // The right and bottom edges do not belong to the box, so a point on a shared edge counts for
    // one neighbour at most.
    return p.x >= box.x && p.x < box.x + box.width && p.y >= box.y && p.y < box.y + box.height;
}

void CandidateExpandToggle::Render(orvelui::WindowRenderer& renderer) {
    const RectF box = Box();
    if (box.width <= 0 || box.height <= 0) return;
    // Pressed wins over hovered. The flag stays set while the pointer is dragged off, so the
    // pressed background stays until the release.
    if (pressed_ || hovered_)
        renderer.FillStrokeRoundedRect(
            box, style_.corner_radius,
            pressed_ ? style_.pressed_background : style_.hover_background, {}, 0);
    orvelui::DrawingContext* context = renderer.Context();
    const orvelui::SolidColorBrush* brush = renderer.SolidBrush(style_.glyph);
    if (context == nullptr || brush == nullptr) return;
    // The chevron is twice as wide as it is high. In a 14 by 14 box with a glyph of 8, half is 4,
    // so it runs from x 3 to 11 and from y 5 to 9.
    const float half = std::min(box.width, style_.glyph_size) * 0.5f;
    const float cx = box.x + box.width * 0.5f;
    float top = box.y + box.height * 0.5f - half * 0.5f;
    float bottom = box.y + box.height * 0.5f + half * 0.5f;
    // Swapping the two heights makes the same two lines meet at the top instead of the bottom.
    if (expanded_) std::swap(top, bottom);
    context->DrawLine({cx - half, top}, {cx, bottom}, *brush, style_.stroke_width);
    context->DrawLine({cx, bottom}, {cx + half, top}, *brush, style_.stroke_width);
}

bool CandidateExpandToggle::OnPointerPressed(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr || !ContainsPoint(Window()->PixelsToDips(point))) return false;
    // A press only arms the toggle; OnPointerReleased decides whether it was a click.
    pressed_ = true;
    Invalidate();
    return true;
}

bool CandidateExpandToggle::OnPointerReleased(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr || !pressed_) return false;
    // Cleared before the callback runs, so the callback finds the toggle at rest.
    pressed_ = false;
    Invalidate();
    if (ContainsPoint(Window()->PixelsToDips(point)) && on_click_) {
        const auto callback = on_click_;  // the click may replace it
        callback();
    }
    // A release that ends a press is handled even outside the box, where it cancels the click.
    return true;
}

bool CandidateExpandToggle::OnPointerMoved(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr || !hover_enabled_) return false;
    const bool inside = ContainsPoint(Window()->PixelsToDips(point));
    if (inside != hovered_) {
        hovered_ = inside;
        Invalidate();
    }
    return inside;
}

void CandidateExpandToggle::OnPointerExited() {
    if (!hovered_) return;
    hovered_ = false;
    Invalidate();
}

void CandidateExpandToggle::SetStyle(const CandidateExpandToggleStyle& style) {
    style_ = style;
    // The style holds the size as well as the colours, so both the layout and the drawing are
    // invalidated.
    InvalidateMeasure();
    Invalidate();
}

void CandidateExpandToggle::SetExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    Invalidate();
}

void CandidateExpandToggle::SetHoverEnabled(bool enabled) {
    hover_enabled_ = enabled;
    // A hover already shown is dropped here, because OnPointerMoved returns early from now on and
    // would not clear it.
    if (!enabled && hovered_) {
        hovered_ = false;
        Invalidate();
    }
}

// ---- CandidateExpandContent

CandidateExpandContent::CandidateExpandContent(std::shared_ptr<orvelui::Visual> first,
                                               std::shared_ptr<orvelui::Visual> second)
    : first_(std::move(first)), second_(std::move(second)) {
    AddChild(first_);
    AddChild(second_);
}

CandidateExpandContent::~CandidateExpandContent() = default;

SizeF CandidateExpandContent::MeasureOverride(SizeF available) {
    // Measured without a height limit, so the caller learns the full height and can decide how
    // much of it to show.
    const SizeF first = first_ ? first_->Measure({available.width, kUnbounded}) : SizeF{};
    first_height_ = first.height;
    // The second list is not measured while collapsed and counts as 0 high.
    second_height_ =
        expanded_ && second_ ? second_->Measure({available.width, kUnbounded}).height : 0;
    // The width is the first row's alone; a wider second list does not widen the content.
    return {first.width, first_height_ + (expanded_ ? gap_ + second_height_ : 0)};
}

void CandidateExpandContent::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    if (first_) first_->Arrange({rect.x, rect.y, rect.width, first_height_});
    if (!second_) return;
    // While collapsed the second list gets a rect of no height, which replaces the bounds left
    // from an earlier expanded layout.
    if (expanded_)
        second_->Arrange({rect.x, rect.y + first_height_ + gap_, rect.width, second_height_});
    else
        second_->Arrange({rect.x, rect.y + first_height_, rect.width, 0});
}

void CandidateExpandContent::Render(orvelui::WindowRenderer& renderer) {
    if (first_) first_->Render(renderer);
    if (expanded_ && second_) second_->Render(renderer);
}

void CandidateExpandContent::SetGap(float gap) {
    gap_ = gap;
    InvalidateMeasure();
}

void CandidateExpandContent::SetExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    InvalidateMeasure();
}

// ---- CandidateExpandBody

CandidateExpandBody::CandidateExpandBody(std::shared_ptr<orvelui::ScrollViewer> scroller,
                                         std::shared_ptr<CandidateExpandContent> content,
                                         std::shared_ptr<CandidateExpandToggle> toggle)
    : scroller_(std::move(scroller)), content_(std::move(content)), toggle_(std::move(toggle)) {
    // The content is not added as a child here: it is kept for its sizes, and Render draws just
    // the scroller and the toggle.
    AddChild(scroller_);
    AddChild(toggle_);
}

CandidateExpandBody::~CandidateExpandBody() = default;

SizeF CandidateExpandBody::MeasureOverride(SizeF available) {
    const SizeF toggle = toggle_ ? toggle_->Measure(available) : SizeF{};
    toggle_width_ = toggle.width;
    const float room = std::max(1.0f, available.width - toggle_width_);
    SizeF content = content_ ? content_->Measure({room, kUnbounded}) : SizeF{};
    // Collapsed, the first row's height is taken as it is, even if less height is offered.
    float visible = content_ ? content_->FirstHeight() : 0;
    if (content_ && content_->Expanded()) {
        const float rows = static_cast<float>(rows_);
        // The smallest of three limits: the whole content, the first row with rows_ further rows
        // and their gaps, and the height on offer.
        visible = std::min(
            {content.height,
             rows * row_height_ + content_->FirstHeight() + content_->Gap() + (rows - 1) * row_gap_,
             available.height});
        // Half a DIP of tolerance keeps rounding from reserving scroll bar room. The extra width
        // stops at the room left beside the toggle.
        if (content.height > visible + 0.5f)
            content.width = std::min(room, content.width + scroll_bar_allowance_);
    }
    visible_height_ = visible;
    if (scroller_) scroller_->Measure({content.width, visible});
    return {content.width + toggle_width_, std::max(toggle.height, visible)};
}

void CandidateExpandBody::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    const float width = std::max(0.0f, rect.width - toggle_width_);
    if (scroller_) scroller_->Arrange({rect.x, rect.y, width, visible_height_});
    if (toggle_) toggle_->Arrange({rect.x + width, rect.y, toggle_width_, rect.height});
}

void CandidateExpandBody::Render(orvelui::WindowRenderer& renderer) {
    if (scroller_) scroller_->Render(renderer);
    if (toggle_) toggle_->Render(renderer);
}

void CandidateExpandBody::SetRows(int rows, float row_height, float row_gap,
                                  float scroll_bar_allowance) {
    // At least one row, so that (rows - 1) gaps in MeasureOverride never goes below zero.
    rows_ = std::max(1, rows);
    row_height_ = row_height;
    row_gap_ = row_gap;
    scroll_bar_allowance_ = scroll_bar_allowance;
    InvalidateMeasure();
}

// ---- CandidateViewport

CandidateViewport::CandidateViewport(std::shared_ptr<orvelui::Visual> content)
    : orvelui::ScrollViewer(content), viewport_content_(std::move(content)) {}

CandidateViewport::~CandidateViewport() = default;

SizeF CandidateViewport::MeasureOverride(SizeF available) {
    SizeF content =
        viewport_content_ ? viewport_content_->Measure({available.width, kUnbounded}) : SizeF{};
    // An overflow above half a DIP adds 20 for the scroll bar; the clamp below then holds the sum
    // to the offered width.
    const float width =
        content.height > available.height + 0.5f ? content.width + 20 : content.width;
    const SizeF desired{std::min(width, available.width),
                        std::min(content.height, available.height)};
    // The base class measures itself with the clamped size; its own result is not used.
    orvelui::ScrollViewer::MeasureOverride(desired);
    return desired;
}

}  // namespace windows
