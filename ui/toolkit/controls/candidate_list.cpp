/*
 * Lays out, draws and handles input for a list of candidates made of label, text, comment and
 * annotation, as rows or as a wrapping grid. MeasureOverride sizes each item and calls LayoutCell
 * to place its parts relative to the cell; ArrangeOverride stores the bounds; ItemRect joins the
 * two into the rectangle that both Render and the hit tests use. items_ and cells_ run in
 * parallel, so a change to the items needs a new measure before drawing. Text measurements and
 * layouts are cached until the style changes or a cache fills up.
 */
#include "ui/toolkit/controls/candidate_list.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/schemes/virtual_keys.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/media/theme.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

// Floor for the row width in the list layout unless the style is compact; the grid's width does
// not depend on it.
constexpr float kMinRowWidth = 80;
constexpr float kInlineAnnotationScale = 0.78f;
constexpr float kInlineAnnotationGap = 0.65f;  // × the text size, before an inline annotation
constexpr float kAnnotationAlphaScale = 0.62f;

// Family, NUL, kind, each float as two 16-bit halves (low first), then the text.
std::u16string CacheKey(const std::u16string& family, char16_t kind, std::initializer_list<float> values,
                        const std::u16string& text) {
    std::u16string key;
    key.reserve(family.size() + 2 + values.size() * 2 + text.size());
    // The NUL ends the family and the kind fixes how many floats follow, so different inputs do
    // not run together into one key. Floats are compared by their exact bits: 14.0f is 0x41600000
    // and gives the units 0x0000 and 0x4160.
    key += family;
    key += u'\0';
    key += kind;
    for (const float v : values) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        key += static_cast<char16_t>(bits & 0xFFFF);
        key += static_cast<char16_t>(bits >> 16);
    }
    key += text;
    return key;
}

RectF Offset(const RectF& box, float x, float y) { return {box.x + x, box.y + y, box.width, box.height}; }

ColorF WithAlpha(ColorF c, float scale) {
    c.a *= scale;
    return c;
}

}  // namespace

CandidateList::CandidateList(float row_height) { style_.RowHeight = row_height; }
CandidateList::~CandidateList() = default;

// A guess for when no layout can be made: one em for a unit above 127, 0.72 em for the rest. "ab中"
// at size 20 gives 14.4 + 14.4 + 20 = 48.8; a surrogate pair counts as two units.
float CandidateList::EstimateWidth(const std::u16string& text, float size) {
    float width = 0;
    for (const char16_t unit : text) width += unit > 127 ? size : 0.72f * size;
    return width;
}

// Cache keys hold this resolved name and not the empty setting, so a theme with another family
// gets entries of its own.
std::u16string CandidateList::ListFamily() const {
    return style_.FontFamily.empty() ? Theme::Current().SecondaryFontFamily : style_.FontFamily;
}

std::u16string CandidateList::FamilyOr(const std::u16string& family) const {
    return family.empty() ? ListFamily() : family;
}

float CandidateList::AnnotationSize(const CandidateListItem& item) const {
    // With a text size of 20, an inline annotation is drawn at 15.6.
    return item.AnnotationOnOwnLine ? style_.TextFontSize : kInlineAnnotationScale * style_.TextFontSize;
}

float CandidateList::TextWidth(const std::u16string& text, float size, const std::u16string& family) {
    if (text.empty()) return 0;
    const std::u16string used = FamilyOr(family);
    std::u16string key = CacheKey(used, u'w', {size}, text);
    if (const auto it = metrics_.find(key); it != metrics_.end()) return it->second;
    const auto layout = TextLayouts::Create(used, text, size, kFontWeightNormal, 4096, std::max(1.0f, 2 * size),
                                            TextAlignment::Leading, ParagraphAlignment::Center, WordWrapping::NoWrap,
                                            style_.FallbackFamilies);
    // The estimate is not cached, so the next call tries for a real layout again.
    if (!layout) return EstimateWidth(text, size);
    // Rounding up with one dip to spare matters because DrawingLayout wraps at a box width that
    // comes from here: 40.3 without overhang becomes 42, where an exact width could push the last
    // character onto a second line.
    const float width = std::ceil(std::max(0.0f, layout->Overhang().right) +
                                  layout->Metrics().width_including_trailing_whitespace + 1);
    // A full cache is emptied at once instead of dropping single entries; callers get plain
    // floats, so they hold no reference into it.
    if (metrics_.size() >= kMaxMetrics) metrics_.clear();
    metrics_.emplace(std::move(key), width);
    return width;
}

