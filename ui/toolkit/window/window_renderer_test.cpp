/*
 * Runs the renderer against an off-screen presenter whose client size, DPI and surface loss the
 * tests control, and judges it by return codes, cache counts and presented pixels. Drawing tests
 * keep one order: bind, BeginFrame, BeginDraw, draw, EndDraw, and for the composition target also
 * Present, because a window target presents inside EndDraw. The backdrop tests first check the
 * functions that turn parameters into a placement and an effect, then drive the same path through
 * a presenter that is its own backdrop layer and records what it receives.
 */
#include "ui/toolkit/window/window_renderer.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/media/text_layout.h"

namespace orvelui {
namespace {

constexpr ColorF kWhite{1, 1, 1, 1}, kRed{1, 0, 0, 1}, kBlue{0, 0, 1, 1};
constexpr std::uint32_t kWhitePixel = 0xFFFFFFFF, kRedPixel = 0xFFFF0000, kBluePixel = 0xFF0000FF;

// Each dimension rounds up to a multiple of 64 by itself, with 64 as the least, and keeps the
// largest value reached. After 129 × 64 gave 192 × 64, a client of 1 × 200 raises the height to
// 256 while the width stays 192.
TEST(WindowRenderer, CompositionTargetsGrowInStepsOf64AndNeverShrink) {
    struct Step {
        PixelSize client;
        PixelSize target;
    };
    // One renderer through the whole table: each row binds after the previous one.
    const Step steps[] = {
        {{0, 0}, {64, 64}},    {{65, 1}, {128, 64}}, {{10, 10}, {128, 64}},
        {{129, 64}, {192, 64}}, {{1, 200}, {192, 256}}, {{192, 256}, {192, 256}},
    };
    OffscreenPresenter presenter({0, 0}, 96);
    WindowRenderer renderer;
    for (const Step& s : steps) {
        presenter.SetClientSize(s.client);
        ASSERT_TRUE(renderer.BindWindow(&presenter));
        EXPECT_EQ(renderer.TargetSize(), s.target) << s.client.width << "x" << s.client.height;
        EXPECT_EQ(renderer.TargetSurface()->Size(), s.target);
    }
    renderer.Resize(300, 1);
    EXPECT_EQ(renderer.TargetSize(), (PixelSize{320, 256}));
    renderer.Resize(1, 1);
    EXPECT_EQ(renderer.TargetSize(), (PixelSize{320, 256}));

    // A fresh renderer binds the fresh size, not the one grown before.
    WindowRenderer second;
    presenter.SetClientSize({65, 1});
    ASSERT_TRUE(second.BindWindow(&presenter));
    EXPECT_EQ(second.TargetSize(), (PixelSize{128, 64}));
    EXPECT_FALSE(second.BindWindow(nullptr));
}

// The plain target doesn't round, but a zero dimension becomes 1, so an empty client still gets a
// 1 × 1 target. A repeated bind keeps the size, so a host has to call Resize when its window
// changes.
TEST(WindowRenderer, WindowTargetsTakeTheClientSizeExactly) {
    OffscreenPresenter presenter({0, 0}, 96);
    WindowRenderer renderer;
    ASSERT_TRUE(renderer.BindHwndTarget(&presenter));
    EXPECT_EQ(renderer.TargetSize(), (PixelSize{1, 1}));
    presenter.SetClientSize({65, 1});
    ASSERT_TRUE(renderer.BindHwndTarget(&presenter));  // bound already: the size stays until Resize
    renderer.Resize(65, 1);
    EXPECT_EQ(renderer.TargetSize(), (PixelSize{65, 1}));
    renderer.Resize(30, 0);
    EXPECT_EQ(renderer.TargetSize(), (PixelSize{30, 1}));
    // TargetBuilt speaks for the composition target alone, so it is false although a window target
    // is bound.
    EXPECT_FALSE(renderer.TargetBuilt());

    // Switching to the composition path replaces the window target.
    ASSERT_TRUE(renderer.BindWindow(&presenter));
    EXPECT_TRUE(renderer.TargetBuilt());
    EXPECT_EQ(renderer.TargetSize(), (PixelSize{128, 64}));
}

// Walks through a whole loss: the surface goes away between BeginDraw and EndDraw, both EndDraw
// and Present report it, the caller releases, and a new bind gives a working target again.
TEST(WindowRenderer, ALostSurfaceIsReportedAndTheNextBindRebuilds) {
    OffscreenPresenter presenter({20, 10}, 96);
    WindowRenderer renderer;
    EXPECT_EQ(renderer.Context(), nullptr);
    EXPECT_FALSE(renderer.BeginDraw());
    ASSERT_TRUE(renderer.BindWindow(&presenter));
    const std::uint64_t generation = renderer.DeviceGeneration();
    ASSERT_NE(renderer.SolidBrush(kRed), nullptr);

    renderer.BeginFrame();
    ASSERT_TRUE(renderer.BeginDraw());
    presenter.LoseSurface();
    const std::int32_t hr = renderer.EndDraw();
    EXPECT_EQ(hr, kRecreateTarget);
    EXPECT_TRUE(WindowRenderer::IsDeviceLost(hr));
    EXPECT_EQ(renderer.Present(), kRecreateTarget);
    EXPECT_EQ(presenter.PresentCount(), 0);

    renderer.ReleaseDeviceResources();
    EXPECT_EQ(renderer.Context(), nullptr);
    // Pointers handed out earlier, such as the red brush, belong to the old device. A caller
    // holding one can compare generations to tell that it is stale.
    EXPECT_GT(renderer.DeviceGeneration(), generation);
    EXPECT_EQ(renderer.BrushCount(), 0u);
    // Without a device no brush can be made, so the result has to be checked for null before it is
    // dereferenced.
    EXPECT_EQ(renderer.SolidBrush(kRed), nullptr);
    EXPECT_FALSE(renderer.BeginDraw());
    renderer.FillStrokeRoundedRect({0, 0, 5, 5}, 1, kRed, kBlue, 1);  // nothing to draw on: no fault

    ASSERT_TRUE(renderer.BindWindow(&presenter));
    ASSERT_NE(renderer.Context(), nullptr);
    EXPECT_EQ(renderer.Context()->Generation(), renderer.DeviceGeneration());
    renderer.BeginFrame();
    ASSERT_TRUE(renderer.BeginDraw());
    EXPECT_EQ(renderer.EndDraw(), 0);
    EXPECT_EQ(renderer.Present(), 0);
    EXPECT_EQ(presenter.PresentCount(), 1);

    for (const std::int32_t code : {kDeviceRemoved, kDeviceReset}) EXPECT_TRUE(WindowRenderer::IsDeviceLost(code));
    EXPECT_FALSE(WindowRenderer::IsDeviceLost(0));
}

// At 144 DPI one DIP is 144 / 96 = 1.5 pixels. The red square of 10 DIPs covers pixels 0..14 each
// way and the clip's rows are 0..5. The blue square starts at pixel 15, so at pixel 16 it is the
// clip, not the shape, that keeps blue away.
TEST(WindowRenderer, DrawsInDipsScaledByTheDpiAndSavesTheClientArea) {
    testsupport::TempDir dir;
    OffscreenPresenter presenter({30, 20}, 144);
    WindowRenderer renderer;
    ASSERT_TRUE(renderer.BindWindow(&presenter));
    renderer.BeginFrame();
    ASSERT_TRUE(renderer.BeginDraw());
    DrawingContext* context = renderer.Context();
    ASSERT_NE(context, nullptr);
    EXPECT_FLOAT_EQ(context->Dpi(), 144);
    context->Clear(kWhite);
    // A stroke width of 0 must leave no outline: pixel (14, 14), the square's last one, has to be
    // red and not blue.
    renderer.FillStrokeRoundedRect({0, 0, 10, 10}, 0, kRed, kBlue, 0);  // 15 × 15 pixels
    renderer.PushClip({12, 0, 4, 4});                                   // pixels 18..24
    renderer.FillStrokeRoundedRect({10, 0, 10, 10}, 0, kBlue, kBlue, 0);
    renderer.PopClip();
    ASSERT_EQ(renderer.EndDraw(), 0);
    ASSERT_EQ(renderer.Present(), 0);

    const Surface& surface = *presenter.Presented();
    EXPECT_EQ(surface.PixelAt(14, 14), kRedPixel);
    EXPECT_EQ(surface.PixelAt(16, 16), kWhitePixel);
    EXPECT_EQ(surface.PixelAt(20, 2), kBluePixel);
    EXPECT_EQ(surface.PixelAt(16, 2), kWhitePixel);  // outside the clip
    EXPECT_EQ(surface.PixelAt(20, 8), kWhitePixel);

    ASSERT_TRUE(presenter.SavePng(dir / "frame.png"));
    const auto saved = ImageDecoder::DecodeFile(dir / "frame.png", kRendererImageLimits);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 30u);  // the client area, not the 64 × 64 target
    EXPECT_EQ(saved->height, 20u);
    EXPECT_FALSE(presenter.SavePng(dir / "no" / "folder.png"));
}

// A DPI of 0 from the presenter counts as none, so 96 is used. A later change at the presenter
// shows through without a new bind, and an override reaches the context that already exists.
TEST(WindowRenderer, DpiIsTheOverrideElseThePresentersElse96) {
    OffscreenPresenter presenter({10, 10}, 0);
    WindowRenderer renderer;
    EXPECT_FLOAT_EQ(renderer.Dpi(), 96);
    ASSERT_TRUE(renderer.BindWindow(&presenter));
    EXPECT_FLOAT_EQ(renderer.Dpi(), 96);
    presenter.SetDpi(120);
    EXPECT_FLOAT_EQ(renderer.Dpi(), 120);
    renderer.SetDpiOverride(144);
    EXPECT_FLOAT_EQ(renderer.Context()->Dpi(), 144);
    renderer.SetDpiOverride(-5);  // 0: the presenter's again
    EXPECT_FLOAT_EQ(renderer.Dpi(), 120);
    EXPECT_FLOAT_EQ(renderer.Context()->Dpi(), 120);
}

TEST(WindowRenderer, ClipStackIntersectsAndCullsStrictly) {
    WindowRenderer renderer;
    renderer.PopClip();  // empty: nothing happens
    EXPECT_TRUE(renderer.IsVisibleInClip({1000, 1000, 1, 1}));
    renderer.PushClip({0, 0, 100, 50});
    renderer.PushClip({80, 40, 100, 100});
    EXPECT_TRUE(renderer.IsVisibleInClip({90, 45, 1, 1}));
    EXPECT_FALSE(renderer.IsVisibleInClip({100, 45, 5, 5}));  // touches the right edge only
    EXPECT_FALSE(renderer.IsVisibleInClip({90, 30, 5, 10}));  // touches the top edge only
    renderer.PushClip({200, 200, 10, 10});  // disjoint: an empty clip at (200, 200)
    // This rectangle covers the earlier 80..100 × 40..50 overlap, so it is the disjoint clip on
    // top that culls it.
    EXPECT_FALSE(renderer.IsVisibleInClip({0, 0, 150, 150}));
    renderer.PopClip();
    renderer.PopClip();
    EXPECT_TRUE(renderer.IsVisibleInClip({10, 10, 1, 1}));
    renderer.BeginFrame();  // a new frame starts without clips
    EXPECT_TRUE(renderer.IsVisibleInClip({1000, 1000, 1, 1}));
}

// Both settings belong to the target, so a change drops it and the host must bind again before
// drawing. Setting the value already in force has to keep the target, or repeating the
// configuration would cost a rebuild.
TEST(WindowRenderer, OpacityAndBackdropChangesReleaseABuiltTarget) {
    OffscreenPresenter presenter({10, 10}, 96);
    WindowRenderer renderer;
    ASSERT_TRUE(renderer.BindWindow(&presenter));
    renderer.SetOpaque(false);  // unchanged
    EXPECT_NE(renderer.Context(), nullptr);
    renderer.SetOpaque(true);
    EXPECT_EQ(renderer.Context(), nullptr);
    ASSERT_TRUE(renderer.BindWindow(&presenter));
    EXPECT_TRUE(renderer.TargetSurface()->Opaque());

    // No presenter offers a backdrop: the bind fails and the host falls back to the plain path.
    renderer.SetBackdropEnabled(true);
    EXPECT_EQ(renderer.Context(), nullptr);
    EXPECT_FALSE(renderer.BindWindow(&presenter));
    EXPECT_EQ(renderer.Context(), nullptr);
    EXPECT_TRUE(renderer.BackdropEnabled());
    renderer.SetBackdropEnabled(false);
    EXPECT_TRUE(renderer.BindWindow(&presenter));
}

TEST(WindowRenderer, PlainTextDrawsInTheThemeFamily) {
    OffscreenPresenter presenter({80, 30}, 96);
    WindowRenderer renderer;
    ASSERT_TRUE(renderer.BindHwndTarget(&presenter));
    renderer.BeginFrame();
    ASSERT_TRUE(renderer.BeginDraw());
    renderer.Context()->Clear(kWhite);
    renderer.DrawPlainText(u"Hi 你", 16, true, {0, 0, 0, 1}, {0, 0, 80, 30}, TextAlignment::Leading,
                           ParagraphAlignment::Center, WordWrapping::NoWrap);
    EXPECT_EQ(renderer.EndDraw(), 0);  // the window's own target presents as drawing ends
    EXPECT_EQ(presenter.PresentCount(), 1);
    int inked = 0;
    // Any pixel that isn't pure white counts, so antialiased edges are ink too.
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 80; ++x) inked += presenter.Presented()->PixelAt(x, y) != kWhitePixel;
    EXPECT_GT(inked, 20);
    EXPECT_EQ(renderer.TextFormatCount(), 1u);
    // The count stays at 1 only if this request matches the cached format, which shows that
    // DrawPlainText used this family and the semi-bold weight.
    const TextFormat* format = renderer.TextFormatFor(u"Noto Sans SC", 16, kFontWeightSemiBold, TextAlignment::Leading,
                                                      ParagraphAlignment::Center, WordWrapping::NoWrap);
    EXPECT_EQ(renderer.TextFormatCount(), 1u);  // the one the text was drawn with
    EXPECT_EQ(format->fallback.kind, FontFallback::Kind::Default);
}

