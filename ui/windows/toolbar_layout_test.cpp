/*
 * Checks the toolbar's layout functions against literal numbers and strings, mostly with tables of
 * cases run in a loop that stream the case's name or inputs into the failure text. Because the
 * expected pixels are literals, a changed constant such as the 0.7 DIP slack or the 10 DIP margin
 * shows up here. The apply-log test is the one whose checks depend on each other, since its log
 * object carries state from call to call.
 */
#include "ui/windows/toolbar_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace floating_toolbar {
namespace {

TEST(ToolbarLayoutTest, ContentScaleFollowsFontSizeAndScale) {
    struct Case {
        double scale;
        int font;
        float s;
    };
    // The factor is font size over 24 times the scale: 28 / 24 × 1.5 = 1.75, and 16 / 24 × 0.75 =
    // 0.5. In {-2.0, 12} the scale counts as 1 and the font size still halves the result.
    const Case cases[] = {
        {1.0, 24, 1.0F}, {0.75, 16, 0.5F}, {1.5, 28, 1.75F},
        // Unset or broken values count as 1; a product near 0 falls back to 1.
        {0.0, 24, 1.0F}, {-2.0, 12, 0.5F}, {1.0, 0, 1.0F}, {0.01, 24, 1.0F},
    };
    for (const Case& c : cases) {
        const float s = ToolbarContentScale(c.scale, c.font);
        EXPECT_FLOAT_EQ(s, c.s) << c.scale << " " << c.font;
    }
    // With s at 1 these two pin the unscaled constants themselves.
    EXPECT_FLOAT_EQ(kBarHeight * ToolbarContentScale(1.0, 24), 35.0F);
    EXPECT_FLOAT_EQ(kButtonSize * ToolbarContentScale(1.0, 24), 26.0F);
}

// The first check has both flags set, which shows that IPA mode outranks Caps Lock.
TEST(ToolbarLayoutTest, ButtonLabels) {
    EXPECT_EQ(IpaButtonLabel(true, true), "IPA");
    EXPECT_EQ(IpaButtonLabel(false, true), "汉字");
    EXPECT_EQ(IpaButtonLabel(false, false), "IPA");

    // The second field is the name used for chooser entries and the third the short name used on
    // the rule button. Two entries share the id "x", so the "x" case below has to end on "last".
    const std::vector<ipa::TranscriptionRuleInfo> catalogue{{"beijing", "北京", "北京话", "b.tsv"}, {"x", "X", "first", "x.tsv"}, {"x", "X2", "last", "x.tsv"}};
    struct Case {
        std::string_view selection;
        bool open;
        std::string label;
    };
    const Case cases[] = {
        {"beijing", false, "北京话 ▴"},
        {"beijing", true, "北京话 ▾"},
        {"x", false, "last ▴"},
        {"invalid", false, "选择转写 ▴"},
        {"", true, "选择转写 ▾"},
    };
    for (const Case& c : cases) EXPECT_EQ(RuleButtonLabel(catalogue, c.selection, c.open), c.label) << c.selection;
    // A selection without a catalogue to look it up in leaves the default label.
    EXPECT_EQ(RuleButtonLabel({}, "beijing", false), "选择转写 ▴");
    EXPECT_EQ(RuleEntryLabel(catalogue[0], "beijing"), "✓ 北京");
    EXPECT_EQ(RuleEntryLabel(catalogue[1], "beijing"), "  X");
}

TEST(ToolbarLayoutTest, ChooserRowsAndTheBarStayingPut) {
    EXPECT_EQ(ChooserRows(5), (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(ChooserRows(4), (std::vector<int>{2, 2}));
    EXPECT_TRUE(ChooserRows(0).empty());
    // Five entries make three rows, and 3 × 30 = 90.
    EXPECT_FLOAT_EQ(ChooserHeight(5, true, 1.0F), 90.0F);
    EXPECT_FLOAT_EQ(ChooserHeight(5, true, 0.5F), 45.0F);
    EXPECT_FLOAT_EQ(ChooserHeight(5, false, 1.0F), 0.0F);

    // Opening moves the window up by the list, closing moves it back by as much.
    const float open = ChooserHeight(5, true, 1.0F);
    // The arguments are the old scale and height, then the new ones: 1 × 0 − 1 × 90 = −90, where
    // negative is upwards.
    EXPECT_EQ(ChooserShift(1.0F, 0.0F, 1.0F, open), -90);
    EXPECT_EQ(ChooserShift(1.0F, open, 1.0F, 0.0F), 90);
    // One row at scale 1.5 moves by lroundf(1.5 × 30); never placed counts the current scale.
    EXPECT_EQ(ChooserShift(0.0F, 0.0F, 1.5F, ChooserHeight(1, true, 1.0F)), -45);
    // Placing again with nothing changed must not move the window, or the bar would creep at each
    // relayout.
    EXPECT_EQ(ChooserShift(1.5F, 30.0F, 1.5F, 30.0F), 0);
}

TEST(ToolbarLayoutTest, CardInsetsWithAndWithoutShadow) {
    struct Case {
        std::int32_t w, h;
        float scale;
        bool shadow;
        float card_height;
        monitors::Insets insets;
    };
    // At scale 1.5 the left inset is floor(15.3 × 1.5) = 22 and the right one 450 − ceil(268.7 ×
    // 1.5) = 46. Without the shadow, 1 − 0.7 = 0.3 floors to 0. A scale of 0 gives empty insets.
    const Case cases[] = {
        // 300 × 100 at scale 1 with the shadow: (16-0.7)→15, (14-0.7)→13, right 31, bottom 100-ceil(49.7)=50.
        {300, 100, 1.0F, true, 35.0F, {15, 13, 31, 50}},
        {450, 150, 1.5F, true, 35.0F, {22, 19, 46, 75}},
        {200, 40, 1.0F, false, 35.0F, {0, 0, 0, 3}},
        {300, 100, 0.0F, true, 35.0F, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CardInsets(c.w, c.h, c.scale, c.shadow, c.card_height), c.insets) << c.w << "×" << c.h;
}

// The card, not the window, keeps 10 DIPs from the primary monitor's right edge and from the top
// of the taskbar's thickness; the shadow's room hangs past them.
TEST(ToolbarLayoutTest, StartCornerPutsTheCardTenDipsFromTheEdges) {
    struct Case {
        const char* what;
        monitors::Rect primary;
        std::int32_t taskbar, cx, cy;
        monitors::Insets insets;
        float scale;
        monitors::Point origin;
    };
    // At scale 1.5 the margin is 15, so x = 48 + 1920 − 15 − 593 = 1360. The last case has its
    // right edge at 0 and a scale of 0, which counts as 1: x = 0 − 10 − 200 = −210.
    const Case cases[] = {
        // 395 × 83 with the shadow's room (15, 13, 32, 34): the card ends at 1910 and 1070.
        {"1920 × 1080", {0, 0, 1920, 1080}, 0, 395, 83, {15, 13, 32, 34}, 1.0F, {1547, 1021}},
        {"bottom taskbar", {0, 0, 1920, 1080}, 40, 395, 83, {15, 13, 32, 34}, 1.0F, {1547, 981}},
        {"scale 1.5", {0, 0, 1920, 1080}, 40, 593, 125, {22, 19, 48, 51}, 1.5F, {1360, 951}},
        {"no room", {0, 0, 1920, 1080}, 0, 200, 40, {}, 1.0F, {1710, 1030}},
        {"second origin", {-1280, 0, 0, 800}, 0, 200, 40, {}, 0.0F, {-210, 750}},
    };
    for (const Case& c : cases) {
        const monitors::Point o = StartCornerOrigin(c.primary, c.taskbar, c.cx, c.cy, c.insets, c.scale);
        EXPECT_EQ(o, c.origin) << c.what;
        // Besides the literal origin, the loop works back from it to the card's edges and checks
        // the gap directly.
        const auto margin = static_cast<std::int32_t>(std::lround((c.scale > 0 ? c.scale : 1.0F) * 10));
        // x + cx is the window's right edge; taking off the right inset gives the card's.
        EXPECT_EQ(c.primary.right - (o.x + c.cx - c.insets.right), margin) << c.what;
        EXPECT_EQ(c.primary.bottom - c.taskbar - (o.y + c.cy - c.insets.bottom), margin) << c.what;
    }
}

TEST(ToolbarLayoutTest, EstimatesAndWorkAreaLimit) {
    // One button: 30 + 59 = 89 DIPs.
    EXPECT_EQ(EstimatedWidth(1, 24, 1.0), 89);
    EXPECT_EQ(EstimatedWidth(0, 28, 1.5), 103);  // 28/24 × 59 × 1.5 = 103.25
    EXPECT_EQ(EstimatedHeight(24, 1.0), 35);
    EXPECT_EQ(EstimatedHeight(28, 1.5), 61);  // 61.25
    const monitors::Rect work{0, 0, 1920, 1040};
    // A fraction of a pixel rounds up so that the content fits: 400.2 becomes 401, and below 83 ×
    // 1.5 = 124.5 becomes 125.
    EXPECT_EQ(WindowPixels(400.2, 83, work, 1.0F), (PixelSize{401, 83}));
    EXPECT_EQ(WindowPixels(400, 83, work, 1.5F), (PixelSize{600, 125}));
    // Wider than the work area: exactly as wide as it.
    EXPECT_EQ(WindowPixels(5000, 83, work, 1.5F), (PixelSize{1920, 125}));
}

TEST(ToolbarLayoutTest, VisibilityDecision) {
    struct Case {
        const char* what;
        VisibilityInputs in;
        bool shown;
    };
    // The fields are client, ime_active, configured, fullscreen and auto_hidden. Each hidden case
    // flips one of the four deciding flags, so a dropped condition fails under its own name.
    const Case cases[] = {
        {"active client, on, no full screen", {7, true, true, false, false}, true},
        {"full-screen foreground", {7, true, true, true, false}, false},
        {"setting off", {7, true, false, false, false}, false},
        {"no input context", {0, false, true, false, false}, false},
        {"faded out", {7, true, true, false, true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ShouldShow(c.in), c.shown) << c.what;
}

TEST(ToolbarLayoutTest, IdenticalAppliesAreWrittenOnce) {
    // Flags not named here keep their default of false and still appear in the record.
    ApplyFacts facts{.reason = "input-state-changed", .inputs = {3, true, true, false, false}, .should_show = true};
    const std::string record = FormatApplyRecord(facts);
    EXPECT_EQ(record,
              "apply reason=input-state-changed active_client=3 ime_active=true configured=true fullscreen=false "
              "auto_hidden=false should_show=true was_visible=false was_cloaked=false presenter_ready=false");
    ApplyRecordLog log;
    EXPECT_EQ(log.take(record), std::vector<std::string>{record});
    // Four silent repeats build up the count that the next different record reports.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(log.take(record).empty());
    // A new reason alone makes the record different. Going back to the first record later writes
    // it again, because the log compares with the last record and not with earlier ones.
    facts.reason = "fullscreen-exit";
    const std::string next = FormatApplyRecord(facts);
    EXPECT_EQ(log.take(next),
              (std::vector<std::string>{"  (preceding apply record repeated 4 more times)", next}));
    // The count starts again after it was written.
    EXPECT_EQ(log.take(record), std::vector<std::string>{record});
}

// The work area is printed as two corners, top-left and bottom-right, not as a corner and a size.
TEST(ToolbarLayoutTest, DragClampLine) {
    EXPECT_EQ(FormatDragClamp({1800, 900}, {1653, 900}, {0, 0, 1920, 1040}),
              "ftb drag clamped from (1800,900) to (1653,900) work=(0,0)-(1920,1040)");
}

}  // namespace
}  // namespace floating_toolbar
