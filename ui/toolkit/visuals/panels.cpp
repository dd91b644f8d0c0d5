/*
 * Measures, places, draws and hit-tests the children of the layout classes. Layout runs in two
 * steps: MeasureOverride asks the children for their sizes and keeps the results, and
 * ArrangeOverride turns these into rectangles, so a measure has to come first and again after
 * children change. The setters and AddChild methods here that alter the layout call
 * InvalidateMeasure. The stack panels share one pair of helpers that treat the stacking direction
 * as a main axis. Drawing goes through children in the order they were added and hit testing goes
 * backwards, so the child painted last is found first.
 */
#include "ui/toolkit/visuals/panels.h"

#include <algorithm>

#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

// A child this close outside the clip is still drawn (shadows, overhangs).
constexpr float kClipSlack = 24;

// Moving the origin back by the slack and adding it twice to the size widens the bounds by 24 on
// all four sides: a child at x 100 with width 50 is tested as 76 to 174 plus the slack's last 24,
// that is 76 to 174.
bool NearClip(const WindowRenderer& renderer, const RectF& b) {
    return renderer.IsVisibleInClip({b.x - kClipSlack, b.y - kClipSlack, b.width + 2 * kClipSlack,
                                     b.height + 2 * kClipSlack});
}

// Offset of a length inside `room` for a content alignment, never negative.
float AlignOffset(Alignment alignment, float room) {
    // With 40 to spare, Center gives 20 and End gives 40. When the content is longer than the
    // space, room is negative and the result is 0, so the start of the content stays visible and
    // the overflow falls at the far end. Start and Stretch both give 0.
    if (alignment == Alignment::Center) return std::max(0.0f, room * 0.5f);
    if (alignment == Alignment::End) return std::max(0.0f, room);
    return 0;
}

// The inner rect of a panel: its padding taken off, never negative in size.
// Both stack panels lay out the same way along their own axis: `vertical` picks the main axis.
struct StackExtent {
    float main = 0;   // the children's lengths with the spacing between them
    float cross = 0;  // the widest (vertical) or tallest (horizontal) child
};

// Fills `sizes` with one entry per child in the same order, which ArrangeStack relies on to pair
// them up. Each child is offered the whole inner size, not what its predecessors left over, so the
// sum may exceed `inner`. Heights 20, 30 and 10 with spacing 4 give a vertical main length of 60 +
// 8 = 68.
StackExtent MeasureStack(const std::vector<std::shared_ptr<Visual>>& children, std::vector<SizeF>& sizes,
                         SizeF inner, float spacing, bool vertical) {
    sizes.clear();
    StackExtent e;
    for (const auto& child : children) {
        const SizeF d = child->Measure(inner);
        sizes.push_back(d);
        e.main += vertical ? d.height : d.width;
        e.cross = std::max(e.cross, vertical ? d.width : d.height);
    }
    // The size is unsigned, so without the check an empty list would wrap around at size() - 1 and
    // give a huge length.
    if (!children.empty()) e.main += static_cast<float>(children.size() - 1) * spacing;
    return e;
}

void ArrangeStack(const std::vector<std::shared_ptr<Visual>>& children, const std::vector<SizeF>& sizes,
                  const RectF& inner, float spacing, bool vertical, Alignment main_alignment,
                  Alignment cross_alignment, float content_main) {
    const float main_start = vertical ? inner.y : inner.x;
    const float main_room = vertical ? inner.height : inner.width;
    const float cross_start = vertical ? inner.x : inner.y;
    const float cross_room = vertical ? inner.width : inner.height;
    // The alignment moves the stack as a whole; children keep their measured length on this axis,
    // so Stretch acts like Start here.
    float pos = main_start + AlignOffset(main_alignment, main_room - content_main);
    // The second bound covers children added since the last measure: they have no size yet and are
    // left where they are.
    for (std::size_t i = 0; i < children.size() && i < sizes.size(); ++i) {
        const float length = vertical ? sizes[i].height : sizes[i].width;
        float cross = cross_start;
        float extent = cross_room;
        if (cross_alignment != Alignment::Stretch) {
            // A child wider than the panel is cut to the cross room, which keeps the offset below
            // from going negative. With a room of 100 and a child of 60, Center places it 20 in.
            // Under Stretch the child takes the full room whatever it asked for.
            extent = std::min(cross_room, vertical ? sizes[i].width : sizes[i].height);
            cross = cross_start + AlignOffset(cross_alignment, cross_room - extent);
        }
        children[i]->Arrange(vertical ? RectF{cross, pos, extent, length} : RectF{pos, cross, length, extent});
        pos += length + spacing;
    }
}

}  // namespace

