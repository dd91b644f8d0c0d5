/*
 * Measures and paints the rows of a menu and turns pointer events into hover, clicks and toggling.
 * An item has a plain and a rich form, which differ in height, insets and how the width is found.
 * A click needs a press inside followed by a release inside, and leaving the item in between
 * cancels it. The text layout and the recoloured icon are kept between paints and rebuilt when
 * what they were made from changes.
 */
#include "ui/toolkit/visuals/menu_item.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

constexpr float kTextSize = 14;
constexpr float kPlainHeight = 24;
constexpr float kRichHeight = 36;
// The widest that plain items and separators ask for.
constexpr float kMaxPlainWidth = 220;
constexpr std::string_view kCurrentColor = "currentColor";

bool SameColor(const ColorF& a, const ColorF& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

}  // namespace

MenuFlyoutItem::MenuFlyoutItem(std::u16string text, bool has_submenu) : text_(std::move(text)), has_submenu_(has_submenu) {
    SetHeight(kPlainHeight);
}

MenuFlyoutItem::~MenuFlyoutItem() = default;

// Adds 8 before the text, 34 after it and 40 for a toggle, with a minimum of 184. A text of 150
// with a toggle needs 232; an available width of 200 cuts that to 200, and may also cut below the
// minimum. A width of 1 or less counts as no limit.
float MenuFlyoutItem::RichWidth(float text_width, bool shows_toggle, float available_width) {
    float w = std::max(184.0f, (shows_toggle ? 40.0f : 0.0f) + 8 + text_width + 34);
    if (available_width > 1) w = std::min(available_width, w);
    return w;
}

std::string MenuFlyoutItem::RecolorSvg(const std::string& markup, const ColorF& color) {
    // Clamping first keeps each channel within 0..255 and so within two hex digits; 0.5 gives
    // 127.5, rounded to 128, or 80. Alpha is not carried over.
    auto channel = [](float v) { return static_cast<int>(std::lround(255 * std::clamp(v, 0.0f, 1.0f))); };
    // Room for the #, six digits and the terminating zero.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", channel(color.r), channel(color.g), channel(color.b));
    std::string out = markup;
    // The search resumes 7 characters on, just behind the colour that was put in.
    for (std::size_t at = out.find(kCurrentColor); at != std::string::npos; at = out.find(kCurrentColor, at + 7))
        out.replace(at, kCurrentColor.size(), hex);
    return out;
}

// Lays the text out on one line in a box wide enough not to limit it, and rounds up so that a
// fraction is not cut off. Without a layout it assumes a full text size per UTF-16 unit, 14 each.
float MenuFlyoutItem::MeasureText() const {
    const auto layout = TextLayouts::Create(std::u16string(Fonts::DefaultFamily()), text_, kTextSize, kFontWeightNormal,
                                            4096, 30, TextAlignment::Leading, ParagraphAlignment::Center,
                                            WordWrapping::NoWrap, {});
    if (!layout) return kTextSize * static_cast<float>(text_.size());
    return std::ceil(layout->Metrics().width_including_trailing_whitespace);
}

SizeF MenuFlyoutItem::MeasureOverride(SizeF available) {
    if (IsRich()) return {RichWidth(MeasureText(), shows_toggle_, available.width), kRichHeight};
    // The plain width ignores the text: it is the available width held between 88, or 104 with a
    // submenu, and 220. Longer text is clipped when painted.
    return {std::min(kMaxPlainWidth, std::max(available.width, 88.0f + (has_submenu_ ? 16.0f : 0.0f))), kPlainHeight};
}

// A 32 × 16 track that ends 8 before the right edge, centred vertically. Painting and hit testing
// both use it, so the area that reacts is the area drawn.
RectF MenuFlyoutItem::ToggleTrack() const {
    return {bounds_.x + bounds_.width - 40, bounds_.y + (bounds_.height - 16) / 2, 32, 16};
}