float CandidateList::TextHeight(const std::u16string& text, float size, float max_width, const std::u16string& family) {
    if (text.empty()) return 0;
    const std::u16string used = FamilyOr(family);
    std::u16string key = CacheKey(used, u'h', {size, max_width}, text);
    if (const auto it = metrics_.find(key); it != metrics_.end()) return it->second;
    // One paragraph, as drawn: only the width wraps a candidate, a comment or a gloss.
    const auto layout = TextLayouts::Create(used, OneParagraph(text), size, kFontWeightNormal, max_width, 65536,
                                            TextAlignment::Leading, ParagraphAlignment::Near, WordWrapping::Wrap,
                                            style_.FallbackFamilies);
    // Without a layout the lines are counted from the width: 250 in a box of 100 at size 20 is 3
    // lines of 25, so 75.
    if (!layout) return std::ceil(TextWidth(text, size, family) / std::max(1.0f, max_width)) * size * 1.25f;
    const float height = std::ceil(layout->Metrics().height);
    if (metrics_.size() >= kMaxMetrics) metrics_.clear();
    metrics_.emplace(std::move(key), height);
    return height;
}

TextLayout* CandidateList::DrawingLayout(const std::u16string& text, float size, const RectF& box,
                                               const std::u16string& family) {
    if (text.empty()) return nullptr;
    const std::u16string used = FamilyOr(family);
    const float w = std::max(1.0f, box.width), h = std::max(1.0f, box.height);
    // The key takes the box's size but not its position, so equal texts in different rows can
    // share one layout.
    std::u16string key = CacheKey(used, u'l', {size, w, h}, text);
    if (const auto it = layouts_.find(key); it != layouts_.end()) return it->second.get();
    // A line end or separator in the text never starts a second line of the row.
    auto layout = TextLayouts::Create(used, OneParagraph(text), size, kFontWeightNormal, w, h, TextAlignment::Leading,
                                      ParagraphAlignment::Center, WordWrapping::Wrap, style_.FallbackFamilies);
    if (!layout) return nullptr;
    // Clearing destroys layouts handed out earlier. A returned pointer is therefore good only
    // until a later call adds a layout, and Render finishes with each before asking for another.
    if (layouts_.size() >= kMaxLayouts) layouts_.clear();
    return layouts_.emplace(std::move(key), std::move(layout)).first->second.get();
}