// ---- Panel

Panel::~Panel() {
    // Children are shared and may outlive the panel, so each is released before its parent is
    // gone.
    for (auto& child : children_) ReleaseChild(*child);
}

void Panel::AddChild(std::shared_ptr<Visual> child) {
    if (!child) return;
    // Adoption has to come before the move, which leaves `child` null.
    AdoptChild(child);
    children_.push_back(std::move(child));
    InvalidateMeasure();
}

void Panel::AttachWindow(WindowLink* window) {
    // The panel takes the window itself before passing it on, and nested containers repeat this,
    // so the call reaches the whole subtree.
    Visual::AttachWindow(window);
    for (auto& child : children_) child->AttachWindow(window);
}

// Returns the deepest visual under the point, or the panel itself when no child claims it. Parts
// of a child that stick out of the panel can be drawn but not hit, because the panel's own bounds
// are tested first.
Visual* Panel::HitTest(const PointF& point) {
    if (!ContainsPoint(point)) return nullptr;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        if (Visual* hit = (*it)->HitTest(point)) return hit;
    }
    return this;
}

// A child under the point that has nothing focusable does not end the search: the siblings beneath
// it are tried next, and the panel itself comes last.
Visual* Panel::HitTestFocusable(const PointF& point) {
    if (!ContainsPoint(point)) return nullptr;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        if (!(*it)->ContainsPoint(point)) continue;
        if (Visual* hit = (*it)->HitTestFocusable(point)) return hit;
    }
    return IsFocusable() ? this : nullptr;
}

// Searches depth first in the order of adding and asks the panel before its children, so a
// focusable panel hides everything inside it from this search.
Visual* Panel::FindFirstFocusable() {
    if (IsFocusable()) return this;
    for (auto& child : children_) {
        if (Visual* found = child->FindFirstFocusable()) return found;
    }
    return nullptr;
}

void Panel::RenderChildren(WindowRenderer& renderer) {
    for (auto& child : children_) {
        if (NearClip(renderer, child->Bounds())) child->Render(renderer);
    }
}

// ---- StackPanel

void StackPanel::SetSpacing(float spacing) {
    // An equal value returns early and so spares a new layout pass.
    if (spacing == spacing_) return;
    spacing_ = spacing;
    InvalidateMeasure();
}

// ---- LinearStackPanel

SizeF LinearStackPanel::MeasureOverride(SizeF available) {
    const StackExtent e = MeasureStack(children_, child_sizes_, Deflate(available, Padding()), spacing_, vertical_);
    content_width_ = vertical_ ? e.cross : e.main;
    content_height_ = vertical_ ? e.main : e.cross;
    const Thickness& p = Padding();
    return {std::min(available.width, content_width_ + p.left + p.right),
            std::min(available.height, content_height_ + p.top + p.bottom)};
}

// Uses the child sizes and content length of the last measure but the rectangle given now, so a
// panel arranged larger than it asked for aligns its content in the extra room.
void LinearStackPanel::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    // Main-axis alignment first, then cross-axis.
    const Alignment main = vertical_ ? vertical_content_alignment_ : horizontal_content_alignment_;
    const Alignment cross = vertical_ ? horizontal_content_alignment_ : vertical_content_alignment_;
    ArrangeStack(children_, child_sizes_, Deflate(rect, Padding()), spacing_, vertical_, main, cross,
                 vertical_ ? content_height_ : content_width_);
}

