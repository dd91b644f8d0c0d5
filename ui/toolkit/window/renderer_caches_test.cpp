/*
 * Exercises the renderer's caches through real picture files and an offscreen window, checking
 * both what is kept and which pixels come out. Identity is tested by comparing returned pointers,
 * and caching by deleting the files and asking again. The animation test drives time with a manual
 * clock, while eviction by last use is driven by calling BeginFrame between requests. The later
 * tests draw onto the presented surface and read back single pixels, so scaling and device
 * ownership are covered too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/image_files.h"
#include "tests/support/test_support.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {
namespace {

namespace img = testsupport::images;

// Both are opaque; PixelAt reports them as 0xFFFF0000 and 0xFF00FF00, with alpha in the top byte.
const img::Rgba kRedRgba{255, 0, 0, 255}, kGreenRgba{0, 255, 0, 255};

// A renderer bound to a small offscreen window.
struct BoundRenderer {
    // Declared before the renderer so that it is built first and destroyed last, as the renderer
    // is bound to its address.
    OffscreenPresenter presenter{{32, 32}, 96};
    WindowRenderer renderer;
    explicit BoundRenderer(const Clock& clock = SteadyClock()) : renderer(clock) {
        // A constructor cannot use the fatal ASSERT macros, so a failed bind is only recorded
        // here.
        EXPECT_TRUE(renderer.BindWindow(&presenter));
    }
};

std::filesystem::path WriteFile(const testsupport::TempDir& dir, const std::string& name, const std::string& bytes) {
    testsupport::write_file(dir / name, bytes);
    return dir / name;
}

TEST(RendererCaches, ColorKeysClampAndShareBrushes) {
    EXPECT_EQ(WindowRenderer::ColorKey({1, 0, 0, 1}), 0xFFFF00000000FFFFull);
    EXPECT_EQ(WindowRenderer::ColorKey({1.2f, -0.1f, 0.5f, 1}), WindowRenderer::ColorKey({1, 0, 0.5f, 1}));
    // Two steps of 1/65535 in blue round to channel value 2, enough for a separate key.
    EXPECT_NE(WindowRenderer::ColorKey({0, 0, 0, 1}), WindowRenderer::ColorKey({0, 0, 2.0f / 65535, 1}));
    BoundRenderer bound;
    const SolidColorBrush* first = bound.renderer.SolidBrush({1.2f, -0.1f, 0.5f, 1});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(bound.renderer.SolidBrush({1, 0, 0.5f, 1}), first);
    EXPECT_FLOAT_EQ(first->Color().r, 1.2f);  // the colour that created it
}

TEST(RendererCaches, BrushesAreTrimmedOnlyPast256) {
    // Steps of 1/1000 are about 65 key steps apart, so each index gets its own brush.
    auto colour = [](int i) { return ColorF{i / 1000.0f, 0, 0, 1}; };
    BoundRenderer bound;
    WindowRenderer& r = bound.renderer;
    r.BeginFrame();
    for (int i = 0; i < 300; ++i) r.SolidBrush(colour(i));
    r.BeginFrame();
    EXPECT_EQ(r.BrushCount(), 300u);  // used in the previous frame
    // Only these ten are stamped in the second frame, so the next BeginFrame drops the other 290.
    for (int i = 0; i < 10; ++i) r.SolidBrush(colour(i));
    r.BeginFrame();
    EXPECT_EQ(r.BrushCount(), 10u);

    BoundRenderer small;
    small.renderer.BeginFrame();
    for (int i = 0; i < 256; ++i) small.renderer.SolidBrush(colour(i));
    // At exactly 256 brushes nothing is trimmed, however many frames they go unused.
    for (int frame = 0; frame < 5; ++frame) small.renderer.BeginFrame();
    EXPECT_EQ(small.renderer.BrushCount(), 256u);
}

TEST(RendererCaches, TextFormatsAreKeptByEveryParameterAndSurviveARelease) {
    BoundRenderer bound;
    WindowRenderer& r = bound.renderer;
    // Fixes the other four parameters so that only family and size vary.
    auto format = [&](const std::u16string& family, float size) {
        return r.TextFormatFor(family, size, kFontWeightNormal, TextAlignment::Leading, ParagraphAlignment::Near,
                               WordWrapping::NoWrap);
    };
    const TextFormat* a = format(u"No Such Family", 14);
    EXPECT_EQ(a->family, u"No Such Family");  // kept under the requested name
    EXPECT_EQ(format(u"No Such Family", 14), a);
    EXPECT_NE(format(u"No Such Family", 15), a);
    r.ReleaseDeviceResources();
    // The same pointer after the release shows that formats are not tied to the device.
    EXPECT_EQ(format(u"No Such Family", 14), a);
    EXPECT_EQ(r.TextFormatCount(), 2u);
}

// Follows the order of use through hits and an eviction, then deletes the files to see which
// pictures are still held.
TEST(RendererCaches, StillsKeepTheFourMostRecentlyUsed) {
    testsupport::TempDir dir;
    BoundRenderer bound;
    WindowRenderer& r = bound.renderer;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(WriteFile(dir, "still" + std::to_string(i) + ".png", img::png_file(3 + i, 2, kRedRgba)));
    SizeF size;
    for (int i = 0; i < 4; ++i) ASSERT_NE(r.LoadBitmapFromFile(files[i], &size), nullptr);
    // Widths run from 3 to 7, so the fourth file loaded reports 3 + 3 = 6.
    EXPECT_FLOAT_EQ(size.width, 6);
    // The order from oldest to newest is now 1, 2, 3, 0, so index 1 is the next to go.
    ASSERT_NE(r.LoadBitmapFromFile(files[0]), nullptr);  // the first is now the most recent
    ASSERT_NE(r.LoadBitmapFromFile(files[4]), nullptr);  // evicts the second
    // With the files gone only cached pictures can still be had.
    for (const auto& f : files) std::filesystem::remove(f);
    EXPECT_NE(r.LoadBitmapFromFile(files[0]), nullptr);
    // This miss fails before anything is stored, so it evicts none of the pictures checked next.
    EXPECT_EQ(r.LoadBitmapFromFile(files[1]), nullptr);
    for (int i : {2, 3, 4}) EXPECT_NE(r.LoadBitmapFromFile(files[i]), nullptr) << i;

    EXPECT_EQ(r.LoadBitmapFromFile(""), nullptr);
    EXPECT_EQ(r.LoadBitmapFromFile(WriteFile(dir, "broken.png", "not a picture")), nullptr);
    r.ClearImageCache();
    // It was cached a moment ago; with the cache cleared and the file deleted, there is nothing to
    // load.
    EXPECT_EQ(r.LoadBitmapFromFile(files[0]), nullptr);
}

TEST(RendererCaches, StillsOver64MiBAreNotDrawn) {
    testsupport::TempDir dir;
    BoundRenderer bound;
    // 4,097 × 4,096 × 4 bytes is just over the limit; the header alone says so.
    const auto big = WriteFile(dir, "big.png",
                               img::png_signature() + img::png_ihdr(4097, 4096) +
                                   img::png_chunk("IDAT", img::png_pixels(1, 1, kRedRgba)) + img::png_iend());
    // The size is 67,125,248 bytes, 16,384 more than 64 MiB.
    EXPECT_EQ(bound.renderer.Image(big), nullptr);
}

// Red lasts 10/100 s and green 20/100 s, so one loop takes 300 ms and repeats without end.
TEST(RendererCaches, AnimatedPicturesFollowTheClockFromTheEpoch) {
    testsupport::TempDir dir;
    ManualClock clock;
    BoundRenderer bound(clock);
    WindowRenderer& r = bound.renderer;
    const auto apng = WriteFile(dir, "a.png",
                                img::apng_file(2, 2, {{2, 2, 0, 0, kRedRgba, 10, 100}, {2, 2, 0, 0, kGreenRgba, 20, 100}}, 0));
    r.SetAnimationEpoch(clock.Now());
    struct Case {
        std::int64_t at_ms;  // frame time after the epoch
        std::uint32_t pixel;
        std::int64_t due_ms;
    };
    // Before the epoch the first frame is held. At 310 ms the second loop is 10 ms old, so red
    // shows until 400 ms.
    const Case cases[] = {{-50, 0xFFFF0000, 100}, {0, 0xFFFF0000, 100}, {150, 0xFF00FF00, 300}, {310, 0xFFFF0000, 400}};
    for (const Case& c : cases) {
        // BeginFrame comes first because it sets the frame time itself and would overwrite the
        // chosen one. It also drops the previous due time, which would otherwise win as the
        // earlier one.
        r.BeginFrame();
        r.SetFrameTime(clock.Now() + c.at_ms * 1'000'000);
        SizeF size;
        const Bitmap* frame = r.Image(apng, &size);
        ASSERT_NE(frame, nullptr) << c.at_ms;
        EXPECT_EQ(frame->PixelAt(1, 1), c.pixel) << c.at_ms;
        EXPECT_FLOAT_EQ(size.width, 2);
        ASSERT_TRUE(r.NextFrameDue());
        EXPECT_EQ(*r.NextFrameDue(), clock.Now() + c.due_ms * 1'000'000) << c.at_ms;
    }
    // Two 2 × 2 frames of 4 bytes per pixel make 32 bytes; four requests have counted them once.
    EXPECT_EQ(r.AnimatedBytes(), 2u * 2 * 2 * 4);

    // BeginFrame stamps the frame time from the clock.
    clock.AdvanceMs(120);
    r.BeginFrame();
    EXPECT_EQ(r.Image(apng)->PixelAt(0, 0), 0xFF00FF00);

    // Disabled animations show the file's first picture.
    r.SetAnimationsEnabled(false);
    // Switching animations off also withdraws the pending due time, so no further frame is asked
    // for.
    EXPECT_FALSE(r.NextFrameDue());
    EXPECT_EQ(r.Image(apng)->PixelAt(0, 0), 0xFFFF0000);
}

TEST(RendererCaches, PicturesThatCannotAnimateAreRememberedAndDrawnStill) {
    testsupport::TempDir dir;
    BoundRenderer bound;
    WindowRenderer& r = bound.renderer;
    // Five frames on a 2,048² canvas decode to 80 MiB: over the budget, so the default image is drawn.
    std::vector<img::ApngFrame> frames(5, img::ApngFrame{1, 1, 0, 0, kRedRgba});
    // Only the first frame fills the canvas; the 1 × 1 frames keep the file small, yet each
    // decodes to a full canvas.
    frames[0] = {2048, 2048, 0, 0, kGreenRgba};
    const auto big = WriteFile(dir, "big.png", img::apng_file(2048, 2048, frames, 0));
    // A GIF with a single frame has nothing to animate.
    const auto gif = WriteFile(dir, "one.gif", img::gif_file(1, 1, {kRedRgba}, {img::GifFrame{}}, 0));
    const Bitmap* still = r.Image(big);
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->Pixels(), (PixelSize{2048, 2048}));
    EXPECT_TRUE(r.IsRememberedNotAnimated(big));
    EXPECT_EQ(r.AnimatedCount(), 0u);
    ASSERT_NE(r.Image(gif), nullptr);
    EXPECT_TRUE(r.IsRememberedNotAnimated(gif));

    // With the two pictures above, these make 65 paths, one more than are remembered.
    for (int i = 0; i < 63; ++i) r.RememberNotAnimated(dir / ("n" + std::to_string(i)));
    EXPECT_FALSE(r.IsRememberedNotAnimated(big));  // the 65th path pushed out the first
    EXPECT_TRUE(r.IsRememberedNotAnimated(gif));
    r.ReleaseDeviceResources();
    // The finding concerns the file, not the device, so it outlives a release.
    EXPECT_TRUE(r.IsRememberedNotAnimated(gif));
    r.ClearImageCache();
    EXPECT_FALSE(r.IsRememberedNotAnimated(gif));
}

// Each animation takes 128 bytes and the budget holds two. Starting a new frame between requests
// gives them different last-use stamps.
TEST(RendererCaches, TheAnimatedBudgetEvictsTheLeastRecentlyUsed) {
    testsupport::TempDir dir;
    BoundRenderer bound;
    WindowRenderer& r = bound.renderer;
    auto animation = [&](const std::string& name) {
        return WriteFile(dir, name, img::apng_file(4, 4, {{4, 4, 0, 0, kRedRgba}, {4, 4, 0, 0, kGreenRgba}}, 0));
    };
    const auto a = animation("a.png"), b = animation("b.png"), c = animation("c.png");
    const std::uint64_t each = 2 * 4 * 4 * 4;
    r.SetAnimatedBudget(2 * each);
    r.BeginFrame();
    ASSERT_NE(r.Image(a), nullptr);
    r.BeginFrame();
    ASSERT_NE(r.Image(b), nullptr);
    r.BeginFrame();
    ASSERT_NE(r.Image(a), nullptr);  // b is now the least recently used
    // Loading the third needs 256 + 128 bytes, so the one with the oldest stamp is evicted to
    // return to 256.
    ASSERT_NE(r.Image(c), nullptr);
    EXPECT_EQ(r.AnimatedCount(), 2u);
    EXPECT_EQ(r.AnimatedBytes(), 2 * each);
    std::filesystem::remove(b);
    std::filesystem::remove(a);
    // The file is gone, so a result can only come from the cache.
    EXPECT_NE(r.LoadAnimatedImage(a), nullptr);
    EXPECT_EQ(r.LoadAnimatedImage(b), nullptr);
    r.SetAnimatedBudget(each);
    EXPECT_EQ(r.AnimatedCount(), 1u);
    r.SetAnimatedBudget(each - 1);  // nothing fits any more
    EXPECT_EQ(r.AnimatedCount(), 0u);
    // Its file still exists, but 128 bytes exceed the budget of 127, so it is refused and
    // remembered.
    EXPECT_EQ(r.LoadAnimatedImage(c), nullptr);
    EXPECT_TRUE(r.IsRememberedNotAnimated(c));
}

TEST(RendererCaches, BitmapsDrawScaledIntoTheirRectOnlyOnTheirOwnDevice) {
    testsupport::TempDir dir;
    // At 144 DPI, 12 pixels span 8 drawing units, so one unit is 1.5 pixels.
    OffscreenPresenter presenter({12, 12}, 144);
    WindowRenderer r;
    ASSERT_TRUE(r.BindHwndTarget(&presenter));
    const Bitmap* red = r.Image(WriteFile(dir, "red.png", img::png_file(2, 2, kRedRgba)));
    ASSERT_NE(red, nullptr);
    r.BeginFrame();
    ASSERT_TRUE(r.BeginDraw());
    DrawingContext& context = *r.Context();
    context.Clear({1, 1, 1, 1});
    context.DrawBitmap(*red, {0, 0, 4, 4});        // 6 × 6 pixels at 144 DPI
    context.DrawBitmap(*red, {4, 0, 4, 4}, 0.5f);  // half over white
    // A brush of an earlier generation stands for one kept across a device release.
    const SolidColorBrush stale({0, 0, 1, 1}, r.DeviceGeneration() - 1);
    context.FillRectangle({0, 4, 8, 4}, stale);  // made for a released device: nothing
    ASSERT_EQ(r.EndDraw(), 0);
    const Surface& surface = *presenter.Presented();
    // The first bitmap covers pixels 0 to 5 on both axes, so (5, 5) is its last pixel and (6, 6)
    // is still background.
    EXPECT_EQ(surface.PixelAt(5, 5), 0xFFFF0000u);
    EXPECT_EQ(surface.PixelAt(6, 6), 0xFFFFFFFFu);
    const std::uint32_t half = surface.PixelAt(8, 2);
    EXPECT_EQ(half >> 16 & 0xFF, 0xFFu);
    // Half-opaque red over white leaves blue at about 255 / 2; the tolerance allows for rounding.
    EXPECT_NEAR(static_cast<int>(half & 0xFF), 128, 2);
    // This pixel lies inside the blue rectangle, so white proves that the stale brush painted
    // nothing.
    EXPECT_EQ(surface.PixelAt(2, 8), 0xFFFFFFFFu);
}

TEST(RendererCaches, SvgWithoutViewBoxScalesFromItsOwnSize) {
    BoundRenderer bound;
    WindowRenderer& r = bound.renderer;
    r.SetDpiOverride(144);
    const std::string icon =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="8" height="8" fill="#f00"/></svg>)";
    const Bitmap* bitmap = r.RenderSvgBitmap(icon, {32, 32});
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Pixels(), (PixelSize{48, 48}));
    // The size stays in the requested units, while the pixel count is 32 * 144 / 96 = 48.
    EXPECT_FLOAT_EQ(bitmap->Size().width, 32);
    EXPECT_EQ(bitmap->PixelAt(20, 20), 0xFFFF0000u);  // 8 of 16 units cover 24 of 48 pixels
    EXPECT_EQ(bitmap->PixelAt(30, 30), 0u);

    const std::string framed =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" height="2" fill="#0f0"/></svg>)";
    const Bitmap* wide = r.RenderSvgBitmap(framed, {10, 10});
    ASSERT_NE(wide, nullptr);
    // The 4 × 4 viewBox fills 15 × 15 pixels, and the rectangle covers the upper 7.5 rows: row 5
    // is green, row 10 transparent.
    EXPECT_EQ(wide->PixelAt(14, 5), 0xFF00FF00u);
    EXPECT_EQ(wide->PixelAt(14, 10), 0u);
    EXPECT_EQ(r.RenderSvgBitmap(icon, {32, 32}), bitmap);  // cached
    EXPECT_EQ(r.SvgBitmapCount(), 2u);
    r.ClearImageCache();
    // Clearing the picture cache leaves icons alone, since they come from markup rather than
    // files.
    EXPECT_EQ(r.SvgBitmapCount(), 2u);

    // Covers empty markup, a zero and a negative side, a side past the pixel limit, cut-off markup
    // and bytes that are not XML.
    for (const auto& [markup, size] : std::vector<std::pair<std::string, SizeF>>{
             {"", {10, 10}}, {icon, {0, 10}}, {icon, {10, -1}}, {icon, {1e9f, 10}}, {"<svg", {10, 10}}, {"\x01\xff", {4, 4}}})
        EXPECT_EQ(r.RenderSvgBitmap(markup, size), nullptr) << markup;
    r.ReleaseDeviceResources();
    EXPECT_EQ(r.SvgBitmapCount(), 0u);
    EXPECT_EQ(r.RenderSvgBitmap(icon, {32, 32}), nullptr);  // no context
}

}  // namespace
}  // namespace orvelui
