#pragma once
// Easing curves, interpolation and a small animated value on the toolkit clock.

#include "ui/toolkit/media/geometry.h"

namespace orvelui {

// A CSS-style timing curve from (0, 0) to (1, 1) through (x1, y1) and (x2, y2).
struct CubicBezier {
    float x1 = 0;
    float y1 = 0;
    float x2 = 1;
    float y2 = 1;

    static CubicBezier Linear() { return {0, 0, 1, 1}; }
    // Eased progress for a progress clamped to 0..1.
    float Ease(float x) const;
};

namespace Animation {
// Ticks per second of the toolkit clock (clock.h).
double QpcFrequency();
float BezierComponent(float p1, float p2, float t);
float BezierSlope(float p1, float p2, float t);
inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }
RectF LerpRect(const RectF& a, const RectF& b, float t);
}  // namespace Animation

struct AnimatedFloat {
    float from = 0;
    float to = 0;
    double start = 0;
    double duration = 0;  // 0 or less: not animating
    CubicBezier easing = CubicBezier::Linear();

    void Reset(float value);
    // Also forgets the start and the easing.
    void ResetAll(float value);
    void Start(float from_value, float to_value, double duration_ms, CubicBezier curve, double start_ms);
    // Retargets from the value shown at `now_ms`; the same target again changes nothing.
    void AnimateTo(float target, double duration_ms, CubicBezier curve, double now_ms);
    float ValueAt(double now_ms) const;
    bool IsAnimating(double now_ms) const { return duration > 0 && duration > now_ms - start; }
};

}  // namespace orvelui
