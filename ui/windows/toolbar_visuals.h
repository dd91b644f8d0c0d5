#pragma once
// The floating toolbar's own visuals: a button that shows one glyph of an icon font or a short
// text (no icon font is installed here, so every icon button shows its fallback character), the
// drag grip and the divider.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ui/toolkit/visuals/visual.h"

namespace floating_toolbar {

// An optional button's glyph in the icon fonts, and the one character it shows without them.
struct ToolbarIconSpec {
    std::uint32_t glyph = 0;
    std::u16string_view fallback;
};

class ToolbarIconButton : public orvelui::Visual {
public:
    // glyph 0 and no family: a text button showing `label`.
    ToolbarIconButton(std::uint16_t glyph, std::u16string icon_family, std::u16string label, float size);

    orvelui::SizeF MeasureOverride(orvelui::SizeF available) override;
    void ArrangeOverride(const orvelui::RectF& final_rect) override;
    void Render(orvelui::WindowRenderer& renderer) override;
    bool OnPointerPressed(orvelui::PixelPoint point, std::uint32_t keys) override;
    bool OnPointerReleased(orvelui::PixelPoint point, std::uint32_t keys) override;
    void OnPointerEntered() override;
    void OnPointerExited() override;

    void SetButtonWidth(float width) { width_ = width; }
    void SetFontSize(float size) { font_size_ = size; }
    void SetColors(orvelui::ColorF text, orvelui::ColorF hover, float corner_radius);
    void SetOnClick(std::function<void()> action) { on_click_ = std::move(action); }

    const std::u16string& Label() const { return label_; }
    float FontSize() const { return font_size_ > 0 ? font_size_ : 0.82F * size_; }
    bool Hovered() const { return hovered_; }
    bool Pressed() const { return pressed_; }

private:
    void Repaint();

    std::uint16_t glyph_;
    std::u16string icon_family_;
    std::u16string label_;
    float size_;
    float width_ = 0;
    float font_size_ = 0;
    bool hovered_ = false;
    bool pressed_ = false;
    orvelui::ColorF text_{1, 1, 1, 1};
    orvelui::ColorF hover_{1, 1, 1, 0.1F};
    float corner_radius_ = 6;
    std::function<void()> on_click_;
};

class ToolbarDragHandle : public orvelui::Visual {
public:
    ToolbarDragHandle(float width, float height, float grip_width, float grip_height, orvelui::ColorF colour);

    orvelui::SizeF MeasureOverride(orvelui::SizeF available) override;
    void ArrangeOverride(const orvelui::RectF& final_rect) override;
    void Render(orvelui::WindowRenderer& renderer) override;
    // The window turns this area into a caption; the handle never takes a press itself.
    bool OnPointerPressed(orvelui::PixelPoint, std::uint32_t) override { return false; }
    // The pointer says the bar moves from here.
    orvelui::CursorShape GetCursor() const override { return orvelui::CursorShape::SizeAll; }

private:
    float width_, height_, grip_width_, grip_height_;
    orvelui::ColorF colour_;
};

class ToolbarDivider : public orvelui::Visual {
public:
    ToolbarDivider(float width, float height, orvelui::ColorF colour);

    orvelui::SizeF MeasureOverride(orvelui::SizeF available) override;
    void ArrangeOverride(const orvelui::RectF& final_rect) override;
    void Render(orvelui::WindowRenderer& renderer) override;

private:
    float width_, height_;
    orvelui::ColorF colour_;
};

}  // namespace floating_toolbar
