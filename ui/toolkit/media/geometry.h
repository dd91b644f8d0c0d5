#pragma once
// The toolkit's value types. Lengths are DIPs (1/96 inch) in 32-bit floats; colours are four
// floats 0..1 with straight alpha.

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
};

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