// Works in coordinates relative to the cell's corner; MeasureOverride sets the cell's x and y
// afterwards. Parts wider than the space left after the label are cut to it and grow in height by
// wrapping.
CandidateList::Cell CandidateList::LayoutCell(std::size_t index, float width) {
    const CandidateListItem& item = items_[index];
    const CandidateListStyle& s = style_;
    Cell c;
    const float label_w = std::max(9.0f, TextWidth(item.Label, s.LabelFontSize, {}));
    const float label_x = s.LeadingInset + s.LabelInset;
    c.label = {label_x, 0, label_w, s.RowHeight};
    const float tx = label_x + label_w + s.LabelGap;
    const float avail = std::max(1.0f, width - tx - s.RightInset);
    const float text_w = std::min(avail, std::max(8.0f, TextWidth(item.Text, s.TextFontSize, item.TextFontFamily)));
    const float th = std::max(s.RowHeight, TextHeight(item.Text, s.TextFontSize, text_w, item.TextFontFamily));
    c.text = {tx, 0, text_w, th};
    // The lift moves a lower line up into the slack of a row of normal height, by half a row at
    // most. Text that has wrapped beyond RowHeight has no such slack, so nothing is lifted under
    // it.
    const float lift = std::clamp(s.AnnotationLift, 0.0f, s.RowHeight * 0.5f);
    float lifted = th > s.RowHeight ? 0 : lift;
    float depth = th;
    float line_w = text_w;
    if (!item.Comment.empty()) {
        const float cw = std::min(avail, TextWidth(item.Comment, s.CommentFontSize, {}));
        const float ch = std::max(s.RowHeight, TextHeight(item.Comment, s.CommentFontSize, cw, {}));
        // The comment stands beside the text if both and a gap of 4 fit. With 200 available and
        // text of 120, a comment of 70 needs 194 and stays at tx + 124; one of 90 needs 214 and
        // goes below.
        c.comment = avail >= cw + text_w + 4 ? RectF{tx + text_w + 4, 0, cw, ch} : RectF{tx, th - lifted, cw, ch};
        // True for a comment below, and for one beside the text that wrapped taller. Either
        // becomes the lowest part, so its own height now decides whether the annotation may be
        // lifted.
        if (c.comment.y + ch > th) {
            depth = c.comment.y + ch;
            lifted = ch > s.RowHeight ? 0 : lift;
        }
        // The end of the comment measured from tx, because an inline annotation follows it.
        line_w = c.comment.x - tx + cw;
    }
    if (!item.Annotation.empty()) {
        const float as = AnnotationSize(item);
        const float aw = std::min(avail, TextWidth(item.Annotation, as, item.AnnotationFontFamily));
        const float gap = kInlineAnnotationGap * s.TextFontSize;
        float extra = 0;
        // Inline needs the list layout, a comment still on the first line, and room for the gap
        // and the annotation after line_w. In the grid the annotation goes below, which
        // MeasureOverride allows for by taking the wider line instead of the sum.
        if (!item.AnnotationOnOwnLine && layout_mode_ == kListLayout && c.comment.y == 0 && avail >= aw + gap + line_w) {
            c.annotation = {tx + line_w + gap, 0, aw, th};
        } else {
            const float ah = std::max(TextHeight(item.Annotation, as, aw, item.AnnotationFontFamily),
                                      (item.AnnotationOnOwnLine ? 1.6f : 1.25f) * as);
            c.annotation = {tx, depth - lifted, aw, ah};
            // Adds the lift back at the bottom, so lifting moves the annotation without shrinking
            // the cell: depth 32, lift 4 and height 20 put it at 28 and give 28 + 20 + 4 = 52.
            extra = lifted;
        }
        depth = std::max(depth, c.annotation.y + c.annotation.height + extra);
    }
    c.cell = {0, 0, width, depth};
    return c;
}

