#pragma once
// Small visuals and a recording window for tests of the visual tree.

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/toolkit/media/animation.h"
#include "ui/toolkit/media/clock.h"
#include "ui/toolkit/visuals/visual.h"

namespace testsupport {

// A leaf of a fixed content size that counts what the tree asks of it.
class ProbeVisual : public orvelui::Visual {
public:
    explicit ProbeVisual(orvelui::SizeF content = {}) : content(content) {}

    // Returns `content` even when `available` is smaller, so any clamping has to come from the
    // caller. Only the latest offer is kept.
    orvelui::SizeF MeasureOverride(orvelui::SizeF available) override {
        ++measures;
        last_offered = available;
        return content;
    }
    // Takes the rectangle unchanged into the inherited `bounds_`, so the probe's bounds are
    // exactly what its parent gave it.
    void ArrangeOverride(const orvelui::RectF& rect) override {
        ++arranges;
        bounds_ = rect;
    }
    void Render(orvelui::WindowRenderer&) override { ++renders; }
    bool IsFocusable() const override { return focusable; }
    bool KeepsPopupsOpen() const override { return keeps_popups_open; }
    bool OnMouseWheel(orvelui::PixelPoint, std::int32_t, std::uint32_t) override {
        ++wheels;
        return handles_wheel;
    }
    void ArrangeInWindow(orvelui::SizeF) override { ++placements; }
    void OnFocusChanged(bool focused) override { focus_changes.push_back(focused); }
    bool OnPointerPressed(orvelui::PixelPoint, std::uint32_t) override {
        ++presses;
        return handles_press;
    }
    bool OnPointerReleased(orvelui::PixelPoint point, std::uint32_t keys) override {
        ++releases;
        last_point = point;
        last_keys = keys;
        return true;
    }
    // Shares `last_point` with OnPointerReleased, so the field holds whichever came last; a press
    // leaves it alone.
    bool OnPointerMoved(orvelui::PixelPoint point, std::uint32_t) override {
        ++moves;
        last_point = point;
        return handles_move;
    }
    void OnPointerEntered() override { ++enters; }
    void OnPointerExited() override { ++exits; }
    bool OnRightClick(orvelui::PixelPoint, std::uint32_t) override {
        ++right_clicks;
        return true;
    }
    // The key is recorded before the answer is given, so keys the probe declines show up in the
    // list too.
    bool OnKeyDown(std::uint32_t key, std::intptr_t) override {
        keys_down.push_back(key);
        return handles_keys;
    }
    orvelui::CursorShape GetCursor() const override { return cursor; }

    orvelui::SizeF content;
    orvelui::SizeF last_offered;
    bool focusable = false;
    bool keeps_popups_open = false;
    bool handles_wheel = false;
    bool handles_press = true;
    bool handles_move = false;
    bool handles_keys = false;
    orvelui::CursorShape cursor = orvelui::CursorShape::Arrow;
    int measures = 0;
    int arranges = 0;
    int renders = 0;
    int wheels = 0;
    int placements = 0;
    int presses = 0;
    int releases = 0;
    int moves = 0;
    int enters = 0;
    int exits = 0;
    int right_clicks = 0;
    orvelui::PixelPoint last_point;
    // Starts with all bits set, so a release with no keys held (0) can be told from no release at
    // all.
    std::uint32_t last_keys = 0xFFFFFFFF;
    std::vector<bool> focus_changes;
    std::vector<std::uint32_t> keys_down;
};

inline std::shared_ptr<ProbeVisual> Probe(float width, float height) {
    return std::make_shared<ProbeVisual>(orvelui::SizeF{width, height});
}

// Records the requests a tree makes of its window; pixels are DIPs scaled by dpi / 96.
class RecordingWindow : public orvelui::WindowLink {
public:
    explicit RecordingWindow(float dpi = 96) : dpi(dpi) {}

    // Keeps the bare pointer, repeats included and in order of arrival. The window owns none of
    // these visuals, so an entry may outlive its visual and is then good for comparing only.
    void InvalidateMeasure(orvelui::Visual* origin) override { measure_requests.push_back(origin); }
    void InvalidateArrange(orvelui::Visual* origin) override { arrange_requests.push_back(origin); }
    void InvalidateRectDips(const orvelui::RectF& rect) override { rects.push_back(rect); }
    void Invalidate() override { ++repaints; }
    // At 144 dpi, pixel 300 becomes 300 * 96 / 144 = 200 DIPs. The cast comes first so that
    // fractions survive: pixel 100 gives about 66.67. `dpi` must not be 0.
    orvelui::PointF PixelsToDips(orvelui::PixelPoint p) const override {
        return {static_cast<float>(p.x) * 96 / dpi, static_cast<float>(p.y) * 96 / dpi};
    }
    // Only counts: no frame follows, so a test has to advance animations itself.
    void RequestAnimationFrame() override { ++frame_requests; }
    double NowMs() const override { return clock->NowMs(); }
    // Stores the visual without calling its OnFocusChanged.
    void SetFocusedVisual(orvelui::Visual* visual) override { focused = visual; }
    void UpdateHoverFromCursor() override { ++hover_updates; }
    std::uint32_t WheelScrollLines() const override { return wheel_lines; }
    orvelui::VisualRoot* Root() const override { return root; }
    float Dpi() const override { return dpi; }

    float dpi;
    // Not owned and read at each NowMs(), so a replacement must outlive its use here and never be
    // null.
    const orvelui::Clock* clock = &orvelui::SteadyClock();  // tests that step time point it elsewhere
    orvelui::VisualRoot* root = nullptr;
    std::uint32_t wheel_lines = 3;
    orvelui::Visual* focused = nullptr;
    int frame_requests = 0;
    int hover_updates = 0;
    std::vector<orvelui::Visual*> measure_requests;
    std::vector<orvelui::Visual*> arrange_requests;
    std::vector<orvelui::RectF> rects;
    int repaints = 0;
};

}  // namespace testsupport