// Wider glyphs than the layout box: clipped, nothing of them lies past the box; unclipped, they
// spill over it. Aliased text is drawn through its own group and clipped the same way.
TEST(WindowRenderer, TextDrawnWithTheClipOptionStaysInItsLayoutBox) {
    for (const TextAntialiasMode mode : {TextAntialiasMode::Default, TextAntialiasMode::Aliased}) {
        for (const DrawTextOptions options : {DrawTextOptions::Clip, DrawTextOptions::None}) {
            OffscreenPresenter presenter({120, 60}, 96);
            WindowRenderer renderer;
            ASSERT_TRUE(renderer.BindHwndTarget(&presenter));
            renderer.BeginFrame();
            ASSERT_TRUE(renderer.BeginDraw());
            renderer.Context()->Clear(kWhite);
            renderer.Context()->SetTextAntialiasMode(mode);
            // Four letters of size 36 without wrapping run far past the box width of 20. At 96 DPI
            // a DIP is one pixel, so the box drawn at (10, 10) covers x 10..29 and y 10..39, the
            // range counted as inside below.
            const auto layout = TextLayouts::Create(u"DejaVu Sans", u"WWWW", 36, kFontWeightNormal, 20, 30,
                                                    TextAlignment::Leading, ParagraphAlignment::Near,
                                                    WordWrapping::NoWrap, {});
            ASSERT_TRUE(layout);
            renderer.Context()->DrawTextLayout(*layout, {10, 10}, *renderer.SolidBrush({0, 0, 0, 1}), options);
            renderer.EndDraw();
            int inside = 0, outside = 0;
            for (std::uint32_t y = 0; y < 60; ++y)
                for (std::uint32_t x = 0; x < 120; ++x) {
                    if (presenter.Presented()->PixelAt(x, y) == kWhitePixel) continue;
                    (x >= 10 && x < 30 && y >= 10 && y < 40 ? inside : outside) += 1;
                }
            // Asked for with both options, so that an empty drawing can't pass as a well clipped
            // one.
            EXPECT_GT(inside, 20) << static_cast<int>(mode);
            if (options == DrawTextOptions::Clip)
                EXPECT_EQ(outside, 0) << static_cast<int>(mode);
            else
                EXPECT_GT(outside, 20) << static_cast<int>(mode);
        }
    }
}

