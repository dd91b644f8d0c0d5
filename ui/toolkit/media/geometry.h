#pragma once
// The toolkit's value types. Lengths are DIPs (1/96 inch) in 32-bit floats; colours are four
// floats 0..1 with straight alpha.

#include <cstdint>

namespace orvelui {

struct PointF {
    float x = 0;
    float y = 0;
};

struct SizeF {
    float width = 0;
    float height = 0;
};

struct RectF {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    // Edges included on all four sides.
    bool Contains(PointF p) const {
        return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height;
    }
    bool operator==(const RectF&) const = default;
};

struct Thickness {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

// The length, or 0 for a negative length or NaN.
inline float NonNegative(float v) { return v > 0 ? v : 0; }

// The room left inside after taking the thickness off each side, never negative.
inline SizeF Deflate(SizeF size, const Thickness& t) {
    return {NonNegative(size.width - t.left - t.right), NonNegative(size.height - t.top - t.bottom)};
}
inline RectF Deflate(const RectF& r, const Thickness& t) {
    return {r.x + t.left, r.y + t.top, NonNegative(r.width - t.left - t.right), NonNegative(r.height - t.top - t.bottom)};
}

// Placement of a visual in its slot along one axis.
enum class Alignment : std::int32_t { Stretch = 0, Start = 1, Center = 2, End = 3 };

struct ColorF {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    bool Visible() const { return a > 0.001f; }
};

// Inside the rectangle with its corners rounded by `radius` (clamped to half the shorter side).
bool RoundedRectContains(const RectF& rect, float radius, PointF p);

}  // namespace orvelui
