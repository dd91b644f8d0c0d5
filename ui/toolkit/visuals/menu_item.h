#pragma once
// The rows of menus: MenuFlyoutItem (a text with an optional icon in the text's colour, an
// on/off switch or a submenu arrow) and MenuSeparator. Callbacks run inside the pointer
// handlers, after the item's own state has changed. UI thread only.

#include <functional>
#include <memory>
#include <string>

#include "ui/toolkit/visuals/visual.h"

namespace orvelui {

class TextLayout;

class MenuFlyoutItem : public Visual {
public:
    static constexpr float kIconSize = 18;

    MenuFlyoutItem(std::u16string text, bool has_submenu);
    ~MenuFlyoutItem() override;

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override { bounds_ = final_rect; }
    void Render(WindowRenderer& renderer) override;
    bool ContainsPoint(const PointF& point) const override { return bounds_.Contains(point); }
    bool IsFocusable() const override { return true; }
    bool OnPointerPressed(PixelPoint point, std::uint32_t keys) override;
    bool OnPointerReleased(PixelPoint point, std::uint32_t keys) override;
    bool OnPointerMoved(PixelPoint point, std::uint32_t keys) override;
    void OnPointerExited() override;
    bool KeepsPopupsOpen() const override { return true; }

    void SetIconSvg(std::string markup);
    void SetColors(const ColorF& text, const ColorF& hover_background);
    void SetShowsToggle(bool shows);
    void SetChecked(bool checked);
    void SetHasSubmenu(bool has_submenu);
    void SetHovered(bool hovered);
    void SetOnClick(std::function<void()> on_click) { on_click_ = std::move(on_click); }
    void SetOnHoverChanged(std::function<void(bool)> on_hover_changed) { on_hover_changed_ = std::move(on_hover_changed); }

    const std::u16string& Text() const { return text_; }
    bool IsChecked() const { return checked_; }
    bool IsHovered() const { return hovered_; }
    bool IsPressed() const { return pressed_; }
    bool ShowsToggle() const { return shows_toggle_; }
    bool HasSubmenu() const { return has_submenu_; }
    // An icon or a switch makes the item rich: taller and wider.
    bool IsRich() const { return !icon_svg_.empty() || shows_toggle_; }
    // The label's width at 14 DIPs in the default family (14 per UTF-16 unit when it cannot be laid out).
    float MeasureText() const;
    // The switch's track in the current bounds.
    RectF ToggleTrack() const;

    // What a rich item asks for: its switch, gaps and text, at least 184, cut to the space
    // when one is given (more than 1 DIP).
    static float RichWidth(float text_width, bool shows_toggle, float available_width);
    // Every "currentColor" replaced by #RRGGBB of `color`.
    static std::string RecolorSvg(const std::string& markup, const ColorF& color);

private:
    std::u16string text_;
    std::string icon_svg_;
    bool shows_toggle_ = false;
    bool checked_ = false;
    bool has_submenu_;
    bool hovered_ = false;
    bool pressed_ = false;
    ColorF text_color_{233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 1};
    ColorF hover_background_{65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1};
    std::function<void()> on_click_;
    std::function<void(bool)> on_hover_changed_;
    std::unique_ptr<TextLayout> layout_;
    float layout_width_ = -1;
    std::u16string layout_family_;
    // The icon markup in the current text colour; the renderer caches its picture.
    std::string recolored_icon_;
    ColorF recolored_for_;
};

class MenuSeparator : public Visual {
public:
    MenuSeparator() = default;

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override { bounds_ = final_rect; }
    void Render(WindowRenderer& renderer) override;
    bool ContainsPoint(const PointF& point) const override { return bounds_.Contains(point); }

    void SetColor(const ColorF& color);
    const ColorF& Color() const { return color_; }

private:
    ColorF color_{1, 1, 1, 0.125f};
};

}  // namespace orvelui