// A presenter with a backdrop layer that records what it is told.
class BackdropPresenter : public OffscreenPresenter, public BackdropLayer {
public:
    BackdropPresenter() : OffscreenPresenter({100, 50}, 120) {}
    BackdropLayer* Backdrop() override { return this; }
    bool WallpaperOffered() const override { return false; }
    // Records the effect before answering, so a refused one is in the list too. After a refusal
    // the last entry is therefore the one to check, not the count.
    bool SetEffect(const BackdropEffect& e) override {
        effects.push_back(e);
        return accept;
    }
    void Place(const BackdropPlacement& p) override { placement = p; }

    std::vector<BackdropEffect> effects;
    BackdropPlacement placement;
    bool accept = true;
};

// The scale is 120 / 96 = 1.25. Left 10.2 gives 12.75, rounded to 13; the right edge 110.2 gives
// 137.75, rounded to 138, and the width is the difference, 125. Top 6.25 and bottom 56.25 give 6
// and a height of 50 the same way. A negative radius turns into 0, and a width or height of zero
// or less makes the placement invisible.
TEST(Backdrop, PlacementRoundsEdgesToPixels) {
    EXPECT_EQ(PlaceBackdrop({10.2f, 5, 100, 40}, 8, 120), (BackdropPlacement{true, 13, 6, 125, 50, 10}));
    EXPECT_EQ(PlaceBackdrop({0, 0, 10, 10}, -3, 96), (BackdropPlacement{true, 0, 0, 10, 10, 0}));
    EXPECT_FALSE(PlaceBackdrop({0, 0, 0, 10}, 3, 96).visible);
    EXPECT_FALSE(PlaceBackdrop({0, 0, 10, -1}, 3, 96).visible);
}

