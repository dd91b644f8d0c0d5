#pragma once
// What a visual tree asks of the window it is attached to. The toolkit window implements it;
// tests use a recording double.

#include <cstdint>

#include "ui/toolkit/media/animation.h"
#include "ui/toolkit/media/clock.h"
#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/window/presenter.h"

namespace orvelui {

class Visual;
class VisualRoot;

class WindowLink {
public:
    virtual ~WindowLink() = default;
    // `origin` is the visual the request started on.
    virtual void InvalidateMeasure(Visual* origin) = 0;
    virtual void InvalidateArrange(Visual* origin) = 0;
    // Repaints a part of the client area, in DIPs.
    virtual void InvalidateRectDips(const RectF& rect) = 0;
    // Repaints the whole client area.
    virtual void Invalidate() = 0;
    virtual PointF PixelsToDips(PixelPoint point) const = 0;

    // Another frame right after the current one (scrolling, hover and popup animations).
    virtual void RequestAnimationFrame() { Invalidate(); }
    // Milliseconds now on the window's clock.
    virtual double NowMs() const { return SteadyClock().NowMs(); }
    // Milliseconds on the window's clock of the frame being painted (now outside a paint).
    virtual double FrameTime() const { return NowMs(); }
    // Moves the keyboard focus inside the tree (null: none).
    virtual void SetFocusedVisual(Visual* /*visual*/) {}
    // Re-runs hover tracking where the pointer is, after content moved under it.
    virtual void UpdateHoverFromCursor() {}
    // Lines one wheel notch scrolls; 0xFFFFFFFF scrolls a page.
    virtual std::uint32_t WheelScrollLines() const { return 3; }
    // The tree's top with its popup layer; null when the window has none.
    virtual VisualRoot* Root() const { return nullptr; }
    // The window's DPI (96 when unknown).
    virtual float Dpi() const { return 96; }
};

}  // namespace orvelui
