/*
 * Checks the shadow code on offscreen canvases, from the template's arithmetic to the pixels it
 * leaves. The geometry cases need no canvas; the others begin one, draw through a ShadowCache or
 * the direct functions, and look at return values, build counts or pixels. Pixels are read only
 * after End. The direct drawing serves as the reference for the cached one, so a change to the
 * slicing shows up as a difference between two canvases.
 */
#include "ui/toolkit/window/shadow.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/offscreen_canvas.h"

namespace orvelui {
namespace {

using testsupport::OffscreenCanvas;

TEST(Shadow, TemplateGeometryFollowsTheWidestLayer) {
    struct Case {
        const char* name;
        std::vector<ShadowLayer> layers;
        float radius, size_scale;
        float margin, reach, side;
    };
    // Both calls give a span over the same constant array, so begin and end belong together.
    const std::vector<ShadowLayer> built_in(BuiltInShadowLayers().begin(), BuiltInShadowLayers().end());
    // Reach is the radius, at least 0, plus the margin, and side is twice the reach plus 8: 8 + 40
    // = 48 and 2 × 48 + 8 = 104. In the last case the sideways -7 outweighs the 2 down: 7 + 0 + 4
    // = 11.
    const Case cases[] = {
        // max(3 + 37, 4 + 22, 3 + 12.4) = 40
        {"built-in", built_in, 8, 1, 40, 48, 104},
        {"negative radius", built_in, -5, 1, 40, 40, 88},
        // scale 0 is drawn at 0.15: max(0.45 + 8.95, 0.6 + 6.7, ...) = 9.4
        {"scale 0", built_in, 0, 0, 10, 10, 28},
        {"scale 0.15", built_in, 0, 0.15f, 10, 10, 28},
        {"offset to the side", {{0, 1, -7, 2}}, 0, 1, 11, 11, 30},
    };
    for (const Case& c : cases) {
        const ShadowTemplateGeometry g = MeasureShadowTemplate(c.layers, c.radius, c.size_scale);
        EXPECT_FLOAT_EQ(g.margin, c.margin) << c.name;
        EXPECT_FLOAT_EQ(g.corner_reach, c.reach) << c.name;
        EXPECT_FLOAT_EQ(g.side, c.side) << c.name;
    }
}

TEST(Shadow, TemplateIsNeverWiderThanTheRectOrItsSide) {
    OffscreenCanvas canvas(400, 300);
    ASSERT_TRUE(canvas.Begin());
    struct Case {
        RectF rect;
        SizeF template_size;
    };
    // Each axis is capped on its own at 104, the side for radius 8. The last rect meets it exactly
    // in width and passes it by 1 in height, so only its height is stretched.
    const Case cases[] = {
        {{50, 50, 60, 40}, {60, 40}},
        {{50, 50, 300, 200}, {104, 104}},
        {{50, 50, 104, 105}, {104, 104}},
    };
    for (const Case& c : cases) {
        // A new cache per case, so the size read below comes from this rect's own build.
        ShadowCache cache;
        ASSERT_TRUE(cache.Draw(&canvas.Context(), c.rect, 8, BuiltInShadowLayers(), 1, 1));
        EXPECT_FLOAT_EQ(cache.TemplateSize().width, c.template_size.width) << c.rect.width;
        EXPECT_FLOAT_EQ(cache.TemplateSize().height, c.template_size.height) << c.rect.height;
    }
}

TEST(Shadow, NothingToDrawReportsFalse) {
    OffscreenCanvas canvas(100, 100);
    ASSERT_TRUE(canvas.Begin());
    ShadowCache cache;
    EXPECT_FALSE(cache.Draw(nullptr, {10, 10, 50, 50}, 4, BuiltInShadowLayers(), 1, 1));
    EXPECT_FALSE(cache.Draw(&canvas.Context(), {10, 10, 0, 50}, 4, BuiltInShadowLayers(), 1, 1));
    EXPECT_FALSE(cache.Draw(&canvas.Context(), {10, 10, 50, 50}, 4, {}, 1, 1));
    // The refused calls return before anything is built.
    EXPECT_TRUE(cache.Empty());
    EXPECT_FALSE(DrawShadowLayers(&canvas.Context(), {10, 10, 50, 50}, 4, {}, 1, 1));
    EXPECT_FALSE(DrawShadowLayers(nullptr, {10, 10, 50, 50}, 4, BuiltInShadowLayers(), 1, 1));
    // Padded by 3 × 0 + 4 on each side, a rect of width -7 is 1 wide: too small.
    EXPECT_FALSE(DrawShadowLayer(canvas.Context(), {10, 10, -7, 10}, 0, {0, 1, 0, 0}));
    // Here the padded width is -5 + 8 = 3, enough to draw. DrawShadowLayer has no check for an
    // empty rect, unlike DrawShadowLayers and the cache.
    EXPECT_TRUE(DrawShadowLayer(canvas.Context(), {10, 10, -5, 10}, 0, {0, 1, 0, 0}));
    canvas.End();
}

// Layers of opacity 0 are drawn, invisibly: the owner does not fall back to the outline rings.
TEST(Shadow, TransparentLayersAreDrawnInvisibly) {
    OffscreenCanvas canvas(100, 100);
    ASSERT_TRUE(canvas.Begin());
    const ShadowLayer clear[] = {{6, 0, 0, 4}, {2, 0, 0, 2}};
    EXPECT_TRUE(DrawShadowLayer(canvas.Context(), {20, 20, 50, 50}, 4, clear[0]));
    EXPECT_TRUE(DrawShadowLayers(&canvas.Context(), {20, 20, 50, 50}, 4, clear, 1, 1));
    // The layers themselves are visible here; the opacity scale of 0 makes them clear.
    EXPECT_TRUE(DrawShadowLayers(&canvas.Context(), {20, 20, 50, 50}, 4, BuiltInShadowLayers(), 1, 0));
    ShadowCache cache;
    EXPECT_TRUE(cache.Draw(&canvas.Context(), {20, 20, 50, 50}, 4, clear, 1, 1));
    canvas.End();
    for (std::uint32_t y = 0; y < 100; y += 3)
        for (std::uint32_t x = 0; x < 100; x += 3) ASSERT_EQ(canvas.Pixel(x, y), 0u) << x << "," << y;
}

TEST(Shadow, TemplateIsKeptUntilItsKeyChanges) {
    OffscreenCanvas canvas(400, 300);
    ASSERT_TRUE(canvas.Begin());
    ShadowCache cache;
    // Returns the running build count, so an unchanged number means the template was reused. The
    // context is fetched anew for each call because releasing the device resources destroys it.
    auto draw = [&](RectF rect, float opacity_scale) {
        EXPECT_TRUE(cache.Draw(canvas.renderer.Context(), rect, 8, BuiltInShadowLayers(), 1, opacity_scale));
        return cache.BuildCount();
    };
    // Both sides exceed 104, so the key holds 104 × 104, and the next two rects match it.
    EXPECT_EQ(draw({50, 50, 200, 120}, 1), 1u);
    EXPECT_EQ(draw({80, 20, 200, 120}, 1), 1u) << "moved";
    EXPECT_EQ(draw({80, 20, 260, 180}, 1), 1u) << "grown past the template side";
    EXPECT_EQ(draw({80, 20, 260, 180}, 0.5f), 2u) << "opacity scale";
    canvas.renderer.SetDpiOverride(144);
    EXPECT_EQ(draw({80, 20, 260, 180}, 0.5f), 3u) << "DPI";
    // 90 is below 104, so the key's width becomes 90 while its height stays 104.
    EXPECT_EQ(draw({80, 20, 90, 180}, 0.5f), 4u) << "narrower than the template side";
    // The release raises the generation stored in the key, which alone forces the next build;
    // Begin is needed to get a context again.
    canvas.renderer.ReleaseDeviceResources();
    ASSERT_TRUE(canvas.Begin());
    EXPECT_EQ(draw({80, 20, 90, 180}, 0.5f), 5u) << "new device";
    canvas.End();
}

// The template's slices must rebuild what drawing every layer directly gives, for rects
// narrower and wider than the template.
TEST(Shadow, CachedShadowMatchesTheDirectOne) {
    // With a template side of 104, the first rect is stretched in width only and the second is
    // copied whole on both axes.
    const RectF rects[] = {{60, 50, 300, 90}, {60, 50, 70, 40}};
    for (const RectF& rect : rects) {
        OffscreenCanvas cached(420, 240), direct(420, 240);
        ASSERT_TRUE(cached.Begin());
        ASSERT_TRUE(direct.Begin());
        ShadowCache cache;
        ASSERT_TRUE(cache.Draw(&cached.Context(), rect, 8, BuiltInShadowLayers(), 1, 1));
        ASSERT_TRUE(DrawShadowLayers(&direct.Context(), rect, 8, BuiltInShadowLayers(), 1, 1));
        cached.End();
        direct.End();
        const float cx = rect.x + rect.width / 2, bottom = rect.y + rect.height;
        const PointF samples[] = {{cx, bottom + 4},           {cx, bottom + 20},         {rect.x - 6, rect.y + 10},
                                  {rect.x + 3, bottom + 3},   {rect.x + rect.width + 5, bottom + 8},
                                  {cx, rect.y - 5},           {rect.x - 30, bottom + 30}};
        for (const PointF& p : samples) {
            const auto x = static_cast<std::uint32_t>(p.x), y = static_cast<std::uint32_t>(p.y);
            EXPECT_TRUE(OffscreenCanvas::Near(cached.Pixel(x, y), direct.Pixel(x, y), 3))
                << rect.width << " at " << x << "," << y << ": " << std::hex << cached.Pixel(x, y) << " vs "
                << direct.Pixel(x, y);
        }
        // Black, darker below the rect than above it, and gone far away.
        const std::uint32_t below = cached.Pixel(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(bottom + 4));
        const std::uint32_t above = cached.Pixel(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(rect.y - 4));
        EXPECT_GT(OffscreenCanvas::Alpha(below), 60);
        EXPECT_EQ(OffscreenCanvas::Red(below), 0);
        EXPECT_GT(OffscreenCanvas::Alpha(below), OffscreenCanvas::Alpha(above));
        // The shadow's margin is 40, so nothing is painted left of x = 20 or above y = 10.
        EXPECT_EQ(cached.Pixel(2, 2), 0u);
    }
}

TEST(Shadow, FallbackRingsDarkenBelowTheRect) {
    OffscreenCanvas canvas(200, 200);
    ASSERT_TRUE(canvas.Begin());
    DrawFallbackShadow(&canvas.Context(), {50, 50, 100, 60}, 8, 1, 1);
    canvas.End();
    // Both samples lie 5 from the rect, but the rings also drop. Ring i reaches 1.55 × i below and
    // 0.75 × i above, so full cover starts at ring 4 below and only at ring 7 above.
    EXPECT_GT(OffscreenCanvas::Alpha(canvas.Pixel(100, 115)), OffscreenCanvas::Alpha(canvas.Pixel(100, 45)));
    EXPECT_GT(OffscreenCanvas::Alpha(canvas.Pixel(100, 115)), 0);
    EXPECT_EQ(canvas.Pixel(2, 2), 0u);
}

}  // namespace
}  // namespace orvelui