// ---- WrapPanel

SizeF WrapPanel::MeasureOverride(SizeF available) {
    child_sizes_.clear();
    placements_.clear();
    // The row limit is at least 1 even when no width, or a negative one, is offered.
    const float limit = std::max(1.0f, available.width);
    float line_width = 0;
    float line_height = 0;
    float top = 0;
    float widest = 0;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        const SizeF d = children_[i]->Measure(available);
        child_sizes_.push_back(d);
        // line_width carries the gap after each item, so the test counts the gap in front of d.
        if (line_width > 0 && d.width + line_width > limit) {
            // The finished row is recorded without the gap behind its last item. An item at the
            // start of a row is not wrapped, so one wider than the limit gets a row to itself
            // instead of leaving an empty one above.
            widest = std::max(widest, line_width - horizontal_spacing_);
            top += line_height + vertical_spacing_;
            line_width = 0;
            line_height = 0;
        }
        placements_.push_back({i, d, line_width, top});
        line_width += horizontal_spacing_ + d.width;
        line_height = std::max(line_height, d.height);
    }
    // The last row has not gone through the wrap branch, so its trailing gap comes off here and
    // its height is added below.
    line_width = line_width > 0 ? line_width - horizontal_spacing_ : 0;
    content_width_ = std::min(available.width, std::max(line_width, widest));
    content_height_ = std::min(available.height, line_height + top);
    return {content_width_, content_height_};
}

void WrapPanel::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    // Placements are relative to the corner, so moving the panel needs no new measure. Children
    // added since the last measure have no placement and are not arranged.
    for (const WrapPlacement& p : placements_) {
        if (p.index >= children_.size()) continue;
        children_[p.index]->Arrange({rect.x + p.x, rect.y + p.y, p.size.width, p.size.height});
    }
}

// ---- Grid

Grid::~Grid() {
    for (auto& child : children_) ReleaseChild(*child.visual);
}

void Grid::AddRow(GridLength length) {
    rows_.push_back(length);
    InvalidateMeasure();
}

void Grid::AddColumn(GridLength length) {
    columns_.push_back(length);
    InvalidateMeasure();
}

void Grid::AddChild(std::shared_ptr<Visual> child, std::size_t row, std::size_t column, std::size_t row_span,
                    std::size_t column_span) {
    if (!child) return;
    // Row and column are stored as given and limited only in ArrangeOverride, so tracks may be
    // defined after the children. A span of at least 1 keeps the gap count `to - from - 1` from
    // wrapping below zero there.
    AdoptChild(child);
    children_.push_back({std::move(child), row, column, std::max<std::size_t>(1, row_span),
                         std::max<std::size_t>(1, column_span), {}});
    InvalidateMeasure();
}

void Grid::SetRowSpacing(float value) {
    // Negative spacing becomes 0, so tracks cannot overlap.
    row_spacing_ = std::max(0.0f, value);
    InvalidateMeasure();
}

void Grid::SetColumnSpacing(float value) {
    column_spacing_ = std::max(0.0f, value);
    InvalidateMeasure();
}

