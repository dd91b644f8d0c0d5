#pragma once
// The top of one window's visual tree: the root visual, the popup layer above it, and the
// lowest common ancestors of the subtrees that asked for a new measure or arrange since the last
// layout. Those are held weakly: a visual that left the tree and died is simply forgotten.
// Replacing the root or destroying this detaches the old tree from the window. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/toolkit/media/clock.h"
#include "ui/toolkit/visuals/visual.h"

namespace orvelui {

class VisualRoot {
public:
    struct PopupEntry {
        std::shared_ptr<Visual> popup;
        std::function<void()> on_dismiss;
    };

    VisualRoot() = default;
    ~VisualRoot();
    VisualRoot(const VisualRoot&) = delete;
    VisualRoot& operator=(const VisualRoot&) = delete;

    // Tree and window.
    void SetRootVisual(std::shared_ptr<Visual> root);
    void AttachWindow(WindowLink* window);
    const std::shared_ptr<Visual>& Root() const { return root_; }
    WindowLink* Window() const { return window_; }

    // Popup layer. Opening an empty or already open popup does nothing (its callback is dropped).
    void OpenPopup(std::shared_ptr<Visual> popup, std::function<void()> on_dismiss);
    void ClosePopup(Visual* popup, bool run_callback);
    void ClosePopups(bool run_callbacks);
    // Closes every popup unless the press (DIPs) lies inside one or on a visual that keeps them
    // open; true when it closed them.
    bool LightDismiss(const PointF& point, Visual* pressed);
    bool IsPopupOpen(const Visual* popup) const;
    const std::vector<PopupEntry>& Popups() const { return popups_; }

    // Hit testing and input, popups first (the last opened on top).
    Visual* HitTest(const PointF& point);
    Visual* HitTestFocusable(const PointF& point);
    bool DispatchMouseWheel(PixelPoint point, std::int16_t delta, std::uint16_t keys);
    bool DispatchTimer(std::uintptr_t timer_id);

    // Invalidation, each ending with a repaint.
    void InvalidateMeasure(Visual* origin);
    void InvalidateArrange(Visual* origin);
    void InvalidateArrangeAll();
    void InvalidateAll();
    void Repaint();

    // Layout and drawing: the root fills the window, or `root_area` of it (DIPs), and the
    // popups place themselves in the whole window.
    void UpdateLayout(const SizeF& window_size);
    void UpdateLayout(const SizeF& window_size, const RectF& root_area);
    void Layout(const SizeF& window_size);
    void Layout(const SizeF& window_size, const RectF& root_area);
    void RepositionPopups();
    // Re-measures from `from` up to `ancestor`, each with its last available size; false with
    // nothing measured when the chain is broken or holds a visual never measured.
    bool RemeasureUpTo(Visual* from, Visual* ancestor);
    void Render(WindowRenderer& renderer);
    std::optional<SteadyNs> NextAnimationFrame() const { return next_animation_frame_; }

    // The first visual on a's parent chain (a first) that is also on b's; a when none.
    static Visual* CommonAncestor(Visual* a, Visual* b);

    // Layout state, for hosts and tests.
    Visual* MeasureRoot() const { return measure_root_.lock().get(); }
    Visual* ArrangeRoot() const { return arrange_root_.lock().get(); }
    bool IsMeasureDirty() const { return measure_dirty_; }
    bool IsArrangeDirty() const { return arrange_dirty_; }
    bool HasLayout() const { return has_layout_; }
    SizeF LastSize() const { return last_size_; }
    RectF LastRootArea() const { return last_root_area_; }

private:
    static std::weak_ptr<Visual> Weak(Visual* v) { return v ? v->weak_from_this() : std::weak_ptr<Visual>(); }
    // The merge of the current dirty root with `v`; `v` when there is none.
    static std::weak_ptr<Visual> Merge(const std::weak_ptr<Visual>& current, Visual* v);
    void RunDismissed(std::vector<PopupEntry> taken, bool run_callbacks);

    std::shared_ptr<Visual> root_;
    std::vector<PopupEntry> popups_;
    WindowLink* window_ = nullptr;
    std::weak_ptr<Visual> measure_root_;
    std::weak_ptr<Visual> arrange_root_;
    SizeF last_size_;
    RectF last_root_area_;
    bool has_layout_ = false;
    bool measure_dirty_ = false;
    bool arrange_dirty_ = false;
    std::optional<SteadyNs> next_animation_frame_;
};

}  // namespace orvelui
