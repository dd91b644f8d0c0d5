#pragma once
// What a visual tree asks of the window it is attached to. The toolkit window implements it;
// tests use a recording double.

#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/window/presenter.h"

namespace orvelui {

class Visual;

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
};

}  // namespace orvelui
