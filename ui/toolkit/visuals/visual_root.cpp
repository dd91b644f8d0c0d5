/*
 * Keeps one window's root visual and its popups attached to that window, and gathers their layout
 * requests into a single measure, arrange and popup placement pass. A request sets a dirty flag,
 * widens a weakly held dirty root until it covers the origin, and asks for a repaint; UpdateLayout
 * later runs Layout only if a flag, the window size or the root area calls for it. Layout starts
 * at the dirty subtree when the sizes and rects of the last pass still apply, and at the root
 * otherwise. Hit tests and the wheel try popups before the root, while drawing goes the other way
 * round.
 */
#include "ui/toolkit/visuals/visual_root.h"

#include <algorithm>

#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

namespace {

bool SameSize(SizeF a, SizeF b) { return a.width == b.width && a.height == b.height; }

// The chain includes `of` itself, so a visual counts as its own ancestor; Merge and CommonAncestor
// rely on that when one argument lies above the other.
bool OnChain(const Visual* of, const Visual* v) {
    for (const Visual* p = of; p != nullptr; p = p->Parent()) {
        if (p == v) return true;
    }
    return false;
}

}  // namespace

VisualRoot::~VisualRoot() {
    // The window goes with this root: nothing kept elsewhere may reach it afterwards.
    if (root_) root_->AttachWindow(nullptr);
    for (PopupEntry& e : popups_) e.popup->AttachWindow(nullptr);
}

void VisualRoot::SetRootVisual(std::shared_ptr<Visual> root) {
    // Setting the same root again must not detach it, hence the comparison. The old tree is let go
    // before the new one is attached.
    if (root_ && root_ != root) root_->AttachWindow(nullptr);
    root_ = std::move(root);
    if (root_ && window_ != nullptr) root_->AttachWindow(window_);
    measure_dirty_ = true;
    arrange_dirty_ = true;
    measure_root_ = root_;
    arrange_root_ = root_;
}

void VisualRoot::AttachWindow(WindowLink* window) {
    window_ = window;
    if (root_) root_->AttachWindow(window);
    for (PopupEntry& e : popups_) e.popup->AttachWindow(window);
}

bool VisualRoot::IsPopupOpen(const Visual* popup) const {
    return std::any_of(popups_.begin(), popups_.end(), [&](const PopupEntry& e) { return e.popup.get() == popup; });
}

// The popup is not laid out here. The arrange flag alone makes the next UpdateLayout run even at
// an unchanged size, and that pass places the popup through ArrangeInWindow.
void VisualRoot::OpenPopup(std::shared_ptr<Visual> popup, std::function<void()> on_dismiss) {
    if (!popup || IsPopupOpen(popup.get())) return;
    if (window_ != nullptr) popup->AttachWindow(window_);
    popups_.push_back({std::move(popup), std::move(on_dismiss)});
    arrange_dirty_ = true;
    Repaint();
}

void VisualRoot::ClosePopup(Visual* popup, bool run_callback) {
    auto it = std::find_if(popups_.begin(), popups_.end(), [&](const PopupEntry& e) { return e.popup.get() == popup; });
    if (it == popups_.end()) return;
    // The entry leaves the list before its callback runs, so the callback sees the popup as closed
    // and may open it again. Changes it makes to popups_ cannot disturb this function, which no
    // longer uses the iterator.
    PopupEntry entry = std::move(*it);
    popups_.erase(it);
    if (run_callback && entry.on_dismiss) {
        // A copy: the callback may reopen or close popups, or drop its owner.
        auto callback = entry.on_dismiss;
        callback();
    }
    Repaint();
}

// Callbacks run in opening order, after every taken entry has left popups_. A popup opened by one
// of them therefore lands in the fresh list and stays open.
void VisualRoot::RunDismissed(std::vector<PopupEntry> taken, bool run_callbacks) {
    if (run_callbacks) {
        for (PopupEntry& e : taken) {
            if (!e.on_dismiss) continue;
            auto callback = e.on_dismiss;
            callback();
        }
    }
    Repaint();
}

void VisualRoot::ClosePopups(bool run_callbacks) {
    if (popups_.empty()) return;
    std::vector<PopupEntry> taken;
    taken.swap(popups_);
    RunDismissed(std::move(taken), run_callbacks);
}

bool VisualRoot::LightDismiss(const PointF& point, Visual* pressed) {
    if (popups_.empty()) return false;
    if (pressed != nullptr && pressed->KeepsPopupsOpen()) return false;
    // Lying inside a single popup is enough to keep them all, including those opened after it.
    for (auto it = popups_.rbegin(); it != popups_.rend(); ++it) {
        if (it->popup->ContainsPoint(point)) return false;
    }
    ClosePopups(true);
    return true;
}

