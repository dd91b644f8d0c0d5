#pragma once
// One page of candidates as a list of rows or a grid of cells that wrap into lines. A row holds
// an index label, the candidate text, a comment and an annotation (an inline gloss, or a line of
// its own such as an IPA transcription, which is then a click zone of its own). Text widths,
// heights and drawing layouts are cached across pages, since a page is rebuilt on every key.
// Selection, invocation and right clicks reach the owner through callbacks, which run on a copy
// after the list has updated itself and may replace the rows. UI thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/toolkit/visuals/visual.h"

namespace orvelui {

class TextLayout;

struct AnnotationSpan {
    static constexpr std::uint32_t kSeparator = 1;  // between senses; any other kind is a part of speech

    std::uint32_t Start = 0;  // UTF-16 units into the annotation
    std::uint32_t Length = 0;
    std::uint32_t Kind = 0;
};

struct CandidateListItem {
    std::u16string Label;
    std::u16string Text;
    std::u16string Comment;
    std::u16string Annotation;
    std::vector<AnnotationSpan> AnnotationSpans;
    bool AnnotationOnOwnLine = false;
    std::u16string TextFontFamily;        // empty: the list's family
    std::u16string AnnotationFontFamily;  // empty: the list's family
};

struct CandidateListStyle {
    std::u16string FontFamily;  // empty: the theme's secondary family
    std::vector<std::u16string> FallbackFamilies;
    float RowHeight = 28;
    float CellGap = 2;
    float TextFontSize = 16;
    float LabelFontSize = 12.8f;
    float CommentFontSize = 16;
    float CornerRadius = 4;
    float OuterCornerRadius = 0;
    bool RoundTopCorners = true;
    bool JustifyCells = false;
    float MinCellWidth = 0;
    std::int32_t MaxColumns = 0;
    bool ShowSelection = true;
    bool Compact = false;
    float LabelInset = 5;
    float RightInset = 5;
    float AnnotationLift = 0;
    float LeadingInset = 0;
    float LabelGap = 1.5f;
    float BarWidth = 3;
    float BarHeight = 12.8f;
    bool ShowSelectionBar = true;
    bool BarInside = false;
    ColorF HoverBackground{52 / 255.0f, 52 / 255.0f, 52 / 255.0f, 1};
    ColorF PressedBackground{53 / 255.0f, 53 / 255.0f, 53 / 255.0f, 1};
    ColorF SelectedBackground{62 / 255.0f, 62 / 255.0f, 62 / 255.0f, 0.725f};
    ColorF SelectedTextColor;
    ColorF SelectedLabelColor;
    ColorF BarColor{107 / 255.0f, 105 / 255.0f, 214 / 255.0f, 1};
    ColorF LabelColor{233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 0.616f};
    ColorF TextColor{233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 1};
    ColorF CommentColor{233 / 255.0f, 232 / 255.0f, 232 / 255.0f, 1};
    ColorF AnnotationColor;  // transparent: the comment colour at 0.62 of its alpha
    ColorF SelectedAnnotationColor;
    ColorF PartOfSpeechColor;
    ColorF SeparatorColor;
    ColorF SelectedPartOfSpeechColor;
    ColorF SelectedSeparatorColor;
};

class CandidateList : public Visual {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::int32_t kListLayout = 0;
    static constexpr std::int32_t kGridLayout = 1;
    static constexpr std::size_t kMaxMetrics = 2048;
    static constexpr std::size_t kMaxLayouts = 256;

    // The boxes of one row, relative to its cell's origin; missing texts leave theirs empty.
    struct Cell {
        RectF cell;  // relative to the list's top-left corner
        RectF label;
        RectF text;
        RectF comment;
        RectF annotation;
    };

    explicit CandidateList(float row_height);
    ~CandidateList() override;

