/*
 * Tests the skin overlay's arithmetic as plain values, then its drawing as pixels. The value tests
 * hand small manifests, decorations and boxes to the free functions and compare layer order,
 * paths, slices, widths, insets and corners. The pixel test writes solid pictures to a temporary
 * folder, and the fixture measures, arranges and renders an overlay onto an offscreen canvas, in
 * that order. Its colour probes read that canvas, so they mean something once a draw has finished.
 */
#include "ui/windows/candidate_skin_overlay.h"

#include <gtest/gtest.h>

#include "tests/support/image_files.h"
#include "tests/support/offscreen_canvas.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::OffscreenCanvas;
using windows::SkinOverlayItem;

// Packs layer and position into one number, so a single comparison checks both. Positions must
// stay below 10 or they would run into the z-index digits.
std::vector<int> ZIndexes(const std::vector<skins::SkinDecoration>& decorations) {
    std::vector<int> out;
    for (const auto& d : decorations)
        out.push_back(d.z_index * 10 + static_cast<int>(d.offset_x_dip));
    return out;
}

TEST(SkinOverlayLayers, ZIndexBelowOneGoesBehindInStableOrder) {
    // z_index × 10 + the position in the skin.
    std::vector<skins::SkinDecoration> decorations;
    const int z[] = {7, 0, 1, -5, 0, 7};
    for (int i = 0; i < 6; ++i) {
        skins::SkinDecoration d;
        d.z_index = z[i];
        d.offset_x_dip = i;
        decorations.push_back(d);
    }
    const auto [behind, front] = windows::SplitDecorationsByLayer(decorations);
    // The picture with z-index -5 stands at position 3, hence -50 + 3. The two zeros keep their
    // skin order, 1 before 4.
    EXPECT_EQ(ZIndexes(behind), (std::vector<int>{-50 + 3, 1, 4}));
    // A z-index of 1 is already in front: 1 × 10 + 2 = 12.
    EXPECT_EQ(ZIndexes(front), (std::vector<int>{12, 70, 75}));
}

TEST(SkinOverlayLayers, ItemsNameTheirPictureInTheSkinFolder) {
    skins::SkinDecoration d;
    d.image = "花.png";
    d.anchor = "top";
    d.width_dip = 40;
    const auto items = windows::MakeSkinOverlayItems({d}, "/skins/mine");
    ASSERT_EQ(items.size(), 1u);
    // The skin's name is UTF-8, so the expected path is built from a u8 literal; a plain narrow
    // string would be read in the platform's own encoding.
    EXPECT_EQ(items[0].image_path,
              std::filesystem::path("/skins/mine") / std::filesystem::path(u8"花.png"));
    EXPECT_EQ(items[0].anchor, "top");
    EXPECT_EQ(items[0].width, 40);
}

TEST(BorderImage, FourValuesAndTheNineGrid) {
    using Four = std::array<float, 4>;
    const struct {
        std::vector<double> values;
        Four expected;
    } four[] = {
        {{3}, {3, 3, 3, 3}},          {{1, 2}, {1, 2, 1, 2}}, {{1, 2, 3}, {0, 0, 0, 0}},
        {{1, 2, 3, 4}, {1, 2, 3, 4}}, {{}, {0, 0, 0, 0}},     {{1, 2, 3, 4, 5}, {0, 0, 0, 0}},
    };
    // The number of values differs from case to case, so it is enough to name a failing one.
    for (const auto& c : four)
        EXPECT_EQ(windows::ExpandFourValues(c.values), c.expected) << c.values.size();

    skins::SkinBorderImage border;
    border.slice_dip = {10};
    border.stretch_dip = {4, 8};
    border.fill = false;
    auto grid = windows::MakeBorderImageNineGrid(border);
    // The stretch list wins over the slice of 10, and with no width list the widths come out equal
    // to the slices.
    EXPECT_EQ(grid.slices, (Four{4, 8, 4, 8}));
    EXPECT_EQ(grid.widths, (Four{4, 8, 4, 8}));
    EXPECT_FALSE(grid.fill);
    // Three widths count as given, so nothing falls back to the slices; the shorthand rule turns
    // the bad count into zeros.
    border.width_dip = {1, 2, 3};
    EXPECT_EQ(windows::MakeBorderImageNineGrid(border).widths, (Four{0, 0, 0, 0}));
}

