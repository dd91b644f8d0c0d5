#pragma once
// Two arrow buttons, page up (pointing left) and page down (pointing right), side by side at the
// bottom-right corner of the bounds, with an optional divider to their left. Only the two cells
// answer hit tests; a disabled part still does, but never presses or clicks. UI thread only.

#include <cstdint>
#include <functional>

#include "ui/toolkit/visuals/visual.h"

namespace orvelui {

struct PagerArrowsStyle {
    static constexpr std::int32_t kChevron = 0;
    static constexpr std::int32_t kTriangle = 1;  // any other shape is a chevron

    float PartWidth = 12;
    float PartHeight = 14;
    float PartGap = 0;
    std::int32_t ArrowShape = kChevron;
    float ArrowSize = 7;
    float ArrowStroke = 1.3f;  // the chevron's line width; the triangle's corner rounding
    float HighlightRadius = 3;
    float DividerWidth = 0;
    float DividerGap = 0;
    ColorF DividerColor;
    ColorF ArrowColor{233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 0.8f};
    ColorF DisabledArrowColor{233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 0.25f};
    ColorF HoverBackground{65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1};
    ColorF PressedBackground{53 / 255.0f, 53 / 255.0f, 53 / 255.0f, 1};
};

class PagerArrows : public Visual {
public:
    enum class Part : std::int32_t { None = 0, PageUp = 1, PageDown = 2 };

    PagerArrows() = default;
    ~PagerArrows() override;

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override { bounds_ = final_rect; }
    void Render(WindowRenderer& renderer) override;
    // Only over one of the two cells.
    bool ContainsPoint(const PointF& point) const override { return PartAt(point) != Part::None; }
    bool OnPointerPressed(PixelPoint point, std::uint32_t keys) override;
    bool OnPointerReleased(PixelPoint point, std::uint32_t keys) override;
    bool OnPointerMoved(PixelPoint point, std::uint32_t keys) override;
    void OnPointerExited() override;

    void SetStyle(const PagerArrowsStyle& style);
    const PagerArrowsStyle& Style() const { return style_; }
    void SetEnabledParts(bool page_up, bool page_down);
    void SetHoverEnabled(bool enabled);
    // Runs on a copy: the callback may replace or clear itself.
    void SetOnClick(std::function<void(Part)> callback) { on_click_ = std::move(callback); }

    // Page down wins where the two cells overlap.
    Part PartAt(const PointF& point) const;
    RectF PartRect(Part part) const;
    bool IsPartEnabled(Part part) const;
    Part HoveredPart() const { return hovered_part_; }
    Part PressedPart() const { return pressed_part_; }

private:
    void DrawArrow(WindowRenderer& renderer, Part part, const RectF& cell);

    PagerArrowsStyle style_;
    bool page_up_enabled_ = true;
    bool page_down_enabled_ = true;
    bool hover_enabled_ = true;
    Part hovered_part_ = Part::None;
    Part pressed_part_ = Part::None;
    std::function<void(Part)> on_click_;
};

}  // namespace orvelui