    SizeF MeasureOverride(SizeF available) override;
    void ArrangeOverride(const RectF& final_rect) override;
    void Render(WindowRenderer& renderer) override;
    // Edges included.
    bool ContainsPoint(const PointF& point) const override;
    bool IsFocusable() const override { return true; }
    void OnFocusChanged(bool focused) override;
    bool OnPointerPressed(PixelPoint point, std::uint32_t keys) override;
    bool OnPointerReleased(PixelPoint point, std::uint32_t keys) override;
    bool OnPointerMoved(PixelPoint point, std::uint32_t keys) override;
    void OnPointerExited() override;
    bool OnRightClick(PixelPoint point, std::uint32_t keys) override;
    bool OnKeyDown(std::uint32_t virtual_key, std::intptr_t lparam) override;

    void SetItems(std::vector<CandidateListItem> items);
    void AddItem(CandidateListItem item);
    void ClearItems();
    void SetStyle(CandidateListStyle style);
    const CandidateListStyle& Style() const { return style_; }
    void SetLayoutMode(std::int32_t mode);
    void SetHoverEnabled(bool enabled);
    // Clamped to the last row; the callback runs only on a change.
    void SetSelectedIndex(std::size_t index);
    std::size_t SelectedIndex() const { return selected_index_; }
    const CandidateListItem* ItemAt(std::size_t index) const;
    // The row in window DIPs; empty when the index has no cell.
    RectF ItemRect(std::size_t index) const;

    void SetOnSelectionChanged(std::function<void(std::size_t)> callback) { on_selection_changed_ = std::move(callback); }
    void SetOnItemInvoked(std::function<void(std::size_t)> callback) { on_item_invoked_ = std::move(callback); }
    void SetOnAnnotationInvoked(std::function<void(std::size_t)> callback) { on_annotation_invoked_ = std::move(callback); }
    // With the client point in pixels.
    void SetOnItemRightClick(std::function<void(std::size_t, const PixelPoint&)> callback) {
        on_item_right_click_ = std::move(callback);
    }

    // State, for the owner and tests.
    std::size_t ItemCount() const { return items_.size(); }
    const std::vector<Cell>& Cells() const { return cells_; }
    float MeasuredContentWidth() const { return measured_content_width_; }
    std::size_t HoveredIndex() const { return hovered_index_; }
    std::size_t PressedIndex() const { return press_active_ ? pressed_index_ : kNone; }
    bool HasFocus() const { return focused_; }
    std::size_t CachedMetricCount() const { return metrics_.size(); }
    std::size_t CachedLayoutCount() const { return layouts_.size(); }

    // The width of a text no layout could measure: size per unit above 127, else 0.72 × size.
    static float EstimateWidth(const std::u16string& text, float size);

private:
    float TextWidth(const std::u16string& text, float size, const std::u16string& family);
    float TextHeight(const std::u16string& text, float size, float max_width, const std::u16string& family);
    Cell LayoutCell(std::size_t index, float width);
    TextLayout* DrawingLayout(const std::u16string& text, float size, const RectF& box, const std::u16string& family);
    std::u16string ListFamily() const;
    std::u16string FamilyOr(const std::u16string& family) const;
    float AnnotationSize(const CandidateListItem& item) const;
    // The row under a client point; kNone without a window or outside every row.
    std::size_t RowAt(PixelPoint point) const;
    bool InAnnotationZone(std::size_t row, PixelPoint point) const;

    std::vector<CandidateListItem> items_;
    std::vector<Cell> cells_;
    std::unordered_map<std::u16string, float> metrics_;
    std::unordered_map<std::u16string, std::unique_ptr<TextLayout>> layouts_;
    float measured_content_width_ = 0;
    CandidateListStyle style_;
    std::int32_t layout_mode_ = kListLayout;
    bool focused_ = false;
    bool press_active_ = false;
    bool hover_enabled_ = true;
    std::size_t pressed_index_ = kNone;
    std::size_t hovered_index_ = kNone;
    std::size_t selected_index_ = 0;
    bool pressed_in_annotation_ = false;
    std::function<void(std::size_t)> on_selection_changed_;
    std::function<void(std::size_t)> on_item_invoked_;
    std::function<void(std::size_t)> on_annotation_invoked_;
    std::function<void(std::size_t, const PixelPoint&)> on_item_right_click_;
};

}  // namespace orvelui