TEST(BorderImage, CardContentInsets) {
    using Four = std::array<float, 4>;
    skins::SkinManifest framed;
    framed.border_image = skins::SkinBorderImage{};
    framed.border_image->image.source = "frame.png";
    framed.border_image->slice_dip = {12};
    skins::SkinManifest framed_with_insets = framed;
    // The padding of 5 is left out once insets are given: the right side is max(12, 20) = 20, the
    // others stay at the border's 12.
    framed_with_insets.content_insets_dip = skins::SkinInsets{2, 20, 0, 12};
    skins::SkinManifest sourceless = framed;
    sourceless.border_image->image.source.clear();
    const struct {
        const char* name;
        skins::SkinManifest manifest;
        Four expected;
    } cases[] = {
        {"border plus padding", framed, {17, 17, 17, 17}},
        {"the larger of border and inset", framed_with_insets, {12, 20, 12, 12}},
        {"no picture: padding only", sourceless, {5, 5, 5, 5}},
        {"no border block", skins::SkinManifest{}, {5, 5, 5, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows::ComputeCardContentInsets(c.manifest, 5), c.expected) << c.name;
}

TEST(SkinOverlayAnchors, EveryWordOfTheTable) {
    // For a 20 × 10 box, right is 10 + 100 - 20 = 90, the middle is 10 + (100 - 20) / 2 = 50, and
    // bottom is 20 + 50 - 10 = 60.
    const orvelui::RectF b{10, 20, 100, 50};
    const struct {
        const char* anchor;
        float x, y;
    } cases[] = {
        {"top-left", 10, 20}, {"top", 50, 20},          {"top-right", 90, 20},
        {"left", 10, 40},     {"center", 50, 40},       {"bottom-left", 10, 60},
        {"bottom", 50, 60},   {"bottom-right", 90, 60}, {"right", 90, 40},
        {"sideways", 90, 40},
    };
    for (const auto& c : cases) {
        const orvelui::PointF p = windows::AnchorOverlayBox(b, c.anchor, 20, 10);
        EXPECT_FLOAT_EQ(p.x, c.x) << c.anchor;
        EXPECT_FLOAT_EQ(p.y, c.y) << c.anchor;
    }
}

class SkinOverlayPixels : public ::testing::Test {
protected:
    std::filesystem::path Picture(const char* name, testsupport::images::Rgba fill) {
        const auto path = dir / name;
        testsupport::write_file(path, testsupport::images::png_file(100, 100, fill));
        return path;
    }
    void Draw(std::vector<SkinOverlayItem> items) {
        auto overlay = std::make_shared<windows::CandidateSkinOverlay>();
        overlay->SetVerticalAlignment(orvelui::Alignment::Stretch);
        overlay->SetItems(std::move(items));
        EXPECT_FLOAT_EQ(overlay->Measure({200, 100}).width, 0) << "asks for no room";
        overlay->Arrange({0, 0, 200, 100});
        EXPECT_FALSE(overlay->ContainsPoint({100, 50}));
        // A failed ASSERT leaves Draw but not the calling test, whose probes still run.
        ASSERT_TRUE(canvas.Begin());
        overlay->Render(canvas.renderer);
        canvas.End();
    }
    bool Red(std::uint32_t x, std::uint32_t y) {
        return OffscreenCanvas::Near(canvas.Pixel(x, y), 0xFFFF0000, 3);
    }
    bool Blue(std::uint32_t x, std::uint32_t y) {
        return OffscreenCanvas::Near(canvas.Pixel(x, y), 0xFF0000FF, 3);
    }
    // Looks at alpha alone, so it holds whatever colour an untouched pixel carries.
    bool Clear(std::uint32_t x, std::uint32_t y) {
        return OffscreenCanvas::Alpha(canvas.Pixel(x, y)) == 0;
    }

    testsupport::TempDir dir;
    OffscreenCanvas canvas{200, 100};
};

TEST_F(SkinOverlayPixels, PicturesFitTheirBoxKeepingTheirShape) {
    const auto red = Picture("red.png", {255, 0, 0, 255});
    const auto blue = Picture("blue.png", {0, 0, 255, 255});
    // A 40 × 20 box at (10, 10) shows the square picture 20 × 20 in its middle: x 20..40.
    // The unreadable picture is skipped; the unknown anchor is "right".
    Draw({{dir / "missing.png", "top-left", 0, 0, 50, 50},
          {red, "top-left", 10, 10, 40, 20},
          {blue, "sideways", 0, 0, 0, 0}});
    EXPECT_TRUE(Red(21, 11));
    EXPECT_TRUE(Red(38, 28));
    // This point and the next lie inside the 40 × 20 box but beside the fitted picture.
    EXPECT_TRUE(Clear(15, 20));
    EXPECT_TRUE(Clear(45, 20));
    EXPECT_TRUE(Clear(30, 33));
    EXPECT_TRUE(Clear(5, 5)) << "the missing picture drew nothing";
    // With no size given, the blue picture keeps its natural 100 × 100 and fills x 100..200.
    EXPECT_TRUE(Blue(101, 1));
    EXPECT_TRUE(Blue(198, 98));
    EXPECT_TRUE(Clear(98, 50));
}

}  // namespace
