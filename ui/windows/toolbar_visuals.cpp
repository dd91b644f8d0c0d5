/*
 * Draws the toolbar's button, drag grip and divider and turns pointer input on a button into a
 * click. Layout comes first: MeasureOverride reports a size fixed by the constructor or setters,
 * ArrangeOverride stores the rectangle granted, and Render draws inside that rectangle. The
 * button's pointer handlers change only its hover and press flags and invalidate the window, so
 * the new look appears with the next paint. The action runs on release, not on press.
 */
#include "ui/windows/toolbar_visuals.h"

#include <algorithm>

#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/window/drawing_context.h"
#include "ui/toolkit/window/window_renderer.h"

namespace floating_toolbar {

using orvelui::ColorF;
using orvelui::PixelPoint;
using orvelui::PointF;
using orvelui::RectF;
using orvelui::SizeF;

ToolbarIconButton::ToolbarIconButton(std::uint16_t glyph, std::u16string icon_family, std::u16string label,
                                     float size)
    : glyph_(glyph), icon_family_(std::move(icon_family)), label_(std::move(label)), size_(size) {
    SetWidth(size);
    SetHeight(size);
}

// Ignores the space on offer. A positive width from SetButtonWidth replaces the square's side:
// size 28 with width 60 measures 60 × 28, with width 0 it measures 28 × 28.
SizeF ToolbarIconButton::MeasureOverride(SizeF) { return {width_ > 0 ? width_ : size_, size_}; }

void ToolbarIconButton::ArrangeOverride(const RectF& final_rect) { bounds_ = final_rect; }

void ToolbarIconButton::SetColors(ColorF text, ColorF hover, float corner_radius) {
    text_ = text;
    hover_ = hover;
    corner_radius_ = corner_radius;
}

void ToolbarIconButton::Render(orvelui::WindowRenderer& renderer) {
    orvelui::DrawingContext* context = renderer.Context();
    if (context == nullptr) return;
    if (hovered_ || pressed_) {
        // Capped at half the button's size: size 10 with a corner radius of 6 uses 5.
        const float radius = std::min(size_ * 0.5F, corner_radius_);
        if (const auto* fill = renderer.SolidBrush(hover_)) context->FillRoundedRectangle(bounds_, radius, radius, *fill);
    }
    // Both a glyph and a family are needed; lacking either, the label is drawn in the default
    // font.
    const bool glyph = glyph_ != 0 && !icon_family_.empty();
    // The box is at least 1 × 1, even if the button was arranged with no area.
    const auto layout = orvelui::TextLayouts::Create(
        glyph ? icon_family_ : std::u16string(orvelui::Fonts::DefaultFamily()),
        glyph ? std::u16string(1, static_cast<char16_t>(glyph_)) : label_, FontSize(), orvelui::kFontWeightNormal,
        std::max(1.0F, bounds_.width), std::max(1.0F, bounds_.height), orvelui::TextAlignment::Center,
        orvelui::ParagraphAlignment::Center, orvelui::WordWrapping::NoWrap, {});
    const auto* ink = renderer.SolidBrush(text_);
    if (!layout || ink == nullptr) return;
    // Without wrapping a long label can run past the button, so it is cut at the edges. The push
    // follows the last early return, so it is always matched by the pop.
    context->PushAxisAlignedClip(bounds_);
    context->DrawTextLayout(*layout, {bounds_.x, bounds_.y}, *ink);
    context->PopAxisAlignedClip();
}

void ToolbarIconButton::Repaint() {
    if (Window() != nullptr) Window()->Invalidate();
}

bool ToolbarIconButton::OnPointerPressed(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr) return false;
    // The point arrives in window pixels while the bounds are in dips, so it is converted before
    // the test.
    pressed_ = ContainsPoint(Window()->PixelsToDips(point));
    Repaint();
    return pressed_;
}

bool ToolbarIconButton::OnPointerReleased(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr || !pressed_) return false;
    const bool inside = ContainsPoint(Window()->PixelsToDips(point));
    // Cleared before the action runs, so whatever the action paints or asks already sees the
    // button released. A release outside runs no action but still counts as handled, since the
    // press began here.
    pressed_ = false;
    Repaint();
    if (inside && on_click_) on_click_();
    return true;
}

void ToolbarIconButton::OnPointerEntered() {
    hovered_ = true;
    Repaint();
}

void ToolbarIconButton::OnPointerExited() {
    hovered_ = false;
    // Leaving cancels the press: coming back with the button still held and releasing does not
    // click.
    pressed_ = false;
    Repaint();
}

ToolbarDragHandle::ToolbarDragHandle(float width, float height, float grip_width, float grip_height, ColorF colour)
    : width_(width), height_(height), grip_width_(grip_width), grip_height_(grip_height), colour_(colour) {
    SetWidth(width);
}

SizeF ToolbarDragHandle::MeasureOverride(SizeF) { return {width_, height_}; }
void ToolbarDragHandle::ArrangeOverride(const RectF& final_rect) { bounds_ = final_rect; }

void ToolbarDragHandle::Render(orvelui::WindowRenderer& renderer) {
    orvelui::DrawingContext* context = renderer.Context();
    const auto* brush = renderer.SolidBrush(colour_);
    if (context == nullptr || brush == nullptr) return;
    const RectF grip{bounds_.x + (bounds_.width - grip_width_) / 2, bounds_.y + (bounds_.height - grip_height_) / 2,
                     grip_width_, grip_height_};
    // At least 1, so a grip 1 wide gets 1 rather than 0.8, and one 4 wide gets 3.2.
    const float radius = std::max(0.8F * grip_width_, 1.0F);
    context->FillRoundedRectangle(grip, radius, radius, *brush);
}

ToolbarDivider::ToolbarDivider(float width, float height, ColorF colour)
    : width_(width), height_(height), colour_(colour) {
    SetWidth(width);
}

SizeF ToolbarDivider::MeasureOverride(SizeF) { return {width_, height_}; }
void ToolbarDivider::ArrangeOverride(const RectF& final_rect) { bounds_ = final_rect; }

void ToolbarDivider::Render(orvelui::WindowRenderer& renderer) {
    orvelui::DrawingContext* context = renderer.Context();
    const auto* brush = renderer.SolidBrush(colour_);
    // Written as a negated comparison so that a NaN height is turned away along with zero and
    // negative ones.
    if (context == nullptr || brush == nullptr || !(bounds_.height > 0)) return;
    context->FillRectangle(bounds_, *brush);
}

}  // namespace floating_toolbar
