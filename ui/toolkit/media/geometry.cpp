/*
 * Accepts points in the straight bands between the corners at once, and measures the rest against
 * the nearest corner's circle.
 */
#include "ui/toolkit/media/geometry.h"

#include <algorithm>

namespace orvelui {

bool RoundedRectContains(const RectF& rect, float radius, PointF p) {
    if (!rect.Contains(p)) return false;
    // Limited so that corners cannot overlap: radius 20 on 100 by 30 becomes 15.
    const float r = std::min(radius, std::min(rect.width, rect.height) / 2);
    if (r <= 0) return true;
    if (p.x >= rect.x + r && p.x <= rect.x + rect.width - r) return true;
    const float cx = p.x < rect.x + r ? rect.x + r : rect.x + rect.width - r;
    if (p.y >= rect.y + r && p.y <= rect.y + rect.height - r) return true;
    const float cy = p.y < rect.y + r ? rect.y + r : rect.y + rect.height - r;
    return r * r >= (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy);
}

}  // namespace orvelui
