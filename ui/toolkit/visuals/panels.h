#pragma once
// The layout classes: Panel (ordered children), the two stacks, the wrap panel, the grid,
// Container (one child inside its padding) and Spacer. A child released by its container
// loses its Parent and Window.

#include <cstddef>
#include <memory>
#include <vector>

#include "ui/toolkit/visuals/visual.h"

namespace orvelui {

class Panel : public Visual {
public:
    Panel() = default;
    ~Panel() override;

    void AttachWindow(WindowLink* window) override;
    Visual* HitTest(const PointF& point) override;
    Visual* HitTestFocusable(const PointF& point) override;
    Visual* FindFirstFocusable() override;

    // A null child is ignored. Views are rebuilt rather than pruned, so there is no removal.
    void AddChild(std::shared_ptr<Visual> child);
    const std::vector<std::shared_ptr<Visual>>& Children() const { return children_; }

protected:
    // Children whose bounds (widened by 24 DIPs) meet the clip, in order.
    void RenderChildren(WindowRenderer& renderer);

    std::vector<std::shared_ptr<Visual>> children_;
};

// Children top to bottom (HorizontalStackPanel: left to right), each measured against the
// whole inner size. The two differ only in direction and default alignments.
class LinearStackPanel : public Panel {
public:
    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override;
    void Render(WindowRenderer& renderer) override { RenderChildren(renderer); }

    // Stored only: meant for before the first layout.
    void SetHorizontalContentAlignment(Alignment value) { horizontal_content_alignment_ = value; }
    void SetVerticalContentAlignment(Alignment value) { vertical_content_alignment_ = value; }
    // The content alignment along the stacking direction: where the whole stack sits.
    void SetMainAlignment(Alignment value) {
        (vertical_ ? vertical_content_alignment_ : horizontal_content_alignment_) = value;
    }
    const std::vector<SizeF>& ChildSizes() const { return child_sizes_; }
    float ContentWidth() const { return content_width_; }
    float ContentHeight() const { return content_height_; }

protected:
    LinearStackPanel(float spacing, bool vertical, Alignment horizontal, Alignment vertical_alignment)
        : spacing_(spacing),
          vertical_(vertical),
          horizontal_content_alignment_(horizontal),
          vertical_content_alignment_(vertical_alignment) {}

    float spacing_;

private:
    bool vertical_;
    Alignment horizontal_content_alignment_;
    Alignment vertical_content_alignment_;
    std::vector<SizeF> child_sizes_;
    float content_width_ = 0;
    float content_height_ = 0;
};

class StackPanel : public LinearStackPanel {
public:
    explicit StackPanel(float spacing) : LinearStackPanel(spacing, true, Alignment::Stretch, Alignment::Start) {}

    // Unlike the other setters, an equal value changes nothing.
    void SetSpacing(float spacing);
    float Spacing() const { return spacing_; }
};

class HorizontalStackPanel : public LinearStackPanel {
public:
    explicit HorizontalStackPanel(float spacing)
        : LinearStackPanel(spacing, false, Alignment::Start, Alignment::Stretch) {}
};

// Flow layout: items left to right, wrapping into rows; never stretched. Ignores Padding.
class WrapPanel : public Panel {
public:
    struct WrapPlacement {
        std::size_t index = 0;
        SizeF size;
        float x = 0;  // relative to the panel's top-left corner
        float y = 0;
    };

    WrapPanel(float horizontal_spacing, float vertical_spacing)
        : horizontal_spacing_(horizontal_spacing), vertical_spacing_(vertical_spacing) {}

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override;
    void Render(WindowRenderer& renderer) override { RenderChildren(renderer); }

    const std::vector<WrapPlacement>& Placements() const { return placements_; }
    float ContentWidth() const { return content_width_; }
    float ContentHeight() const { return content_height_; }

private:
    float horizontal_spacing_;
    float vertical_spacing_;
    float content_width_ = 0;
    float content_height_ = 0;
    std::vector<SizeF> child_sizes_;
    std::vector<WrapPlacement> placements_;
};

enum class GridUnit : std::int32_t { Auto = 0, Pixel = 1, Star = 2 };

struct GridLength {
    GridUnit unit = GridUnit::Star;
    float value = 1;  // the length of a Pixel track, the weight of a Star track
};

// Rows and columns of auto, fixed and star tracks. Ignores Padding.
class Grid : public Visual {
public:
    enum class Axis { Columns, Rows };

    struct GridChild {
        std::shared_ptr<Visual> visual;
        std::size_t row = 0;
        std::size_t column = 0;
        std::size_t row_span = 1;
        std::size_t column_span = 1;
        SizeF desired;
    };

    Grid() = default;
    ~Grid() override;

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override;
    void Render(WindowRenderer& renderer) override;
    void AttachWindow(WindowLink* window) override;
    Visual* HitTest(const PointF& point) override;
    Visual* HitTestFocusable(const PointF& point) override;
    Visual* FindFirstFocusable() override;

    void AddRow(GridLength length);
    void AddColumn(GridLength length);
    // A null child is ignored; a span of 0 counts as 1. Indices past the tracks land in the last.
    void AddChild(std::shared_ptr<Visual> child, std::size_t row, std::size_t column, std::size_t row_span = 1,
                  std::size_t column_span = 1);
    void SetRowSpacing(float value);
    void SetColumnSpacing(float value);

    // One length per definition for `length` along `axis`.
    std::vector<float> TrackSizes(const std::vector<GridLength>& definitions, float spacing, float length,
                                  Axis axis) const;

    const std::vector<GridLength>& Rows() const { return rows_; }
    const std::vector<GridLength>& Columns() const { return columns_; }
    const std::vector<GridChild>& Children() const { return children_; }
    float ContentWidth() const { return content_width_; }
    float ContentHeight() const { return content_height_; }

private:
    std::vector<GridLength> rows_;
    std::vector<GridLength> columns_;
    std::vector<GridChild> children_;
    float row_spacing_ = 0;
    float column_spacing_ = 0;
    float content_width_ = 0;
    float content_height_ = 0;
};

// Exactly one child (or none) inside the padding.
class Container : public Visual {
public:
    Container() = default;
    explicit Container(std::shared_ptr<Visual> child);
    ~Container() override;

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override;
    void Render(WindowRenderer& renderer) override;
    void AttachWindow(WindowLink* window) override;
    Visual* HitTest(const PointF& point) override;
    Visual* HitTestFocusable(const PointF& point) override;
    Visual* FindFirstFocusable() override;

    // The old child is released; the same child again is re-adopted.
    void SetChild(std::shared_ptr<Visual> child);
    const std::shared_ptr<Visual>& Child() const { return child_; }

private:
    std::shared_ptr<Visual> child_;
};

// A fixed-height gap for vertical stacks; takes the whole offered width.
class Spacer : public Visual {
public:
    explicit Spacer(float height) : spacer_height_(height) {}

    SizeF MeasureOverride(SizeF available) override { return {available.width, spacer_height_}; }
    void ArrangeOverride(const RectF& final_rect) override { bounds_ = final_rect; }
    void Render(WindowRenderer&) override {}

private:
    float spacer_height_;
};

}  // namespace orvelui