// Opacities are brought into 0..1: 1.5 becomes 1 and -0.2 becomes 0. With 0 and -1 no opacity is
// left above zero, and the effect is described as plain.
TEST(Backdrop, EffectClampsOpacitiesAndFallsBackToTheHostBrush) {
    const BackdropEffect plain = DescribeBackdropEffect({1, {0.5f, 0.5f, 0.5f, 1}, 0, -1}, true);
    EXPECT_TRUE(plain.plain);
    EXPECT_TRUE(plain.wallpaper);
    const BackdropEffect clamped = DescribeBackdropEffect({1, {0.2f, 0.4f, 0.6f, 1}, 1.5f, -0.2f}, false);
    EXPECT_FALSE(clamped.plain);
    EXPECT_FALSE(clamped.wallpaper);  // kind 1 without the wallpaper brush uses the host backdrop
    EXPECT_FLOAT_EQ(clamped.luminosity_opacity, 1);
    EXPECT_FLOAT_EQ(clamped.tint_opacity, 0);
    EXPECT_FLOAT_EQ(clamped.blue, 0.6f);
}

// The first bind builds one effect; after that the number of recorded effects shows which
// parameter changes reach the layer.
TEST(Backdrop, RendererRebuildsTheEffectOnlyForRealChanges) {
    BackdropPresenter presenter;
    WindowRenderer renderer;
    renderer.SetBackdropEnabled(true);
    ASSERT_TRUE(renderer.BindWindow(&presenter));
    EXPECT_EQ(presenter.effects.size(), 1u);
    EXPECT_FALSE(presenter.placement.visible);  // hidden until placed

    renderer.SetBackdropRect({10.2f, 5, 100, 40}, 8);
    EXPECT_EQ(presenter.placement, (BackdropPlacement{true, 13, 6, 125, 50, 10}));
    renderer.SetBackdropRect({0, 0, 0, 0}, 8);
    EXPECT_FALSE(presenter.placement.visible);

    BackdropParams params;
    params.Tint.a = 0.3f;  // only the alpha differs: no rebuild
    renderer.SetBackdropParams(params);
    EXPECT_EQ(presenter.effects.size(), 1u);
    params.TintOpacity = 0.5f;
    renderer.SetBackdropParams(params);
    ASSERT_EQ(presenter.effects.size(), 2u);
    EXPECT_FALSE(presenter.effects.back().plain);

    presenter.accept = false;  // a failed rebuild releases; the next bind builds again
    params.TintOpacity = 0.7f;
    renderer.SetBackdropParams(params);
    EXPECT_EQ(renderer.Context(), nullptr);
    EXPECT_FALSE(renderer.BindWindow(&presenter));
    presenter.accept = true;
    EXPECT_TRUE(renderer.BindWindow(&presenter));
    // The parameters outlive the release: the 0.7 set while the layer refused is in the effect
    // built by the later bind.
    EXPECT_FLOAT_EQ(presenter.effects.back().tint_opacity, 0.7f);
}

}  // namespace
}  // namespace orvelui
