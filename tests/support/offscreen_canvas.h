#pragma once
// A renderer drawing one frame into an offscreen surface, cleared to transparent, for tests
// that check pixels.

#include <cstdint>
#include <cstdlib>

#include "ui/toolkit/window/window_renderer.h"

namespace testsupport {

class OffscreenCanvas {
public:
    OffscreenCanvas(std::uint32_t width, std::uint32_t height, float dpi = 96) : presenter({width, height}, dpi) {}

    // Binds (again) a target with alpha, starts a frame and clears it; false when no surface
    // could be made.
    bool Begin() {
        if (!renderer.BindWindow(&presenter)) return false;
        renderer.BeginFrame();
        if (!renderer.BeginDraw()) return false;
        renderer.Context()->Clear({0, 0, 0, 0});
        return true;
    }
    void End() { renderer.EndDraw(); }
    orvelui::DrawingContext& Context() { return *renderer.Context(); }
    // 0xAARRGGBB premultiplied.
    std::uint32_t Pixel(std::uint32_t x, std::uint32_t y) const { return renderer.TargetSurface()->PixelAt(x, y); }
    static int Alpha(std::uint32_t pixel) { return static_cast<int>(pixel >> 24); }
    static int Red(std::uint32_t pixel) { return static_cast<int>(pixel >> 16 & 0xFF); }
    static int Green(std::uint32_t pixel) { return static_cast<int>(pixel >> 8 & 0xFF); }
    static int Blue(std::uint32_t pixel) { return static_cast<int>(pixel & 0xFF); }
    // Every channel within `tolerance`.
    static bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 2) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > tolerance)
                return false;
        return true;
    }

    orvelui::OffscreenPresenter presenter;
    orvelui::WindowRenderer renderer;
};

}  // namespace testsupport
