/*
 * Covers placement and pixel snapping as plain arithmetic, header reading on generated files,
 * painting through an offscreen canvas, and invalidation through a recording window. Most tests
 * run a table of cases, with the case name in the failure message. Painting follows the order
 * measure, arrange, render, and pixels are read after the canvas has ended.
 */
#include "ui/toolkit/visuals/image.h"

#include <gtest/gtest.h>

#include "tests/support/image_files.h"
#include "tests/support/offscreen_canvas.h"
#include "tests/support/test_support.h"
#include "tests/support/visual_fixture.h"

namespace orvelui {
namespace {

using testsupport::OffscreenCanvas;
namespace images = testsupport::images;

constexpr std::uint32_t kRedPixel = 0xFFFF0000;

TEST(Image, StretchModesPlaceThePicture) {
    struct Case {
        ImageStretch stretch;
        RectF expected;
    };
    const RectF bounds{10, 20, 64, 64};
    // Uniform takes the smaller factor 2: 64 × 32, centred at y = 20 + 16 = 36. UniformToFill
    // takes 4: 128 × 64, starting at x = 10 - 32 = -22. The value 9 is no named mode and must fall
    // back to the whole bounds.
    const Case cases[] = {
        {ImageStretch::None, {10, 20, 32, 16}},
        {ImageStretch::Fill, {10, 20, 64, 64}},
        {ImageStretch::Uniform, {10, 36, 64, 32}},
        {ImageStretch::UniformToFill, {-22, 20, 128, 64}},
        {static_cast<ImageStretch>(9), {10, 20, 64, 64}},
    };
    for (const Case& c : cases) {
        const RectF r = StretchedDestination(bounds, {32, 16}, c.stretch);
        EXPECT_FLOAT_EQ(r.x, c.expected.x) << static_cast<int>(c.stretch);
        EXPECT_FLOAT_EQ(r.y, c.expected.y) << static_cast<int>(c.stretch);
        EXPECT_FLOAT_EQ(r.width, c.expected.width) << static_cast<int>(c.stretch);
        EXPECT_FLOAT_EQ(r.height, c.expected.height) << static_cast<int>(c.stretch);
    }
}

TEST(Image, DrawsAndClipsByStretchMode) {
    testsupport::TempDir dir;
    const auto path = dir / "red.png";
    testsupport::write_file(path, images::png_file(32, 16, images::Rgba{255, 0, 0}));
    struct Case {
        const char* name;
        ImageStretch stretch;
        RectF bounds;
        std::vector<std::pair<PointF, std::uint32_t>> samples;
    };
    // Uniform paints y 48 to 80 of the bounds, so 40 and 85 stay empty. UniformToFill would cover
    // x 0 to 128; only the clip to 32..96 keeps 20 and 100 empty. None shows 20 × 16 pixels from
    // the top-left, which end at x 52 and y 48.
    const Case cases[] = {
        {"uniform", ImageStretch::Uniform, {32, 32, 64, 64},
         {{{64, 40}, 0}, {{64, 50}, kRedPixel}, {{64, 79}, kRedPixel}, {{64, 85}, 0}}},
        {"uniform to fill", ImageStretch::UniformToFill, {32, 32, 64, 64},
         {{{20, 60}, 0}, {{34, 60}, kRedPixel}, {{93, 60}, kRedPixel}, {{100, 60}, 0}}},
        {"none", ImageStretch::None, {32, 32, 20, 20},
         {{{42, 40}, kRedPixel}, {{42, 50}, 0}, {{55, 40}, 0}}},
    };
    for (const Case& c : cases) {
        OffscreenCanvas canvas(128, 128);
        ASSERT_TRUE(canvas.Begin());
        auto image = std::make_shared<Image>(path);
        image->SetStretch(c.stretch);
        // The image measures lower than the bounds, but the expected centring and covering need it
        // to fill their whole height.
        image->SetVerticalAlignment(Alignment::Stretch);
        image->Measure({c.bounds.width, c.bounds.height});
        image->Arrange(c.bounds);
        image->Render(canvas.renderer);
        canvas.End();
        // Exact comparison works because the picture has a single colour and the samples keep
        // clear of its edges.
        for (const auto& [p, pixel] : c.samples)
            EXPECT_EQ(canvas.Pixel(static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y)), pixel)
                << c.name << " at " << p.x << "," << p.y;
    }
}

TEST(Image, NaturalSizeComesFromTheHeader) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        SizeF size;
    };
    const images::GifFrame small_frame{0, 0, 10, 10, 0, 10, 0, -1};
    // A GIF's screen of 100 × 80 wins over its 10 × 10 frame; with a screen of 0 × 0 the frame
    // gives the size. Text and an empty file must give 0 × 0.
    const Case cases[] = {
        {"png", images::png_file(48, 32, images::Rgba{}), {48, 32}},
        {"gif screen", images::gif_file(100, 80, {{1, 2, 3}, {4, 5, 6}}, {small_frame}, std::nullopt), {100, 80}},
        {"gif without a screen", images::gif_file(0, 0, {{1, 2, 3}, {4, 5, 6}}, {small_frame}, std::nullopt), {10, 10}},
        {"webp", images::webp_still(7, 5, images::Rgba{}), {7, 5}},
        {"text", "not a picture", {0, 0}},
        {"empty", "", {0, 0}},
    };
    for (const Case& c : cases) {
        // The files are named after their cases and carry no extension, so the format has to be
        // recognised from the bytes.
        const auto path = dir / c.name;
        testsupport::write_file(path, c.bytes);
        const SizeF size = Image::ReadNaturalSize(path);
        EXPECT_FLOAT_EQ(size.width, c.size.width) << c.name;
        EXPECT_FLOAT_EQ(size.height, c.size.height) << c.name;
    }
    // Paths that cannot be read as a file report a zero size, just like a file that is no picture.
    EXPECT_FLOAT_EQ(Image::ReadNaturalSize(dir / "missing.png").width, 0);
    EXPECT_FLOAT_EQ(Image::ReadNaturalSize(dir.path()).width, 0) << "a folder";
}