SizeF CandidateList::MeasureOverride(SizeF available) {
    cells_.clear();
    const CandidateListStyle& s = style_;
    const bool grid = layout_mode_ == kGridLayout;
    const float a = std::max(1.0f, available.width);
    const float g = s.CellGap;
    const float min_row = s.Compact ? 0 : kMinRowWidth;
    // A width of 100000 or more is not divided into columns, which would come out huge; cells then
    // keep their natural widths, with MinCellWidth as the floor.
    const bool uniform = grid && s.MaxColumns > 0 && a < 100000;
    float cols = 1;
    float cell_width = 0;
    if (uniform) {
        // Each column but the last brings a gap, hence the g added to the width. For a width of
        // 400, a gap of 8, a MinCellWidth of 120 and a MaxColumns of 5, 408 / 128 gives 3 columns
        // of (400 - 16) / 3 = 128.
        cols = std::floor((a + g) / (std::max(1.0f, s.MinCellWidth) + g));
        cols = std::min(static_cast<float>(s.MaxColumns), std::max(1.0f, cols));
        cell_width = std::max(1.0f, (a - (cols - 1) * g) / cols);
    }
    std::vector<float> widths;
    widths.reserve(items_.size());
    float widest = min_row;
    for (const CandidateListItem& item : items_) {
        // Must not be less than the 4 that LayoutCell puts before a comment, or a cell sized to
        // its content would push the comment onto a second line.
        const float gap_tc = s.Compact ? (item.Comment.empty() ? 0.0f : 4.0f) : 6.0f;
        const float line = TextWidth(item.Text, s.TextFontSize, item.TextFontFamily) + gap_tc +
                           TextWidth(item.Comment, s.CommentFontSize, {});
        const float aw = TextWidth(item.Annotation, AnnotationSize(item), item.AnnotationFontFamily);
        // Mirrors where LayoutCell puts the annotation: below, the wider line counts; inline, the
        // gap and both widths add up.
        const float content = (grid || item.AnnotationOnOwnLine) ? std::max(aw, line)
                              : item.Annotation.empty()          ? line
                                                                 : kInlineAnnotationGap * s.TextFontSize + aw + line;
        float b = s.LeadingInset + s.LabelInset + std::max(9.0f, TextWidth(item.Label, s.LabelFontSize, {})) +
                  s.LabelGap + content + s.RightInset;
        if (uniform) {
            // Rounds the item up to whole columns, including the gaps between them. With columns
            // of 128 and a gap of 8, a width of 150 gives 158 / 136, so 2 columns and 264.
            // Subtracting 0.001 keeps a width of exactly one column from becoming two through
            // rounding.
            const float span = std::clamp(std::ceil((b + g) / (cell_width + g) - 0.001f), 1.0f, cols);
            b = (span - 1) * g + span * cell_width;
        } else if (grid) {
            b = std::max(b, s.MinCellWidth);
        }
        widths.push_back(std::min(b, a));
        widest = std::max(widest, b);
    }
    const float row_width = std::min(a, widest);
    float content_width = grid ? 0 : row_width;
    float x = 0, y = 0, line_height = 0;
    // Column widths come from a division, so a full line may add up to slightly more than a; half
    // a dip of tolerance keeps its last cell from wrapping.
    const float wrap_at = uniform ? a + 0.5f : a;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        Cell cell = LayoutCell(i, grid ? widths[i] : row_width);
        // The first cell of a line never wraps, so no empty line can arise.
        if (grid && x > 0 && x + cell.cell.width > wrap_at) {
            y += line_height + g;
            x = 0;
            line_height = 0;
        }
        cell.cell.x = x;
        cell.cell.y = y;
        content_width = std::max(content_width, x + cell.cell.width);
        line_height = std::max(line_height, cell.cell.height);
        if (grid) {
            x += cell.cell.width + g;
        } else if (i + 1 < items_.size()) {
            // The gap goes between rows only. The last row leaves y alone and keeps its
            // line_height, so y + line_height is the full height in both layouts.
            y += cell.cell.height + g;
            line_height = 0;
        }
        cells_.push_back(cell);
    }
    measured_content_width_ = content_width;
    // An empty list still asks for one row of height.
    const float height = items_.empty() ? s.RowHeight : y + line_height;
    return {content_width, std::min(available.height, height)};
}

void CandidateList::ArrangeOverride(const RectF& final_rect) {
    // Text was wrapped for the measured width, so a different final width needs the cells laid out
    // anew. The height is left open, and only the rebuilt cells matter, not the returned size.
    if (std::abs(final_rect.width - measured_content_width_) > 0.5f)
        MeasureOverride({final_rect.width, std::numeric_limits<float>::max()});
    bounds_ = final_rect;
}

bool CandidateList::ContainsPoint(const PointF& point) const { return bounds_.Contains(point); }

RectF CandidateList::ItemRect(std::size_t index) const {
    if (index >= cells_.size()) return {};
    const RectF& cell = cells_[index].cell;
    // List rows span the full bounds for highlight and hit tests, even where the measured cell is
    // narrower.
    if (layout_mode_ != kGridLayout) return {bounds_.x, bounds_.y + cell.y, bounds_.width, cell.height};
    RectF rect{bounds_.x + cell.x, bounds_.y + cell.y, cell.width, cell.height};
    if (style_.JustifyCells) {
        // Cells of one line carry the same y value, so exact comparison finds its ends. Leftover
        // width is shared equally: three cells ending at 384 in 400 leave 16, so each grows by
        // 5.33 and the third moves right by 10.67. The parts inside keep their measured sizes.
        std::size_t first = index, last = index;
        while (first > 0 && cells_[first - 1].cell.y == cell.y) --first;
        while (last + 1 < cells_.size() && cells_[last + 1].cell.y == cell.y) ++last;
        const float extra = bounds_.width - (cells_[last].cell.x + cells_[last].cell.width);
        if (extra > 0) {
            const float share = extra / static_cast<float>(last - first + 1);
            rect.width += share;
            rect.x += static_cast<float>(index - first) * share;
        }
    }
    return rect;
}

