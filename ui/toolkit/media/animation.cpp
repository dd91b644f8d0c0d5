/*
 * Evaluates cubic timing curves and runs a float between two values along them. Ease solves the
 * curve's x polynomial for its parameter and then reads y there. AnimatedFloat stores only the
 * endpoints, start, duration and curve; ValueAt computes the value from the time passed in, so
 * nothing has to tick between calls.
 */
#include "ui/toolkit/media/animation.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/media/clock.h"

namespace orvelui {

namespace Animation {

double QpcFrequency() { return 1e9; }

float BezierComponent(float p1, float p2, float t) {
    // The end points are fixed at 0 and 1, so the first Bernstein term drops out and the last is t
    // cubed.
    const float u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

float BezierSlope(float p1, float p2, float t) {
    const float u = 1 - t;
    return 6 * u * t * (p2 - p1) + 3 * u * u * p1 + 3 * t * t * (1 - p2);
}

RectF LerpRect(const RectF& a, const RectF& b, float t) {
    return {Lerp(a.x, b.x, t), Lerp(a.y, b.y, t), Lerp(a.width, b.width, t), Lerp(a.height, b.height, t)};
}

}  // namespace Animation

float CubicBezier::Ease(float x) const {
    x = std::clamp(x, 0.0f, 1.0f);
    // With both control points on the diagonal, x and y are the same polynomial, so the answer is
    // x itself.
    if (x1 == y1 && x2 == y2) return x;
    float t = x;
    for (int i = 0; i < 8; ++i) {
        const float e = Animation::BezierComponent(x1, x2, t) - x;
        if (std::fabs(e) < 1e-5f) return Animation::BezierComponent(y1, y2, t);
        const float slope = Animation::BezierSlope(x1, x2, t);
        // Dividing by a nearly flat slope would throw t far out of range, so bisection takes over.
        if (std::fabs(slope) < 1e-6f) break;
        t -= e / slope;
    }
    // Newton's method failed to settle: bisection from the start.
    t = x;
    float lo = 0, hi = 1;
    for (int i = 0; i < 24; ++i) {
        const float xt = Animation::BezierComponent(x1, x2, t);
        if (std::fabs(xt - x) < 1e-5f) break;
        // Narrowing this way relies on x growing with t, which holds for x1 and x2 within 0 to 1.
        if (x > xt)
            lo = t;
        else
            hi = t;
        t = (lo + hi) * 0.5f;
    }
    return Animation::BezierComponent(y1, y2, t);
}

void AnimatedFloat::Reset(float value) {
    from = to = value;
    duration = 0;
}

void AnimatedFloat::ResetAll(float value) {
    Reset(value);
    start = 0;
    easing = CubicBezier::Linear();
}

void AnimatedFloat::Start(float from_value, float to_value, double duration_ms, CubicBezier curve,
                          double start_ms) {
    if (duration_ms <= 0 || from_value == to_value) {
        from = to = to_value;
        duration = 0;
        return;
    }
    from = from_value;
    to = to_value;
    duration = duration_ms;
    easing = curve;
    start = start_ms;
}

void AnimatedFloat::AnimateTo(float target, double duration_ms, CubicBezier curve, double now_ms) {
    // Compares with the target, not the shown value, so repeated calls during a run do not restart
    // it.
    if (target == to) return;
    // Read before any field changes, since it depends on the run being replaced.
    const float shown = ValueAt(now_ms);
    if (duration_ms <= 0 || shown == target) {
        from = target;
        duration = 0;
    } else {
        from = shown;
        easing = curve;
        start = now_ms;
        duration = duration_ms;
    }
    to = target;
}

float AnimatedFloat::ValueAt(double now_ms) const {
    if (duration <= 0) return to;
    const double e = now_ms - start;
    if (e >= duration) return to;
    if (e <= 0) return from;
    return from + easing.Ease(static_cast<float>(e / duration)) * (to - from);
}

}  // namespace orvelui
