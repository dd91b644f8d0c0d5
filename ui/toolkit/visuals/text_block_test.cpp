/*
 * Checks the text block's measured sizes, its invalidation requests, its painted pixels and its
 * ties to a window. Size tests compare two measures or a measure with a bare layout, so they do
 * not depend on exact font metrics. Painting tests go through Drawn, which runs one block through
 * measure, arrange and render on an offscreen target and then reads pixels back. Tests that depend
 * on real glyphs skip themselves where no font can be laid out.
 */
#include "ui/toolkit/visuals/text_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/visual_fixture.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/visuals/window.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {
namespace {

constexpr ColorF kWhite{1, 1, 1, 1};

// A layout object alone is not enough: only a width above 0 for a real letter shows that a font
// was found.
bool HaveFonts() {
    const auto layout = TextLayouts::Create(u"DejaVu Sans", u"a", 16, kFontWeightNormal, 100, 100,
                                            TextAlignment::Leading, ParagraphAlignment::Near, WordWrapping::Wrap, {});
    return layout && layout->Metrics().width > 0;
}

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the test running.
#define REQUIRE_FONTS() \
    if (!HaveFonts()) GTEST_SKIP() << "no font can be laid out here"

// Builds a new block each time, so no cached layout carries over. The 500 available is wide enough
// that the short texts neither wrap nor reach the width limit.
float MeasuredWidth(const std::u16string& text, std::optional<std::size_t> caret) {
    auto block = std::make_shared<TextBlock>(text, 16, kWhite, false);
    block->SetFontFamily(u"DejaVu Sans");
    if (caret) block->ShowCaretAt(*caret);
    return block->Measure({500, 500}).width;
}

TEST(TextBlock, TheCaretWidensTheTextByItsGapOrItsTrailingBar) {
    REQUIRE_FONTS();
    const float plain = MeasuredWidth(u"abc", std::nullopt);
    struct Case {
        std::size_t caret;
        float added;
    };
    // "abc" has three units, so carets 0 and 1 open a gap, while 3 and the out-of-range 10 both
    // stand after the last character.
    const Case cases[] = {{0, TextBlock::kCaretGapWidth}, {1, TextBlock::kCaretGapWidth},
                          {3, TextBlock::kTrailingCaretWidth}, {10, TextBlock::kTrailingCaretWidth}};
    for (const Case& c : cases) EXPECT_NEAR(MeasuredWidth(u"abc", c.caret) - plain, c.added, 0.01f) << c.caret;

    // Nothing to lay out gives 0, which is raised to the minimum of 1. With a caret the 2.75 is
    // added first and already exceeds that minimum.
    EXPECT_FLOAT_EQ(MeasuredWidth(u"", std::nullopt), 1);
    EXPECT_FLOAT_EQ(MeasuredWidth(u"", 0), TextBlock::kTrailingCaretWidth);
    // Inside a surrogate pair the caret stands before the pair.
    EXPECT_FLOAT_EQ(MeasuredWidth(u"a\U0001F600b", 2), MeasuredWidth(u"a\U0001F600b", 1));
}

TEST(TextBlock, EmptyTextIsOneLineHighWithItsPadding) {
    REQUIRE_FONTS();
    auto block = std::make_shared<TextBlock>(u"", 16, kWhite, false);
    block->SetFontFamily(u"DejaVu Sans");
    const SizeF size = block->Measure({200, 200});
    const auto layout = TextLayouts::Create(u"DejaVu Sans", u"", 16, kFontWeightNormal, 200, 1e9f,
                                            TextAlignment::Leading, ParagraphAlignment::Near, WordWrapping::Wrap, {});
    ASSERT_TRUE(layout);
    // The 6 is the default padding, 3 above and 3 below. The text counts as at least its font size
    // of 16, so the height never falls below 22.
    EXPECT_FLOAT_EQ(size.height, std::ceil(std::max(16.0f + 6, layout->Metrics().height + 6)));
}

TEST(TextBlock, SettersInvalidateOnlyOnAChange) {
    testsupport::RecordingWindow window;
    auto block = std::make_shared<TextBlock>(u"abc", 16, kWhite, false);
    // With no parent the block is the top of its own tree, so its measure requests go straight to
    // this window.
    block->AttachWindow(&window);
    struct Case {
        std::string name;
        std::function<void()> change;
        std::size_t measures;
    };
    // The cases share one block and run in order. The second fallback call counts as unchanged
    // only because the first has set the list, and a spacing of -3 equals the default once clamped
    // to 0.
    const Case cases[] = {
        {"the same size", [&] { block->SetFontSize(16); }, 0},
        {"another size", [&] { block->SetFontSize(18); }, 1},
        {"the same text still re-measures", [&] { block->SetText(u"abc"); }, 1},
        {"the same spacing", [&] { block->SetLetterSpacing(-3); }, 0},
        {"a first fallback list, even empty", [&] { block->SetFallbackFontFamilies({}); }, 1},
        {"the same fallback list again", [&] { block->SetFallbackFontFamilies({}); }, 0},
        {"hiding a hidden caret", [&] { block->HideCaret(); }, 0},
        {"alignment repaints only", [&] { block->SetTextAlignment(TextAlignment::Center); }, 0},
        {"a background repaints only", [&] { block->SetBackground(kWhite, -5); }, 0},
    };
    for (const Case& c : cases) {
        // Emptied before each change, so the count belongs to that case alone.
        window.measure_requests.clear();
        c.change();
        EXPECT_EQ(window.measure_requests.size(), c.measures) << c.name;
    }
    EXPECT_FLOAT_EQ(block->BackgroundRadius(), 0);
}

TEST(TextBlock, AVisibleBottomBandAddsItsThickness) {
    REQUIRE_FONTS();
    auto block = std::make_shared<TextBlock>(u"abc", 16, kWhite, false);
    const float plain = block->Measure({200, 200}).height;
    // Alpha 0 makes the band invisible, and then its thickness of 2 must not count. The setter
    // also invalidates the measure; without that, the same available size would return the cached
    // result.
    block->SetBottomBorder({1, 0, 0, 0}, 2);
    EXPECT_FLOAT_EQ(block->Measure({200, 200}).height, plain);
    block->SetBottomBorder({1, 0, 0, 1}, 2);
    EXPECT_FLOAT_EQ(block->Measure({200, 200}).height, plain + 2);
    EXPECT_FLOAT_EQ(block->TextSize().height, plain + 2);
}

// Draws one block at (0, 0) into a 120 × 40 offscreen window.
struct Drawn {
    // The context is used only between BeginDraw and EndDraw, and the block is measured before it
    // is arranged. Inside the body the name block means the parameter, which has been moved from
    // and is empty, hence this->block.
    explicit Drawn(std::shared_ptr<TextBlock> block, RectF bounds) : block(std::move(block)) {
        renderer.BindHwndTarget(&presenter);
        renderer.BeginFrame();
        renderer.BeginDraw();
        renderer.Context()->Clear({0, 0, 0, 1});
        this->block->Measure({bounds.width, bounds.height});
        this->block->Arrange(bounds);
        this->block->Render(renderer);
        renderer.EndDraw();
    }
    // 0xAARRGGBB of a pixel, each channel within 8 of what is expected.
    void ExpectPixel(std::uint32_t x, std::uint32_t y, std::uint32_t expected) const {
        const std::uint32_t got = presenter.Presented()->PixelAt(x, y);
        // Compares one byte per step, from blue at shift 0 to alpha at shift 24. The tolerance
        // leaves room for rounding in the blending.
        for (int shift = 0; shift < 32; shift += 8) {
            const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((expected >> shift) & 0xFF);
            EXPECT_NEAR(a, b, 8) << x << "," << y << " got " << std::hex << got;
        }
    }
    // Declared before the renderer, so it is destroyed after the renderer that is bound to it.
    OffscreenPresenter presenter{{120, 40}, 96};
    WindowRenderer renderer;
    std::shared_ptr<TextBlock> block;
};

TEST(TextBlock, DrawsBackgroundBandAndCaret) {
    REQUIRE_FONTS();
    auto block = std::make_shared<TextBlock>(u"ab", 16, kWhite, false);
    block->SetBackground({0, 0, 1, 1}, 0);
    block->SetBottomBorder({1, 0, 0, 1}, 4);
    block->SetCaretColor({0, 1, 0, 1});
    block->ShowCaretAt(1);
    // The block is 30 high with a band of 4, so the band covers rows 26 to 30 and row 28 lies
    // inside it.
    Drawn d(block, {0, 0, 100, 30});
    d.ExpectPixel(95, 5, 0xFF0000FF);   // background, right of the text
    d.ExpectPixel(50, 28, 0xFFFF0000);  // the band along the bottom
    d.ExpectPixel(110, 5, 0xFF000000);  // outside the block
    const RectF caret = block->CaretRect();
    ASSERT_GT(caret.height, 0);
    EXPECT_FLOAT_EQ(caret.height, 16 * 1.2f);
    // Samples the middle of the bar. Green here shows that the caret uses its own colour, and that
    // no white glyph covers it.
    d.ExpectPixel(static_cast<std::uint32_t>(caret.x + caret.width / 2), static_cast<std::uint32_t>(caret.y + caret.height / 2),
                  0xFF00FF00);
}

// A glyph wider than the block stays inside the block's layout box.
TEST(TextBlock, TextIsClippedToItsLayoutBox) {
    REQUIRE_FONTS();
    auto block = std::make_shared<TextBlock>(u"WW", 36, kWhite, false);
    block->SetFontFamily(u"DejaVu Sans");
    Drawn d(block, {0, 0, 20, 40});
    int inside = 0;
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 120; ++x) {
            // Inside the block, pixels that differ from the black background are counted; outside
            // it, each one must still be black.
            if (x < 20) {
                inside += d.presenter.Presented()->PixelAt(x, y) != 0xFF000000;
                continue;
            }
            d.ExpectPixel(x, y, 0xFF000000);
            // Stops at the first stray pixel, as up to 4000 pixels lie outside the block.
            if (::testing::Test::HasFailure()) return;
        }
    // Without this, a block that drew nothing at all would pass.
    EXPECT_GT(inside, 20);
}

