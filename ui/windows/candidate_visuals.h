#pragma once
// The candidate window's own layout visuals around the toolkit's lists: the row with page
// arrows at its right end, the expand panel (its toggle, its content of the page row and the
// further rows, and its scrolling body) and a viewport that takes its content's size. Sizes are
// DIPs. UI thread only.

#include <functional>
#include <memory>

#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/visuals/scroll_viewer.h"

namespace windows {

// The list at the left, the pager at the right.
class CandidateRowWithPager : public orvelui::Panel {
public:
    CandidateRowWithPager(std::shared_ptr<orvelui::Visual> list,
                          std::shared_ptr<orvelui::Visual> pager);
    ~CandidateRowWithPager() override;

    orvelui::SizeF MeasureOverride(orvelui::SizeF available) override;
    void ArrangeOverride(const orvelui::RectF& final_rect) override;
    void Render(orvelui::WindowRenderer& renderer) override;

private:
    std::shared_ptr<orvelui::Visual> list_;
    std::shared_ptr<orvelui::Visual> pager_;
    float pager_width_ = 0;
};

struct CandidateExpandToggleStyle {
    float width = 14;
    float height = 14;
    float glyph_size = 8;
    float stroke_width = 1.3f;
    float corner_radius = 3;
    orvelui::ColorF glyph{233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 0.8f};
    orvelui::ColorF hover_background{65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1};
    orvelui::ColorF pressed_background{53 / 255.0f, 53 / 255.0f, 53 / 255.0f, 1};
};

// A chevron button in the top-right corner of its bounds: down while collapsed, up expanded.
class CandidateExpandToggle : public orvelui::Visual {
public:
    CandidateExpandToggle() = default;
    ~CandidateExpandToggle() override;

    orvelui::SizeF MeasureOverride(orvelui::SizeF available) override;
    void ArrangeOverride(const orvelui::RectF& final_rect) override { bounds_ = final_rect; }
    void Render(orvelui::WindowRenderer& renderer) override;
    bool ContainsPoint(const orvelui::PointF& point) const override;
    bool OnPointerPressed(orvelui::PixelPoint point, std::uint32_t keys) override;
    bool OnPointerReleased(orvelui::PixelPoint point, std::uint32_t keys) override;
    bool OnPointerMoved(orvelui::PixelPoint point, std::uint32_t keys) override;
    void OnPointerExited() override;
    orvelui::CursorShape GetCursor() const override { return orvelui::CursorShape::Arrow; }

    void SetStyle(const CandidateExpandToggleStyle& style);
    void SetExpanded(bool expanded);
    void SetHoverEnabled(bool enabled);
    void SetOnClick(std::function<void()> callback) { on_click_ = std::move(callback); }

    const CandidateExpandToggleStyle& Style() const { return style_; }
    bool Expanded() const { return expanded_; }
    bool Hovered() const { return hovered_; }
    bool Pressed() const { return pressed_; }
    // The drawn and hit-tested box: at most the style's size, in the bounds' top-right corner.
    orvelui::RectF Box() const;

private:
    CandidateExpandToggleStyle style_;
    bool expanded_ = false;
    bool hover_enabled_ = true;
    bool hovered_ = false;
    bool pressed_ = false;
    std::function<void()> on_click_;
};

// The page's row and, when expanded, the further rows below it.
class CandidateExpandContent : public orvelui::Panel {
public:
    CandidateExpandContent(std::shared_ptr<orvelui::Visual> first,
                           std::shared_ptr<orvelui::Visual> second);
    ~CandidateExpandContent() override;

    orvelui::SizeF MeasureOverride(orvelui::SizeF available) override;
    void ArrangeOverride(const orvelui::RectF& final_rect) override;
    void Render(orvelui::WindowRenderer& renderer) override;

    void SetGap(float gap);
    void SetExpanded(bool expanded);

    bool Expanded() const { return expanded_; }
    float Gap() const { return gap_; }
    float FirstHeight() const { return first_height_; }
    float SecondHeight() const { return second_height_; }

private:
    std::shared_ptr<orvelui::Visual> first_;
    std::shared_ptr<orvelui::Visual> second_;
    bool expanded_ = false;
    float gap_ = 2;
    float first_height_ = 0;
    float second_height_ = 0;
};

// The scroller over the expand content with the toggle beside it: one row high collapsed, up
// to `rows` further rows expanded, scrolling beyond that.
class CandidateExpandBody : public orvelui::Panel {
public:
    CandidateExpandBody(std::shared_ptr<orvelui::ScrollViewer> scroller,
                        std::shared_ptr<CandidateExpandContent> content,
                        std::shared_ptr<CandidateExpandToggle> toggle);
    ~CandidateExpandBody() override;

    orvelui::SizeF MeasureOverride(orvelui::SizeF available) override;
    void ArrangeOverride(const orvelui::RectF& final_rect) override;
    void Render(orvelui::WindowRenderer& renderer) override;

    // Fewer than one row counts as one.
    void SetRows(int rows, float row_height, float row_gap, float scroll_bar_allowance);

    int Rows() const { return rows_; }
    float VisibleHeight() const { return visible_height_; }

private:
    std::shared_ptr<orvelui::ScrollViewer> scroller_;
    std::shared_ptr<CandidateExpandContent> content_;
    std::shared_ptr<CandidateExpandToggle> toggle_;
    int rows_ = 4;
    float row_height_ = 28;
    float row_gap_ = 2;
    float scroll_bar_allowance_ = 10;
    float toggle_width_ = 0;
    float visible_height_ = 0;
};

// A scroll viewer as large as its content, up to the available size; a scroll bar's width is
// added when the content is taller than offered.
class CandidateViewport : public orvelui::ScrollViewer {
public:
    explicit CandidateViewport(std::shared_ptr<orvelui::Visual> content);
    ~CandidateViewport() override;

    orvelui::SizeF MeasureOverride(orvelui::SizeF available) override;

private:
    std::shared_ptr<orvelui::Visual> viewport_content_;
};

}  // namespace windows