// Works in two passes: fixed and automatic tracks claim their length first, then star tracks share
// the rest by weight. For a length of 320, spacing 10 and tracks of 60 pixels, one star and two
// stars, 300 is free after the gaps, 240 remains after the fixed track, and the stars get 80 and
// 160.
std::vector<float> Grid::TrackSizes(const std::vector<GridLength>& definitions, float spacing, float length,
                                    Axis axis) const {
    const std::size_t n = definitions.size();
    std::vector<float> sizes(n, 0.0f);
    const float gaps = n > 1 ? static_cast<float>(n - 1) * spacing : 0.0f;
    const float free = std::max(0.0f, length - std::max(0.0f, gaps));
    float used = 0;
    float weight = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const GridLength& d = definitions[k];
        if (d.unit == GridUnit::Pixel) {
            sizes[k] = std::max(0.0f, d.value);
            used += sizes[k];
        } else if (d.unit == GridUnit::Star) {
            weight += std::max(0.0f, d.value);
        } else {
            float largest = 0;
            for (const GridChild& c : children_) {
                const bool columns = axis == Axis::Columns;
                const std::size_t track = columns ? c.column : c.row;
                const std::size_t span = columns ? c.column_span : c.row_span;
                // Only children occupying this single track count. A spanning child does not widen
                // an automatic track, since its size cannot be assigned to one of them.
                if (track == k && span == 1) largest = std::max(largest, columns ? c.desired.width : c.desired.height);
            }
            sizes[k] = largest;
            used += largest;
        }
    }
    // Guards the division: with no star tracks, or only weights of 0, the sizes stay as they are.
    // Fixed and automatic tracks are not shrunk when they exceed the free length; the stars then
    // get 0.
    if (weight > 0) {
        const float rest = std::max(0.0f, free - used);
        for (std::size_t k = 0; k < n; ++k) {
            if (definitions[k].unit == GridUnit::Star) sizes[k] = std::max(0.0f, definitions[k].value) / weight * rest;
        }
    }
    return sizes;
}

namespace {

float Extent(const std::vector<float>& tracks, float spacing) {
    float sum = 0;
    for (float t : tracks) sum += t;
    return sum + (tracks.size() > 1 ? static_cast<float>(tracks.size() - 1) * spacing : 0.0f);
}

}  // namespace

SizeF Grid::MeasureOverride(SizeF available) {
    // A grid without definitions gets one star track per axis, the default of GridLength, so its
    // children share a single cell.
    if (rows_.empty()) rows_.push_back({});
    if (columns_.empty()) columns_.push_back({});
    // This must run before TrackSizes, which reads `desired` for automatic tracks. The children
    // are measured against the whole offer, as their cells are not known yet.
    for (GridChild& c : children_) c.desired = c.visual->Measure(available);
    const auto columns = TrackSizes(columns_, column_spacing_, available.width, Axis::Columns);
    const auto rows = TrackSizes(rows_, row_spacing_, available.height, Axis::Rows);
    content_width_ = std::min(available.width, Extent(columns, column_spacing_));
    content_height_ = std::min(available.height, Extent(rows, row_spacing_));
    return {content_width_, content_height_};
}

void Grid::ArrangeOverride(const RectF& rect) {
    bounds_ = rect;
    // An axis never measured has no definitions yet: treat it as one star track.
    static const std::vector<GridLength> kOneStar{GridLength{}};
    // Tracks are computed again from the final rectangle, so star tracks follow a size other than
    // the measured one. Automatic tracks still use the sizes from the last measure.
    const auto columns = TrackSizes(columns_.empty() ? kOneStar : columns_, column_spacing_, rect.width, Axis::Columns);
    const auto rows = TrackSizes(rows_.empty() ? kOneStar : rows_, row_spacing_, rect.height, Axis::Rows);
    std::vector<float> xs(columns.size());
    std::vector<float> ys(rows.size());
    // Each start is the previous start plus that track and one gap: columns 80 and 160 with
    // spacing 10 start at 0 and 90 from the left edge.
    for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = i == 0 ? rect.x : xs[i - 1] + columns[i - 1] + column_spacing_;
    for (std::size_t i = 0; i < ys.size(); ++i) ys[i] = i == 0 ? rect.y : ys[i - 1] + rows[i - 1] + row_spacing_;
    // A span includes the gaps it crosses, so 80 and 160 with spacing 10 give 250.
    auto span_length = [](const std::vector<float>& tracks, std::size_t from, std::size_t to, float spacing) {
        float sum = 0;
        for (std::size_t i = from; i < to; ++i) sum += tracks[i];
        return sum + static_cast<float>(to - from - 1) * spacing;
    };
    for (GridChild& c : children_) {
        // Cells are limited to the existing tracks. With three columns, column 5 lands in index 2,
        // and a span of 4 from column 1 ends at 3. There is at least one track per axis, so size()
        // - 1 cannot wrap.
        const std::size_t col = std::min(c.column, columns.size() - 1);
        const std::size_t col_end = col + std::min(c.column_span, columns.size() - col);
        const std::size_t row = std::min(c.row, rows.size() - 1);
        const std::size_t row_end = row + std::min(c.row_span, rows.size() - row);
        c.visual->Arrange({xs[col], ys[row], span_length(columns, col, col_end, column_spacing_),
                           span_length(rows, row, row_end, row_spacing_)});
    }
}