void MenuFlyoutItem::Render(WindowRenderer& renderer) {
    DrawingContext* context = renderer.Context();
    if (context == nullptr) return;
    const RectF& b = bounds_;
    const bool rich = IsRich();
    if (hovered_ || pressed_) renderer.FillStrokeRoundedRect(b, rich ? 6.0f : 4.0f, hover_background_, hover_background_, 0);

    const float left = rich ? 8 : 4;
    const float icon = icon_svg_.empty() ? 0 : kIconSize;
    const float icon_gap = icon > 0 ? 8 : 0;
    const float text_x = b.x + left + icon + icon_gap;
    // Space kept free at the right: the arrow comes before the toggle when both are set, and 44 is
    // the track's 40 plus a gap of 4. A rich item 200 wide with a toggle and no icon leaves 200 -
    // 8 - 44 = 148 for the text.
    const float reserve = has_submenu_ ? 16 : shows_toggle_ ? 44 : 4;
    // At least 1, so a very narrow item still asks for a layout of positive width.
    const float text_width = std::max(1.0f, b.width - (text_x - b.x) - reserve);
    const std::u16string_view family = Fonts::DefaultFamily();
    if (!layout_ || layout_width_ != text_width || layout_family_ != family) {
        layout_ = TextLayouts::Create(std::u16string(family), text_, kTextSize, kFontWeightNormal, text_width, b.height,
                                      TextAlignment::Leading, ParagraphAlignment::Center, WordWrapping::NoWrap, {});
        layout_width_ = text_width;
        layout_family_ = family;
    }

    const SolidColorBrush* ink = renderer.SolidBrush(text_color_);
    if (ink != nullptr) {
        if (!icon_svg_.empty()) {
            // Setting a new icon empties the copy, and a new text colour is noticed here, so
            // SetColors need not touch it.
            if (recolored_icon_.empty() || !SameColor(recolored_for_, text_color_)) {
                recolored_icon_ = RecolorSvg(icon_svg_, text_color_);
                recolored_for_ = text_color_;
            }
            if (const Bitmap* picture = renderer.RenderSvgBitmap(recolored_icon_, {kIconSize, kIconSize}))
                context->DrawBitmap(*picture, {b.x + left, b.y + (b.height - kIconSize) / 2, kIconSize, kIconSize});
        }
        if (layout_) {
            // The text does not wrap, so without the clip a long one would run into the arrow or
            // the toggle.
            context->PushAxisAlignedClip({text_x, b.y, text_width, b.height});
            context->DrawTextLayout(*layout_, {text_x, b.y}, *ink);
            context->PopAxisAlignedClip();
        }
        if (has_submenu_) {
            // Two strokes meet in a tip 7 before the right edge and open 4 above and below the
            // middle.
            const float ax = b.x + b.width - 8, cy = b.y + b.height / 2;
            context->DrawLine({ax - 3.25f, cy - 4}, {ax + 1, cy}, *ink, 1.25f);
            context->DrawLine({ax + 1, cy}, {ax - 3.25f, cy + 4}, *ink, 1.25f);
        }
    }

    if (shows_toggle_) {
        const RectF track = ToggleTrack();
        // The red channel stands in for the text's brightness: above 0.5 the unchecked track gets
        // the darker grey.
        const float grey = text_color_.r > 0.5f ? 85 / 255.0f : 200 / 255.0f;
        const ColorF fill = checked_ ? ColorF{142 / 255.0f, 140 / 255.0f, 216 / 255.0f, 1} : ColorF{grey, grey, grey, 1};
        renderer.FillStrokeRoundedRect(track, 8, fill, fill, 0);
        // The knob has radius 7 and sits 1 inside the track; checking moves its centre from 8 to
        // 24, equally far from either end.
        if (const SolidColorBrush* knob = renderer.SolidBrush({1, 1, 1, 1}))
            context->FillEllipse({track.x + 1 + (checked_ ? 16 : 0) + 7, track.y + 1 + 7}, 7, 7, *knob);
    }
}

void MenuFlyoutItem::SetIconSvg(std::string markup) {
    icon_svg_ = std::move(markup);
    recolored_icon_.clear();
    InvalidateMeasure();
    Invalidate();
}

void MenuFlyoutItem::SetColors(const ColorF& text, const ColorF& hover_background) {
    text_color_ = text;
    hover_background_ = hover_background;
    Invalidate();
}

void MenuFlyoutItem::SetShowsToggle(bool shows) {
    if (shows == shows_toggle_) return;
    shows_toggle_ = shows;
    InvalidateMeasure();
    Invalidate();
}

void MenuFlyoutItem::SetChecked(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    Invalidate();
}

void MenuFlyoutItem::SetHasSubmenu(bool has_submenu) {
    has_submenu_ = has_submenu;
    Invalidate();
}

void MenuFlyoutItem::SetHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    Invalidate();
    // Runs last and only on a real change, so the handler already finds the new state in place.
    if (on_hover_changed_) on_hover_changed_(hovered);
}

bool MenuFlyoutItem::OnPointerPressed(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr) return false;
    // Only a press that lands inside arms the release; one outside also clears an earlier press.
    pressed_ = ContainsPoint(Window()->PixelsToDips(point));
    Invalidate();
    return pressed_;
}

bool MenuFlyoutItem::OnPointerMoved(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr) return false;
    SetHovered(ContainsPoint(Window()->PixelsToDips(point)));
    return hovered_;
}

void MenuFlyoutItem::OnPointerExited() {
    // Without this, coming back and releasing over the item would still count as a click.
    pressed_ = false;
    SetHovered(false);
}

bool MenuFlyoutItem::OnPointerReleased(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr || !pressed_) return false;
    const PointF p = Window()->PixelsToDips(point);
    const bool inside = ContainsPoint(p);
    pressed_ = false;
    Invalidate();
    // The release is still reported as handled, because the press belonged to this item. With no
    // callback set, a toggle does not flip either.
    if (!inside || !on_click_ || has_submenu_) return true;
    // A copy: the callback may replace or clear the item's own.
    const std::function<void()> click = on_click_;
    if (shows_toggle_) {
        // On an item with a toggle only the track reacts; a release elsewhere on the row changes
        // nothing.
        if (!ToggleTrack().Contains(p)) return true;
        // Flipped before the callback, which can then read the new state.
        checked_ = !checked_;
        Invalidate();
    }
    click();
    return true;
}

// As wide as the available space, within 72 and 220, and 7 high; the line is painted through the
// middle.
SizeF MenuSeparator::MeasureOverride(SizeF available) { return {std::min(kMaxPlainWidth, std::max(available.width, 72.0f)), 7}; }

void MenuSeparator::Render(WindowRenderer& renderer) {
    DrawingContext* context = renderer.Context();
    const SolidColorBrush* brush = renderer.SolidBrush(color_);
    if (context == nullptr || brush == nullptr) return;
    // The line stops 5 short of either side.
    const float cy = bounds_.y + bounds_.height / 2;
    context->DrawLine({bounds_.x + 5, cy}, {bounds_.x + bounds_.width - 5, cy}, *brush, 1);
}

void MenuSeparator::SetColor(const ColorF& color) {
    color_ = color;
    Invalidate();
}

}  // namespace orvelui