std::size_t CandidateList::RowAt(PixelPoint point) const {
    if (Window() == nullptr) return kNone;
    const PointF p = Window()->PixelsToDips(point);
    if (!ContainsPoint(p)) return kNone;
    // Gaps between cells belong to no row, so a point there gives kNone.
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        if (ItemRect(i).Contains(p)) return i;
    }
    return kNone;
}

bool CandidateList::InAnnotationZone(std::size_t row, PixelPoint point) const {
    if (row >= items_.size() || row >= cells_.size() || !items_[row].AnnotationOnOwnLine || Window() == nullptr)
        return false;
    // Only the height counts: from the top of the annotation down, any x in the row is its zone.
    // An inline annotation belongs to the item itself.
    return Window()->PixelsToDips(point).y >= ItemRect(row).y + cells_[row].annotation.y;
}

void CandidateList::Render(WindowRenderer& renderer) {
    DrawingContext* context = renderer.Context();
    // Differing counts mean the items changed after the last measure, and drawing waits for the
    // next one.
    if (context == nullptr || cells_.size() != items_.size()) return;
    const CandidateListStyle& s = style_;
    float content_bottom = 0;
    // Needed before the first row is drawn, since a row has to know whether it touches the bottom
    // edge.
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const RectF r = ItemRect(i);
        content_bottom = std::max(content_bottom, r.y - bounds_.y + r.height);
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const CandidateListItem& item = items_[i];
        const Cell& cell = cells_[i];
        const RectF row = ItemRect(i);
        const bool selected = s.ShowSelection && i == selected_index_;
        const bool pressed = press_active_ && i == pressed_index_;
        const bool hovered = hover_enabled_ && i == hovered_index_;
        const bool active = selected || pressed;

        ColorF background;
        // A press shows on a selected row as well; hover shows only where neither applies.
        if (selected)
            background = pressed ? s.PressedBackground : s.SelectedBackground;
        else if (pressed)
            background = s.PressedBackground;
        else if (hovered)
            background = s.HoverBackground;
        if (background.Visible()) {
            if (s.OuterCornerRadius > 0) {
                // Only corners on the list's own edge take the outer radius; 0.5 absorbs rounding.
                // In the list layout the first row gets it on both top corners, if RoundTopCorners
                // is set, and the last row on both bottom ones.
                const float dx = row.x - bounds_.x, dy = row.y - bounds_.y;
                const bool top = s.RoundTopCorners && dy <= 0.5f;
                const bool left = dx <= 0.5f;
                const bool right = dx + row.width >= bounds_.width - 0.5f;
                const bool bottom = dy + row.height >= content_bottom - 0.5f;
                const auto pick = [&](bool outer) { return outer ? s.OuterCornerRadius : s.CornerRadius; };
                if (const SolidColorBrush* brush = renderer.SolidBrush(background)) {
                    context->FillRoundedRectangle(row,
                                                  CornerRadii{pick(top && left), pick(top && right),
                                                              pick(bottom && right), pick(bottom && left)},
                                                  *brush);
                }
            } else {
                renderer.FillStrokeRoundedRect(row, s.CornerRadius, background, background, 0);
            }
        }
        if (s.ShowSelectionBar && active) {
            // At least 3 wide and twice as high as wide, so the ends can be half circles: a
            // BarWidth of 2 with a BarHeight of 0 gives 3 by 6. Outside placement centres the bar
            // on the row's left edge.
            const float w = std::max(3.0f, s.BarWidth);
            const float h = std::max(2 * w, s.BarHeight);
            const float x = s.BarInside ? row.x : row.x - w / 2;
            const float y = row.y + std::max(0.0f, (row.height - h) / 2);
            renderer.FillStrokeRoundedRect({x, y, w, h}, w / 2, s.BarColor, s.BarColor, 0);
        }

        const ColorF label_color = active && s.SelectedLabelColor.Visible() ? s.SelectedLabelColor : s.LabelColor;
        const ColorF text_color = active && s.SelectedTextColor.Visible() ? s.SelectedTextColor : s.TextColor;
        const ColorF comment_color = active && s.SelectedTextColor.Visible() ? s.SelectedTextColor : s.CommentColor;
        ColorF annotation_color =
            active && s.SelectedAnnotationColor.Visible() ? s.SelectedAnnotationColor : s.AnnotationColor;
        // An annotation without a visible colour is a fainter comment: alpha 1 becomes 0.62. It
        // starts from comment_color as chosen above, so it follows the selection too.
        if (!annotation_color.Visible()) annotation_color = WithAlpha(comment_color, kAnnotationAlphaScale);

        const auto draw = [&](const std::u16string& text, float size, const RectF& box, const std::u16string& family,
                              ColorF color, const std::vector<AnnotationSpan>* spans) {
            const RectF placed = Offset(box, row.x, row.y);
            // Cached layouts are shared between rows: their colours are set again on each draw.
            TextLayout* layout = DrawingLayout(text, size, placed, family);
            const SolidColorBrush* brush = renderer.SolidBrush(color);
            if (layout == nullptr || brush == nullptr) return;
            if (spans != nullptr) {
                // Only annotations pass spans, and even an empty list clears the colours left by
                // another row drawn with the same layout.
                layout->ClearColors();
                if (!spans->empty()) {
                    const ColorF pos = active && s.SelectedPartOfSpeechColor.Visible() ? s.SelectedPartOfSpeechColor
                                       : s.PartOfSpeechColor.Visible()               ? s.PartOfSpeechColor
                                                                                     : color;
                    const ColorF sep = active && s.SelectedSeparatorColor.Visible() ? s.SelectedSeparatorColor
                                       : s.SeparatorColor.Visible()                 ? s.SeparatorColor
                                                                                    : color;
                    for (const AnnotationSpan& span : *spans)
                        layout->SetColor(span.Start, span.Length, span.Kind == AnnotationSpan::kSeparator ? sep : pos);
                }
            }
            context->DrawTextLayout(*layout, {placed.x, placed.y}, *brush, DrawTextOptions::Clip);
        };
        draw(item.Label, s.LabelFontSize, cell.label, {}, label_color, nullptr);
        draw(item.Text, s.TextFontSize, cell.text, item.TextFontFamily, text_color, nullptr);
        draw(item.Comment, s.CommentFontSize, cell.comment, {}, comment_color, nullptr);
        draw(item.Annotation, AnnotationSize(item), cell.annotation, item.AnnotationFontFamily, annotation_color,
             &item.AnnotationSpans);
    }
}