TEST(TextBlock, TheArrangedWidthRewrapsTheTextBeforeDrawing) {
    REQUIRE_FONTS();
    auto block = std::make_shared<TextBlock>(u"one two three four", 16, kWhite, false);
    // At 40 wide the words need several lines. Drawn measures again at 400, where fewer are
    // needed, so the final text size must be lower than this height.
    const float wrapped = block->Measure({40, 500}).height;
    block->Arrange({0, 0, 400, wrapped});
    Drawn d(block, {0, 0, 400, wrapped});
    EXPECT_LT(block->TextSize().height, wrapped);
}

// A layout that runs after SetText and then SetChild replaced that block must not reach it.
TEST(TextBlock, AReplacedBlockThatAskedForAMeasureIsForgotten) {
    OffscreenPresenter presenter({100, 50}, 96);
    Window window(u"c", u"t", 100, 50);
    window.SetHwnd(&presenter);
    auto container = std::make_shared<Container>(std::make_shared<TextBlock>(u"a", 12, kWhite, false));
    auto root = std::make_unique<VisualRoot>();
    root->SetRootVisual(container);
    window.SetVisualRoot(std::move(root));
    window.Root()->UpdateLayout({100, 50});
    // The test keeps no reference to this block, so nothing here holds it alive once it is
    // replaced.
    std::static_pointer_cast<TextBlock>(container->Child())->SetText(u"b");
    container->SetChild(std::make_shared<TextBlock>(u"c", 12, kWhite, false));
    window.Root()->UpdateLayout({100, 50});
    // A width above 0 shows that the second pass reached the new child. No font is needed, since a
    // block is at least 1 wide.
    EXPECT_GT(container->Child()->DesiredSize().width, 0);
}

TEST(TextBlock, AHostsBlockOutlivesItsWindow) {
    auto block = std::make_shared<TextBlock>(u"a", 12, kWhite, false);
    {
        OffscreenPresenter presenter({100, 50}, 96);
        Window window(u"c", u"t", 100, 50);
        window.SetHwnd(&presenter);
        auto root = std::make_unique<VisualRoot>();
        root->SetRootVisual(block);
        window.SetVisualRoot(std::move(root));
        // Makes sure the link existed, or the null check at the end would prove nothing.
        ASSERT_EQ(block->Window(), &window);
    }
    // Both calls ask for a new measure, and ShowCaretAt for a repaint too. With the window gone,
    // they must find no link to follow.
    block->SetText(u"after");
    block->ShowCaretAt(2);
    EXPECT_EQ(block->Window(), nullptr);
}

}  // namespace
}  // namespace orvelui