void Grid::Render(WindowRenderer& renderer) {
    for (GridChild& c : children_) {
        if (NearClip(renderer, c.visual->Bounds())) c.visual->Render(renderer);
    }
}

void Grid::AttachWindow(WindowLink* window) {
    Visual::AttachWindow(window);
    for (GridChild& c : children_) c.visual->AttachWindow(window);
}

Visual* Grid::HitTest(const PointF& point) {
    if (!ContainsPoint(point)) return nullptr;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        if (Visual* hit = it->visual->HitTest(point)) return hit;
    }
    return this;
}

// Unlike Panel, a grid does not offer itself for focus; when no child answers, the result is null.
Visual* Grid::HitTestFocusable(const PointF& point) {
    if (!ContainsPoint(point)) return nullptr;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        if (Visual* hit = it->visual->HitTestFocusable(point)) return hit;
    }
    return nullptr;
}

Visual* Grid::FindFirstFocusable() {
    for (GridChild& c : children_) {
        if (Visual* found = c.visual->FindFirstFocusable()) return found;
    }
    return nullptr;
}

// ---- Container

Container::Container(std::shared_ptr<Visual> child) : child_(std::move(child)) { AdoptChild(child_); }

Container::~Container() {
    if (child_) ReleaseChild(*child_);
}

void Container::SetChild(std::shared_ptr<Visual> child) {
    // The old child is released while child_ still holds it, because the assignment below may drop
    // the last reference. The parameter owns its own reference, so passing the current child again
    // does not destroy it.
    if (child_) ReleaseChild(*child_);
    child_ = std::move(child);
    AdoptChild(child_);
    InvalidateMeasure();
}

// The result is the child's size plus the padding and is not cut to the offer, unlike in the
// stacks. An empty container asks for its padding alone.
SizeF Container::MeasureOverride(SizeF available) {
    const Thickness& p = Padding();
    if (!child_) return {p.left + p.right, p.top + p.bottom};
    const SizeF d = child_->Measure(Deflate(available, p));
    return {d.width + p.left + p.right, d.height + p.top + p.bottom};
}

void Container::ArrangeOverride(const RectF& rect) {
    // ContentRect() is given no rectangle, so bounds_ is set before the call.
    bounds_ = rect;
    if (child_) child_->Arrange(ContentRect());
}

void Container::Render(WindowRenderer& renderer) {
    // The single child is drawn without the clip test that Panel and Grid use.
    if (child_) child_->Render(renderer);
}

void Container::AttachWindow(WindowLink* window) {
    Visual::AttachWindow(window);
    if (child_) child_->AttachWindow(window);
}

Visual* Container::HitTest(const PointF& point) {
    if (!ContainsPoint(point)) return nullptr;
    if (child_) {
        if (Visual* hit = child_->HitTest(point)) return hit;
    }
    return this;
}

// The container does not offer itself for focus, so an empty one yields null even when the point
// lies inside it.
Visual* Container::HitTestFocusable(const PointF& point) {
    if (!ContainsPoint(point) || !child_) return nullptr;
    return child_->HitTestFocusable(point);
}

Visual* Container::FindFirstFocusable() { return child_ ? child_->FindFirstFocusable() : nullptr; }

}  // namespace orvelui