void CandidateList::SetItems(std::vector<CandidateListItem> items) {
    items_ = std::move(items);
    // The selection is kept by position and clamped without a callback: index 4 with three new
    // items becomes 2.
    if (selected_index_ >= items_.size()) selected_index_ = items_.empty() ? 0 : items_.size() - 1;
    // Old row numbers mean nothing in the new list. A press still under way is then released
    // against kNone and invokes no row.
    pressed_index_ = kNone;
    hovered_index_ = kNone;
    InvalidateMeasure();
}

void CandidateList::AddItem(CandidateListItem item) {
    // Existing rows keep their numbers, so selection, press and hover stay valid.
    items_.push_back(std::move(item));
    InvalidateMeasure();
}

void CandidateList::ClearItems() {
    items_.clear();
    selected_index_ = 0;
    pressed_index_ = kNone;
    InvalidateMeasure();
}

void CandidateList::SetStyle(CandidateListStyle style) {
    style_ = std::move(style);
    // FallbackFamilies shapes the results but is not part of the keys, so entries made under an
    // older style would still be found and could be wrong.
    metrics_.clear();
    layouts_.clear();
    InvalidateMeasure();
}

void CandidateList::SetLayoutMode(std::int32_t mode) {
    layout_mode_ = mode;
    InvalidateMeasure();
}

void CandidateList::SetHoverEnabled(bool enabled) {
    hover_enabled_ = enabled;
    // Hover does not come back by itself when enabled again; the next pointer move over a row sets
    // it.
    if (!enabled) hovered_index_ = kNone;
    Invalidate();
}