Visual* VisualRoot::HitTest(const PointF& point) {
    for (auto it = popups_.rbegin(); it != popups_.rend(); ++it) {
        if (Visual* hit = it->popup->HitTest(point)) return hit;
    }
    return root_ ? root_->HitTest(point) : nullptr;
}

Visual* VisualRoot::HitTestFocusable(const PointF& point) {
    for (auto it = popups_.rbegin(); it != popups_.rend(); ++it) {
        if (Visual* hit = it->popup->HitTestFocusable(point)) return hit;
    }
    return root_ ? root_->HitTestFocusable(point) : nullptr;
}

// Popups are offered the wheel first wherever the pointer is, the last opened first. Then the
// visual under the pointer gets it, and after that its parents one by one. Without a root the
// popups are still asked, but nothing else is; without a window pixels cannot be converted, so
// only the root is asked.
bool VisualRoot::DispatchMouseWheel(PixelPoint point, std::int16_t delta, std::uint16_t keys) {
    // Handlers may open or close popups: walk a copy that keeps each popup alive.
    const std::vector<PopupEntry> popups = popups_;
    for (auto it = popups.rbegin(); it != popups.rend(); ++it) {
        if (it->popup->OnMouseWheel(point, delta, keys)) return true;
    }
    if (!root_) return false;
    const std::shared_ptr<Visual> root = root_;
    if (window_ != nullptr) {
        const PointF dips = window_->PixelsToDips(point);
        Visual* target = nullptr;
        for (auto it = popups.rbegin(); it != popups.rend() && target == nullptr; ++it) target = it->popup->HitTest(dips);
        if (target == nullptr) target = root->HitTest(dips);
        // Hold each target while its handler runs.
        for (std::shared_ptr<Visual> held = Weak(target).lock(); held; held = Weak(held->Parent()).lock()) {
            if (held->OnMouseWheel(point, delta, keys)) return true;
            // The root has just declined, so stopping here keeps it from being asked a second time
            // below. A chain that starts in a popup and never meets the root runs out instead, and
            // the root then gets its turn.
            if (held == root) return false;
        }
    }
    return root->OnMouseWheel(point, delta, keys);
}

bool VisualRoot::DispatchTimer(std::uintptr_t timer_id) {
    if (!root_) return false;
    const std::shared_ptr<Visual> root = root_;
    return root->OnTimer(timer_id);
}

// Walks up from the current dirty root to the first visual that also lies on v's chain. For
// siblings A and B under panel P, A merged with B gives P; A merged with P gives P, and P merged
// with A stays P. With no shared ancestor the current one is kept, and Layout notices that its
// chain misses the root.
std::weak_ptr<Visual> VisualRoot::Merge(const std::weak_ptr<Visual>& current, Visual* v) {
    const std::shared_ptr<Visual> held = current.lock();
    if (!held) return Weak(v);
    for (Visual* p = held.get(); p != nullptr; p = p->Parent()) {
        if (OnChain(v, p)) return Weak(p);
    }
    return current;
}

void VisualRoot::InvalidateMeasure(Visual* origin) {
    measure_dirty_ = true;
    arrange_dirty_ = true;
    if (origin == nullptr || !root_) {
        measure_root_ = root_;
        arrange_root_ = root_;
    } else if (measure_root_.expired()) {
        measure_root_ = Weak(origin);
        // Replacing a pending arrange root loses nothing: a pass that measures always arranges
        // from the root.
        arrange_root_ = Weak(origin);
    } else {
        measure_root_ = Merge(measure_root_, origin);
        arrange_root_ = Merge(arrange_root_, origin);
    }
    Repaint();
}

void VisualRoot::InvalidateArrange(Visual* origin) {
    arrange_dirty_ = true;
    if (origin == nullptr || !root_) {
        arrange_root_ = root_;
    } else {
        arrange_root_ = Merge(arrange_root_, origin);
    }
    Repaint();
}

void VisualRoot::InvalidateArrangeAll() {
    arrange_root_ = root_;
    arrange_dirty_ = true;
    Repaint();
}

void VisualRoot::InvalidateAll() {
    measure_root_ = root_;
    arrange_root_ = root_;
    measure_dirty_ = true;
    arrange_dirty_ = true;
    Repaint();
}

void VisualRoot::Repaint() {
    if (window_ != nullptr) window_->Invalidate();
}

void VisualRoot::UpdateLayout(const SizeF& window_size) {
    UpdateLayout(window_size, {0, 0, window_size.width, window_size.height});
}

