/*
 * Checks layout and setters against a recording window that counts repaint and measure requests,
 * and checks painting by reading pixels back from an offscreen canvas. The painting tests draw
 * between the canvas's Begin and End and read pixels only after End. Pixels are compared as
 * 0xAARRGGBB with colour multiplied by alpha, so an untouched pixel reads 0. The expected sizes
 * follow from the paddings, strokes and slices written in each test.
 */
#include "ui/toolkit/visuals/card.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/image_files.h"
#include "tests/support/offscreen_canvas.h"
#include "tests/support/test_support.h"
#include "tests/support/visual_fixture.h"

namespace orvelui {
namespace {

using testsupport::OffscreenCanvas;
namespace images = testsupport::images;

constexpr CardStyle kPlain{{1, 1, 1, 1}, {0, 0, 0, 0}, 0, 8, 8};

// Adds whole-window repaints to invalidated rects, so the tests hold whichever of the two a card
// asks for.
int Repaints(const testsupport::RecordingWindow& w) { return w.repaints + static_cast<int>(w.rects.size()); }

TEST(Card, ScaleSettersClampAndRepaintOnlyOnChange) {
    struct Case {
        const char* name;
        std::function<void(Card&)> set;
        std::function<float(const Card&)> get;
        float expected;
        bool repaints;
    };
    // Both scales start at 1, so "size 1 again" and "opacity 2", which clamps to 1, leave the
    // stored value as it was and must not repaint. Size 0 is raised to 0.15 and opacity -1 to 0;
    // both are real changes.
    const Case cases[] = {
        {"size 0", [](Card& c) { c.SetShadowSizeScale(0); }, [](const Card& c) { return c.ShadowSizeScale(); }, 0.15f, true},
        {"size 2", [](Card& c) { c.SetShadowSizeScale(2); }, [](const Card& c) { return c.ShadowSizeScale(); }, 2, true},
        {"size 1 again", [](Card& c) { c.SetShadowSizeScale(1); }, [](const Card& c) { return c.ShadowSizeScale(); }, 1, false},
        {"opacity 2", [](Card& c) { c.SetShadowOpacityScale(2); }, [](const Card& c) { return c.ShadowOpacityScale(); }, 1, false},
        {"opacity -1", [](Card& c) { c.SetShadowOpacityScale(-1); }, [](const Card& c) { return c.ShadowOpacityScale(); }, 0, true},
    };
    for (const Case& c : cases) {
        testsupport::RecordingWindow window;
        // A new card for each case keeps the starting scales at 1; with a shared card the expected
        // repaints would depend on the order of the cases.
        auto card = std::make_shared<Card>(kPlain, 4);
        card->AttachWindow(&window);
        c.set(*card);
        EXPECT_FLOAT_EQ(c.get(*card), c.expected) << c.name;
        EXPECT_EQ(Repaints(window) > 0, c.repaints) << c.name;
        // The shadow takes no part in layout, so changing its scale must not ask for a new
        // measure.
        EXPECT_TRUE(window.measure_requests.empty()) << c.name;
    }
}

TEST(Card, ImageAndLayerSettersRepaintOnlyOnChange) {
    testsupport::RecordingWindow window;
    auto card = std::make_shared<Card>(kPlain, 4);
    card->AttachWindow(&window);
    // Tells whether one step raised the repaint count. All steps act on the same card, so each
    // expectation depends on the state left by the steps before it, and their order matters.
    auto repainted = [&](const std::function<void()>& step) {
        const int before = Repaints(window);
        step();
        return Repaints(window) > before;
    };
    // The card starts with an empty layer list, so setting an empty one changes nothing.
    EXPECT_FALSE(repainted([&] { card->SetShadowLayers({}); }));
    EXPECT_TRUE(repainted([&] { card->SetShadowLayers({{4, 0.5f, 0, 2}}); }));
    EXPECT_FALSE(repainted([&] { card->SetShadowLayers({{4, 0.5f, 0, 2}}); }));
    // Only the last number differs from the layer already set, and that alone has to count as a
    // change.
    EXPECT_TRUE(repainted([&] { card->SetShadowLayers({{4, 0.5f, 0, 3}}); }));

    EXPECT_TRUE(repainted([&] { card->SetBackgroundImage("a.png", ImageStretch::Fill, 1); }));
    EXPECT_FALSE(repainted([&] { card->SetBackgroundImage("a.png", ImageStretch::Fill, 7); })) << "opacity clamped to 1";
    // The negative left slice is stored as 0. Setting the same grid again must then compare the
    // clamped values: -3 held against the stored 0 would repaint on each call.
    const NineGrid grid{-3, 4, 4, 4, 10, 10, 10, 10, true};
    EXPECT_TRUE(repainted([&] { card->SetBorderImage("a.png", grid, 1); }));
    EXPECT_TRUE(card->UsesNineGrid());
    EXPECT_FLOAT_EQ(card->Grid().slice_left, 0);
    EXPECT_FALSE(repainted([&] { card->SetBorderImage("a.png", grid, 1); }));
    // The same picture, stretch and opacity still end the nine-grid.
    EXPECT_TRUE(repainted([&] { card->SetBackgroundImage("a.png", ImageStretch::Fill, 1); }));
    EXPECT_FALSE(card->UsesNineGrid());

    EXPECT_FALSE(repainted([&] { card->SetShadowEnabled(true); }));
    EXPECT_TRUE(repainted([&] { card->SetShadowOutsideOnly(true); }));
    EXPECT_TRUE(window.measure_requests.empty());
    // The card was built with a padding of 4, so the uniform overload brings no change. Raising
    // just the top side to 5 does, and since padding is part of the desired size it asks for one
    // measure.
    card->SetContentPadding(4);
    EXPECT_TRUE(window.measure_requests.empty()) << "equal padding";
    card->SetContentPadding(Thickness{4, 5, 4, 4});
    EXPECT_EQ(window.measure_requests.size(), 1u);
}

TEST(Card, ChildrenShareThePaddedArea) {
    auto card = std::make_shared<Card>(kPlain, 0);
    card->SetContentPadding(Thickness{10, 5, 20, 15});
    auto a = testsupport::Probe(40, 10), b = testsupport::Probe(25, 30);
    card->AddChild(a);
    card->AddChild(b);
    card->SetVerticalAlignment(Alignment::Stretch);
    // The children overlap instead of stacking, so the largest child decides each axis: 40 + 10 +
    // 20 = 70 wide and 30 + 5 + 15 = 50 high. Each axis may come from a different child. The width
    // offered to a child is 100 - 30 = 70.
    const SizeF desired = card->Measure({100, 1000});
    EXPECT_FLOAT_EQ(desired.width, 70);
    EXPECT_FLOAT_EQ(desired.height, 50);
    EXPECT_FLOAT_EQ(a->last_offered.width, 70);
    // The card is narrower than its horizontal padding: 25 - 30 would be -5, and the children must
    // get 0 instead. Their height is 100 - 20 = 80, which needs the card to fill the arranged
    // height and not keep its desired 50.
    card->Arrange({100, 100, 25, 100});
    for (const auto& child : {a, b}) {
        EXPECT_FLOAT_EQ(child->LastArrangeRect().x, 110);
        EXPECT_FLOAT_EQ(child->LastArrangeRect().y, 105);
        EXPECT_FLOAT_EQ(child->LastArrangeRect().width, 0);
        EXPECT_FLOAT_EQ(child->LastArrangeRect().height, 80);
    }
}

TEST(Border, ChildSitsInsideTheStrokeAndPadding) {
    auto child = testsupport::Probe(30, 10);
    auto border = std::make_shared<Border>(CardStyle{{1, 1, 1, 1}, {0, 0, 0, 1}, 2, 4, 4}, child);
    border->SetUniformPadding(3);
    // Stroke 2 and padding 3 take 5 from each side. The child's 30 × 10 grows to 40 × 20, the
    // offer shrinks from 100 to 90, and the arranged rect at (10, 10) puts the child at (15, 15)
    // with 50 - 10 = 40 by 20 - 10 = 10.
    const SizeF desired = border->Measure({100, 100});
    EXPECT_FLOAT_EQ(desired.width, 40);
    EXPECT_FLOAT_EQ(desired.height, 20);
    EXPECT_FLOAT_EQ(child->last_offered.width, 90);
    border->Arrange({10, 10, 50, 20});
    EXPECT_FLOAT_EQ(child->Bounds().x, 15);
    EXPECT_FLOAT_EQ(child->Bounds().y, 15);
    EXPECT_FLOAT_EQ(child->Bounds().width, 40);
    EXPECT_FLOAT_EQ(child->Bounds().height, 10);
}

// A 3 × 3 picture: red left column, green middle, blue right.
std::filesystem::path ColumnsPicture(const testsupport::TempDir& dir) {
    const auto path = dir / "columns.png";
    // With slices of 1 each column of cells takes its pixels from one colour, so a sampled colour
    // tells which source column was drawn there.
    testsupport::write_file(path, images::png_file(3, 3, [](std::uint32_t x, std::uint32_t) {
                                return x == 0 ? images::Rgba{255, 0, 0} : x == 1 ? images::Rgba{0, 255, 0} : images::Rgba{0, 0, 255};
                            }));
    return path;
}

TEST(NineGrid, CellsScaleSkipAndKeepTheirOwnPixels) {
    testsupport::TempDir dir;
    const auto path = ColumnsPicture(dir);
    constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
    struct Sample {
        std::uint32_t x, y, pixel;
    };
    struct Case {
        const char* name;
        RectF rect;
        NineGrid grid;
        std::vector<Sample> samples;
    };
    // With 10 wide edges on a 60 wide rect the green column stretches from 10 to 50. Leaving the
    // centre empty clears (30, 30) but keeps the top edge, so (30, 4) stays green. In the last
    // case the three columns fill 0 to 30, and 45 stays empty because no source columns are left
    // for the centre.
    const Case cases[] = {
        // 20 + 20 on 30: both edges × 0.75, so the left column ends at 15 and no centre is left.
        {"edges wider than the rect", {0, 0, 30, 60}, {1, 1, 1, 1, 20, 20, 20, 20, true},
         {{7, 30, kRed}, {13, 30, kRed}, {17, 30, kBlue}, {28, 30, kBlue}}},
        {"centre stretched", {0, 0, 60, 60}, {1, 1, 1, 1, 10, 10, 10, 10, true},
         {{4, 30, kRed}, {30, 30, kGreen}, {55, 30, kBlue}, {30, 4, kGreen}}},
        {"centre left empty", {0, 0, 60, 60}, {1, 1, 1, 1, 10, 10, 10, 10, false},
         {{4, 30, kRed}, {30, 30, 0}, {30, 4, kGreen}, {55, 30, kBlue}}},
        // A slice past the picture is cut to it: the left cells take the whole picture.
        {"slice past the picture", {0, 0, 60, 60}, {9, 0, 0, 0, 30, 0, 0, 0, true},
         {{4, 30, kRed}, {15, 30, kGreen}, {26, 30, kBlue}, {45, 30, 0}}},
    };
    for (const Case& c : cases) {
        OffscreenCanvas canvas(64, 64);
        ASSERT_TRUE(canvas.Begin());
        SizeF size;
        const Bitmap* bitmap = canvas.renderer.Image(path, &size);
        ASSERT_NE(bitmap, nullptr);
        DrawNineGrid(&canvas.Context(), bitmap, c.rect, c.grid, 1);
        canvas.End();
        // The samples lie off the borders between colours, where filtering can mix neighbours; the
        // tolerance takes up what mixing remains.
        for (const Sample& s : c.samples)
            EXPECT_TRUE(OffscreenCanvas::Near(canvas.Pixel(s.x, s.y), s.pixel, 16))
                << c.name << " at " << s.x << "," << s.y << ": " << std::hex << canvas.Pixel(s.x, s.y);
    }
}

// With the shadow clipped to the outside, a half-transparent card shows no shadow through it.
TEST(Card, OutsideOnlyShadowStaysOutOfTheCard) {
    for (const bool outside_only : {false, true}) {
        OffscreenCanvas canvas(200, 160);
        ASSERT_TRUE(canvas.Begin());
        auto card = std::make_shared<Card>(CardStyle{{1, 1, 1, 0.5f}, {0, 0, 0, 0}, 0, 8, 8}, 0);
        card->SetShadowOutsideOnly(outside_only);
        card->SetVerticalAlignment(Alignment::Stretch);
        card->Measure({120, 80});
        card->Arrange({40, 30, 120, 80});
        card->Render(canvas.renderer);
        canvas.End();
        // The card spans y 30 to 110, so (100, 100) lies in its fill and (100, 116) lies 6 below
        // its bottom edge.
        const std::uint32_t inside = canvas.Pixel(100, 100);
        const std::uint32_t below = canvas.Pixel(100, 116);
        // Checked in both modes, so that the outside-only case cannot pass by drawing no shadow at
        // all.
        EXPECT_GT(OffscreenCanvas::Alpha(below), 40) << outside_only;
        if (outside_only) {
            // White at half opacity, multiplied by alpha, is 0x80 in all four channels; a shadow
            // behind it would raise the alpha.
            EXPECT_TRUE(OffscreenCanvas::Near(inside, 0x80808080, 2)) << std::hex << inside;
        } else {
            // Here the shadow does lie behind the fill: it adds alpha but hardly any red, so red
            // falls clearly below alpha.
            EXPECT_LT(OffscreenCanvas::Red(inside) + 20, OffscreenCanvas::Alpha(inside)) << std::hex << inside;
        }
    }
}

TEST(Card, BackgroundPictureStaysInsideTheRoundedCorners) {
    testsupport::TempDir dir;
    const auto path = dir / "red.png";
    testsupport::write_file(path, images::png_file(8, 8, images::Rgba{255, 0, 0}));
    OffscreenCanvas canvas(100, 100);
    ASSERT_TRUE(canvas.Begin());
    auto card = std::make_shared<Card>(CardStyle{{0, 0, 0, 0}, {0, 0, 0, 0}, 0, 20, 20}, 0);
    // Fill and stroke are transparent as well, so any colour read back comes from the picture.
    card->SetShadowEnabled(false);
    card->SetVerticalAlignment(Alignment::Stretch);
    card->SetBackgroundImage(path, ImageStretch::UniformToFill, 1);
    card->Measure({80, 80});
    card->Arrange({10, 10, 80, 80});
    card->Render(canvas.renderer);
    canvas.End();
    EXPECT_EQ(canvas.Pixel(50, 50), 0xFFFF0000u);
    // The corner's circle is centred at (30, 30) with radius 20. The middle of this pixel is 17.5
    // away on both axes, about 24.7 in all, so it falls outside the curve.
    EXPECT_EQ(canvas.Pixel(12, 12), 0u) << "corner";
    EXPECT_EQ(canvas.Pixel(5, 50), 0u) << "outside";
}

}  // namespace
}  // namespace orvelui