void CandidateList::SetSelectedIndex(std::size_t index) {
    if (items_.empty()) {
        selected_index_ = 0;
        return;
    }
    const std::size_t j = std::min(index, items_.size() - 1);
    if (j == selected_index_) return;
    selected_index_ = j;
    if (on_selection_changed_) {
        // Called through a copy, since the handler may replace on_selection_changed_ while it
        // runs.
        const auto callback = on_selection_changed_;
        callback(j);
    }
    Invalidate();
}

const CandidateListItem* CandidateList::ItemAt(std::size_t index) const {
    // Points into items_, so adding, replacing or clearing items can invalidate it.
    return index < items_.size() ? &items_[index] : nullptr;
}

bool CandidateList::OnPointerPressed(PixelPoint point, std::uint32_t) {
    const std::size_t row = RowAt(point);
    if (row == kNone) return false;
    press_active_ = true;
    pressed_index_ = row;
    pressed_in_annotation_ = InAnnotationZone(row, point);
    Invalidate();
    return true;
}

bool CandidateList::OnPointerReleased(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr || !press_active_) return false;
    const std::size_t pressed = pressed_index_;
    // The press state is reset before a handler runs, so the handler finds no press under way and
    // may change the list.
    press_active_ = false;
    pressed_index_ = kNone;
    const std::size_t row = RowAt(point);
    if (row != kNone && row == pressed) {
        // Both zones before any callback: the selection callback may replace the rows.
        const bool in_annotation = InAnnotationZone(row, point);
        // A press on the text released on the annotation of the same row, or the reverse, selects
        // the row but invokes neither handler.
        const bool same_zone = in_annotation == pressed_in_annotation_;
        SetSelectedIndex(row);
        if (same_zone) {
            const auto callback = in_annotation ? on_annotation_invoked_ : on_item_invoked_;
            if (callback) callback(row);
        }
    }
    Invalidate();
    // The press was taken here, so its release is consumed even away from the row.
    return true;
}

bool CandidateList::OnPointerMoved(PixelPoint point, std::uint32_t) {
    if (Window() == nullptr || !hover_enabled_) return false;
    const std::size_t row = RowAt(point);
    if (row != hovered_index_) {
        // kNone counts as a change too, so leaving the rows clears the highlight although the call
        // then returns false.
        hovered_index_ = row;
        Invalidate();
    }
    return row != kNone;
}

void CandidateList::OnPointerExited() {
    if (hovered_index_ == kNone) return;
    hovered_index_ = kNone;
    Invalidate();
}

bool CandidateList::OnRightClick(PixelPoint point, std::uint32_t) {
    const std::size_t row = RowAt(point);
    if (row == kNone) return false;
    // Selecting comes first, so a right-click handler that reads the selection finds the clicked
    // row, unless the selection callback changed it.
    SetSelectedIndex(row);
    Invalidate();
    if (on_item_right_click_) {
        const auto callback = on_item_right_click_;
        callback(row, point);
    }
    return true;
}

bool CandidateList::OnKeyDown(std::uint32_t virtual_key, std::intptr_t) {
    if (items_.empty()) return false;
    const std::size_t s = selected_index_;
    const std::size_t last = items_.size() - 1;
    std::size_t target = 0;
    switch (virtual_key) {
        // Page keys move three places and stop at the ends: page up from 1 gives 0.
        case schemes::vk::page_up: target = s >= 3 ? s - 3 : 0; break;
        case schemes::vk::page_down: target = std::min(last, s + 3); break;
        case schemes::vk::end: target = last; break;
        case schemes::vk::home: target = 0; break;
        // Arrows wrap around, so up from 0 goes to the last row. Left acts as up and right as down
        // in both layouts.
        case schemes::vk::left:
        case schemes::vk::up: target = s == 0 ? last : s - 1; break;
        case schemes::vk::right:
        case schemes::vk::down: target = s >= last ? 0 : s + 1; break;
        default: return false;
    }
    // The key counts as handled even when the selection stays put.
    SetSelectedIndex(target);
    return true;
}

void CandidateList::OnFocusChanged(bool focused) {
    focused_ = focused;
    Invalidate();
}

}  // namespace orvelui