void VisualRoot::UpdateLayout(const SizeF& window_size, const RectF& root_area) {
    if (has_layout_ && SameSize(window_size, last_size_) && root_area == last_root_area_ && !measure_dirty_ &&
        !arrange_dirty_)
        return;
    Layout(window_size, root_area);
}

// Checks the complete chain before measuring anything, so a failure leaves every visual as it was.
// Measuring then goes from the bottom up, because a parent's size depends on the new sizes of its
// children.
bool VisualRoot::RemeasureUpTo(Visual* from, Visual* ancestor) {
    if (from == nullptr || ancestor == nullptr || !OnChain(from, ancestor)) return false;
    std::vector<Visual*> chain;
    for (Visual* v = from;; v = v->Parent()) {
        if (!v->HasBeenMeasured()) return false;  // no constraint to measure it with
        chain.push_back(v);
        if (v == ancestor) break;
    }
    for (Visual* v : chain) v->Measure(v->LastAvailableSize());
    return true;
}

void VisualRoot::Layout(const SizeF& size) { Layout(size, {0, 0, size.width, size.height}); }

void VisualRoot::Layout(const SizeF& size, const RectF& area) {
    const SizeF root_size{area.width, area.height};
    // Only the area's size matters for measuring. Moving it from {0, 0, 100, 80} to {40, 30, 100,
    // 80} leaves size_changed false and calls for an arrange alone.
    const bool size_changed = !has_layout_ || !SameSize(root_size, {last_root_area_.width, last_root_area_.height});
    const bool need_measure = size_changed || measure_dirty_;
    const bool need_arrange = need_measure || arrange_dirty_ || !(area == last_root_area_);
    const auto finish = [&] {
        last_size_ = size;
        last_root_area_ = area;
        has_layout_ = true;
        measure_dirty_ = false;
        arrange_dirty_ = false;
        measure_root_.reset();
        arrange_root_.reset();
    };
    // With no root the sizes are recorded and the flags cleared, but popups are not placed.
    if (!root_) {
        finish();
        return;
    }
    const std::shared_ptr<Visual> root = root_;
    bool measured = false;
    if (need_measure) {
        const std::shared_ptr<Visual> from = measure_root_.lock();
        bool done = false;
        // The short path needs an unchanged size, because it repeats each visual's last available
        // size. A dirty root inside a popup, or in a subtree that has left the tree, never reaches
        // the root and falls through to the full measure.
        if (!size_changed && from && from != root) {
            std::vector<Visual*> chain;
            Visual* v = from.get();
            for (; v != nullptr; v = v->Parent()) {
                chain.push_back(v);
                if (v == root.get()) break;
            }
            const bool reaches_root = v == root.get();
            if (reaches_root && std::all_of(chain.begin(), chain.end(), [](Visual* c) { return c->IsMeasureValid(); })) {
                for (Visual* c : chain) c->Measure(c->LastAvailableSize());
                done = true;
            }
        }
        if (!done) root->Measure(root_size);
        measured = true;
    }
    if (need_arrange) {
        const std::shared_ptr<Visual> from = arrange_root_.lock();
        // Arranging just the subtree repeats its last rect, which holds only if nothing was
        // measured and the area did not move. After a measure, siblings and parents may need new
        // places, so the root is arranged.
        if (!measured && from && from != root && from->IsArrangeValid() && area == last_root_area_) {
            from->Arrange(from->LastArrangeRect());
        } else {
            root->Arrange(area);
        }
    }
    // Flags are cleared before the popups are placed, so an invalidation raised during placement
    // survives until the next layout.
    finish();
    const std::vector<PopupEntry> popups = popups_;
    for (const PopupEntry& e : popups) e.popup->ArrangeInWindow(size);
}

void VisualRoot::RepositionPopups() {
    if (!has_layout_) return;
    const std::vector<PopupEntry> popups = popups_;
    for (const PopupEntry& e : popups) e.popup->ArrangeInWindow(last_size_);
    Repaint();
}

void VisualRoot::Render(WindowRenderer& renderer) {
    if (root_) {
        const std::shared_ptr<Visual> root = root_;
        root->Render(renderer);
    }
    const std::vector<PopupEntry> popups = popups_;
    for (const PopupEntry& e : popups) e.popup->Render(renderer);
    // Read after everything has drawn, so that frame requests from popups count as well as those
    // from the root.
    next_animation_frame_ = renderer.NextFrameDue();
}

Visual* VisualRoot::CommonAncestor(Visual* a, Visual* b) {
    if (a == nullptr) return b;
    if (b == nullptr || a == b) return a;
    for (Visual* p = a; p != nullptr; p = p->Parent()) {
        if (OnChain(b, p)) return p;
    }
    return a;
}

}  // namespace orvelui