TEST(Image, MeasureKeepsTheAspectOfOneExplicitSide) {
    testsupport::TempDir dir;
    const auto path = dir / "p.png";
    testsupport::write_file(path, images::png_file(48, 32, images::Rgba{}));
    struct Case {
        const char* name;
        float width, height;  // explicit when not negative
        SizeF available, expected;
    };
    // One explicit side sets the other: 24 / 32 * 48 = 36 and 24 / 48 * 32 = 16. The last case is
    // cut on each axis by itself, so 48 × 32 becomes 40 × 20 and loses its aspect.
    const Case cases[] = {
        {"height 24", -1, 24, {100, 100}, {36, 24}},
        {"width 24", 24, -1, {100, 100}, {24, 16}},
        {"natural", -1, -1, {100, 100}, {48, 32}},
        {"natural, cut to the space", -1, -1, {40, 20}, {40, 20}},
    };
    for (const Case& c : cases) {
        auto image = std::make_shared<Image>(path);
        if (c.width >= 0) image->SetWidth(c.width);
        if (c.height >= 0) image->SetHeight(c.height);
        const SizeF size = image->Measure(c.available);
        EXPECT_FLOAT_EQ(size.width, c.expected.width) << c.name;
        EXPECT_FLOAT_EQ(size.height, c.expected.height) << c.name;
    }
}

TEST(Image, SettersChangeOnlyWhatDiffers) {
    testsupport::RecordingWindow window;
    auto image = std::make_shared<Image>("a.png");
    image->AttachWindow(&window);
    image->Measure({10, 10});
    // "Known" means that the header was asked for, not that a picture was found, so this test
    // needs no file on disk.
    ASSERT_TRUE(image->NaturalSizeKnown());
    image->SetSource("a.png");
    EXPECT_TRUE(image->NaturalSizeKnown());
    EXPECT_TRUE(window.measure_requests.empty());
    image->SetSource("b.png");
    EXPECT_FALSE(image->NaturalSizeKnown());
    // The only measure request of the whole test; the check at the end shows that the paint
    // setters add none.
    EXPECT_EQ(window.measure_requests.size(), 1u);

    // 1.5 clamps to 1, which is already the opacity, so nothing repaints. -2 clamps to 0 and is
    // the first real change.
    image->SetOpacity(1.5f);
    EXPECT_FLOAT_EQ(image->Opacity(), 1);
    EXPECT_EQ(window.repaints, 0);
    image->SetOpacity(-2);
    EXPECT_FLOAT_EQ(image->Opacity(), 0);
    EXPECT_EQ(window.repaints, 1);
    image->SetStretch(ImageStretch::Uniform);  // the default
    EXPECT_EQ(window.repaints, 1);
    image->SetStretch(ImageStretch::Fill);
    image->SetInterpolationMode(BitmapInterpolation::NearestNeighbor);
    // One repaint each for the stretch and the interpolation mode, on top of the one for opacity.
    EXPECT_EQ(window.repaints, 3);
    EXPECT_EQ(window.measure_requests.size(), 1u);
}

TEST(Image, SnapsOnlyPicturesDrawnOnePixelPerPixel) {
    struct Case {
        const char* name;
        float dpi;
        Matrix3x2 transform;
        RectF drawn;
        SizeF source;
        PointF offset;
    };
    // At 96 dpi 10.4 rounds down to 10 and 3.5 rounds up to 4. At 192 dpi 16 DIPs are 32 pixels,
    // so the picture still counts as 1:1, and 10.2 is pixel 20.4, which is 0.2 DIPs past the grid.
    // A shift of 0.3 in the transform is taken back as -0.3.
    const Case cases[] = {
        {"1:1 at 96", 96, {}, {10.4f, 3.5f, 32, 16}, {32, 16}, {-0.4f, 0.5f}},
        {"scaled", 96, {}, {10.4f, 3.5f, 64, 32}, {32, 16}, {0, 0}},
        {"1:1 at 192", 192, {}, {10.2f, 3, 16, 8}, {32, 16}, {-0.2f, 0}},
        {"translated", 96, Matrix3x2::Translation(0.3f, 0), {10, 0, 32, 16}, {32, 16}, {-0.3f, 0}},
        {"rotated", 96, {0, 1, -1, 0, 0, 0}, {10.4f, 0, 32, 16}, {32, 16}, {0, 0}},
    };
    for (const Case& c : cases) {
        OffscreenCanvas canvas(8, 8, c.dpi);
        ASSERT_TRUE(canvas.Begin());
        canvas.Context().SetTransform(c.transform);
        const PointF offset = PixelSnapOffset(canvas.Context(), c.drawn, c.source);
        // 10.4 and 0.3 have no exact float form, so the offsets are compared within a small
        // margin.
        EXPECT_NEAR(offset.x, c.offset.x, 1e-4) << c.name;
        EXPECT_NEAR(offset.y, c.offset.y, 1e-4) << c.name;
    }
}

}  // namespace
}  // namespace orvelui
