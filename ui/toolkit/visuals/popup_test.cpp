/*
 * Checks where a popup lands relative to its anchor, how the two hosts open and close it, and how
 * its opening fade renders. The placement test arranges a bare popup; the others, except the one
 * without a window or root, use Layered for a visual tree and popup layer. A host reaches that
 * layer through the window double's root pointer, so it must be attached before it can open.
 * Bounds are read after a layout pass, not straight after opening.
 */
#include "ui/toolkit/visuals/popup.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/offscreen_canvas.h"
#include "tests/support/visual_fixture.h"
#include "ui/toolkit/media/clock.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/visuals/visual_root.h"

namespace orvelui {
namespace {

using testsupport::OffscreenCanvas;
using testsupport::Probe;

// A popup of 200 × 100: its content plus the padding of 12 on each side.
std::shared_ptr<Popup> PopupOf200x100() { return std::make_shared<Popup>(Probe(176, 76)); }

TEST(Popup, PlacesItselfNextToTheAnchorInsideTheWindow) {
    struct Case {
        std::string name;
        RectF anchor;
        std::int32_t placement;
        bool match_width, constrain;
        RectF expected;
    };
    // The results follow from a gap of 8 to the anchor and an equal margin to the window's edges.
    // The second case would end at 250 + 20 + 8 + 100 = 378, past 300, so it goes to 250 - 8 - 100
    // = 142, and its x drops to 400 - 8 - 200 = 192. The third would start at 30 - 8 - 100 = -78,
    // so it lands below at 58. A matched width can widen the popup but not narrow it: anchors 80
    // wide leave it at 200.
    const Case cases[] = {
        {"below", {10, 50, 80, 20}, 0, true, true, {10, 78, 200, 100}},
        {"flipped above and pulled left", {350, 250, 40, 20}, 0, true, true, {192, 142, 200, 100}},
        {"above does not fit: below", {10, 30, 80, 20}, 1, true, true, {10, 58, 200, 100}},
        {"above", {10, 250, 80, 20}, 1, true, true, {10, 142, 200, 100}},
        {"other placements never flip, only clamp", {10, 250, 80, 20}, 2, true, true, {10, 192, 200, 100}},
        {"anchor width", {150, 50, 300, 20}, 0, true, true, {92, 78, 300, 100}},
        {"own width", {150, 50, 300, 20}, 0, false, true, {150, 78, 200, 100}},
        {"unconstrained", {350, 250, 40, 20}, 0, true, false, {350, 278, 200, 100}},
    };
    for (const Case& c : cases) {
        auto popup = PopupOf200x100();
        popup->SetAnchorRect(c.anchor);
        popup->SetPlacement(c.placement);
        popup->SetMatchAnchorWidth(c.match_width);
        popup->SetConstrainToWindow(c.constrain);
        popup->ArrangeInWindow({400, 300});
        const RectF& b = popup->Bounds();
        EXPECT_FLOAT_EQ(b.x, c.expected.x) << c.name;
        EXPECT_FLOAT_EQ(b.y, c.expected.y) << c.name;
        EXPECT_FLOAT_EQ(b.width, c.expected.width) << c.name;
        EXPECT_FLOAT_EQ(b.height, c.expected.height) << c.name;
    }
}

// A tree in a 400 × 300 window with its popup layer: the window double hands out the root.
struct Layered {
    explicit Layered(std::shared_ptr<Visual> root_visual) {
        window.root = &root;
        root.SetRootVisual(std::move(root_visual));
        root.AttachWindow(&window);
        Layout();
    }
    void Layout() { root.UpdateLayout({400, 300}); }
    // A press and release as the window routes them: light dismiss first, then the hit visual.
    void Click(float x, float y) {
        const PixelPoint pixel{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
        Visual* hit = root.HitTest({x, y});
        root.LightDismiss({x, y}, hit);
        // Dismissing can take a popup out from under the point, so the target is looked up again;
        // the first result may belong to a visual that has just closed.
        hit = root.HitTest({x, y});
        if (hit == nullptr || !hit->OnPointerPressed(pixel, 1)) return;
        hit->OnPointerReleased(pixel, 0);
    }

    // Declared before the root, so that the root, which was given a pointer to the window, is
    // destroyed first.
    testsupport::RecordingWindow window;
    VisualRoot root;
};

// A host 100 × 30 at the top-left of the window, above a filler.
struct HostCase {
    std::shared_ptr<Popup> popup = PopupOf200x100();
    std::shared_ptr<PopupHost> host = std::make_shared<PopupHost>(Probe(100, 30), popup);
    std::shared_ptr<StackPanel> stack = std::make_shared<StackPanel>(0);
    std::unique_ptr<Layered> layered;

    HostCase() {
        // Start keeps the host at its own width of 100, so that x 200 lies outside it in the press
        // and release test.
        host->SetHorizontalAlignment(Alignment::Start);
        stack->AddChild(host);
        stack->AddChild(Probe(400, 200));
        layered = std::make_unique<Layered>(stack);
    }
};

TEST(PopupHost, ClicksToggleThePopupBelowTheHost) {
    HostCase h;
    VisualRoot& root = h.layered->root;
    h.layered->Click(10, 10);
    ASSERT_TRUE(h.host->IsOpen());
    ASSERT_TRUE(root.IsPopupOpen(h.popup.get()));
    h.layered->Layout();
    EXPECT_FLOAT_EQ(h.popup->Bounds().x, 0);
    EXPECT_FLOAT_EQ(h.popup->Bounds().y, 38);

    // The second click closes it without the dismiss callback; a light dismiss runs it.
    h.layered->Click(10, 10);
    EXPECT_FALSE(h.host->IsOpen());
    EXPECT_FALSE(root.IsPopupOpen(h.popup.get()));
    h.layered->Click(10, 10);
    ASSERT_TRUE(h.host->IsOpen());
    // This point misses both the host, 100 × 30, and the popup, which spans x 0 to 200 and y 38 to
    // 138.
    h.layered->Click(300, 290);
    EXPECT_FALSE(root.IsPopupOpen(h.popup.get()));
    EXPECT_FALSE(h.host->IsOpen());
    h.layered->Click(10, 10);
    EXPECT_TRUE(h.host->IsOpen()) << "opens again after a light dismiss";
}

TEST(PopupHost, FocusGoesToThePopupsFirstFocusableVisual) {
    auto field = Probe(50, 20);
    field->focusable = true;
    auto popup = std::make_shared<Popup>(field);
    auto host = std::make_shared<PopupHost>(Probe(100, 30), popup);
    Layered layered(host);
    host->OpenPopup();
    EXPECT_EQ(layered.window.focused, field.get());
    host->OpenPopup();  // open already: nothing
    EXPECT_EQ(layered.root.Popups().size(), 1u);
}

// The release still counts as handled because it ends the press the host took, but the toggle also
// needs it to land on the host. The events go straight to the host because Click uses one point
// for both.
TEST(PopupHost, PressInsideReleaseOutsideDoesNothing) {
    HostCase h;
    EXPECT_TRUE(h.host->OnPointerPressed({10, 10}, 1));
    EXPECT_TRUE(h.host->OnPointerReleased({200, 10}, 0));
    EXPECT_FALSE(h.host->IsOpen());
    EXPECT_TRUE(h.layered->root.Popups().empty());
    EXPECT_FALSE(h.host->OnPointerReleased({10, 10}, 0)) << "no press left";
}

// The popup layer's dismiss callback must not reach a host that is gone.
TEST(PopupHost, HostDestroyedWhileOpenThenLightDismiss) {
    auto popup = PopupOf200x100();
    auto stack = std::make_shared<StackPanel>(0);
    auto host = std::make_shared<PopupHost>(Probe(100, 30), popup);
    host->SetHorizontalAlignment(Alignment::Start);
    stack->AddChild(host);
    Layered layered(stack);
    std::weak_ptr<PopupHost> gone;
    {
        layered.Click(10, 10);
        ASSERT_TRUE(host->IsOpen());
        gone = host;
        // The host is kept alive by its local pointer and by the stack, which the root and another
        // local pointer share. All three references are dropped, and the expiry check then proves
        // that nothing else, such as the popup layer, owns the host, so the later click really
        // runs without it.
        layered.root.SetRootVisual(Probe(400, 300));
        stack.reset();
        host.reset();
    }
    ASSERT_TRUE(gone.expired());
    layered.Layout();
    layered.Click(390, 290);
    EXPECT_TRUE(layered.root.Popups().empty());
}

TEST(ContextMenuHost, RightClickOpensTheMenuBelowThePoint) {
    auto menu = PopupOf200x100();
    auto host = std::make_shared<ContextMenuHost>(Probe(400, 300), menu);
    Layered layered(host);
    EXPECT_TRUE(host->OnRightClick({30, 40}, 0));
    ASSERT_TRUE(host->IsOpen());
    layered.Layout();
    EXPECT_FLOAT_EQ(menu->Bounds().x, 30);
    // Matches an anchor 1 high at the clicked point: 40 + 1 + the gap of 8.
    EXPECT_FLOAT_EQ(menu->Bounds().y, 49);
    // A second right click moves it.
    EXPECT_TRUE(host->OnRightClick({60, 20}, 0));
    layered.Layout();
    EXPECT_TRUE(host->IsOpen());
    EXPECT_EQ(layered.root.Popups().size(), 1u);
    EXPECT_FLOAT_EQ(menu->Bounds().x, 60);
    EXPECT_FLOAT_EQ(menu->Bounds().y, 29);
    EXPECT_FALSE(host->OnRightClick({500, 20}, 0)) << "outside the host";
    host->ClosePopup();
    EXPECT_FALSE(host->IsOpen());
    EXPECT_TRUE(layered.root.Popups().empty());

    // A light dismiss clears the host's state; one after the host died finds nobody.
    host->OpenPopupAt({10, 10});
    layered.root.ClosePopups(true);
    EXPECT_FALSE(host->IsOpen());
    host->OpenPopupAt({10, 10});
    std::weak_ptr<ContextMenuHost> gone = host;
    layered.root.SetRootVisual(Probe(400, 300));
    host.reset();
    ASSERT_TRUE(gone.expired());
    layered.root.ClosePopups(true);
}

// There are two ways of having nowhere to open: without a window the click is refused, and with a
// window that has no root it is consumed while the host stays closed. Measure and Arrange are
// called by hand because no VisualRoot lays the host out, and the point must lie inside its
// bounds.
TEST(ContextMenuHost, WithoutAWindowOrRootNothingOpens) {
    auto menu = PopupOf200x100();
    auto host = std::make_shared<ContextMenuHost>(Probe(400, 300), menu);
    EXPECT_FALSE(host->OnRightClick({30, 40}, 0));
    testsupport::RecordingWindow window;  // no root
    host->AttachWindow(&window);
    host->Measure({400, 300});
    host->Arrange({0, 0, 400, 300});
    EXPECT_TRUE(host->OnRightClick({30, 40}, 0)) << "consumed";
    EXPECT_FALSE(host->IsOpen());
}

// The popup covers x 100 to 300 and y 59 to 159, so the sampled pixel (200, 110) is close to its
// centre. Square corners and an opaque fill let that pixel's alpha stand for the popup's opacity.
// The window gets the clock before the animation starts, so that start and frames read the same
// time.
TEST(Popup, OpeningFadesInOverItsDuration) {
    ManualClock clock;
    auto content = Probe(176, 76);
    auto popup = std::make_shared<Popup>(content);
    popup->SetCornerRadius(0);
    popup->SetBackground({1, 0, 0, 1});
    popup->SetBorderColor({1, 0, 0, 1});
    Layered layered(Probe(400, 300));
    layered.window.clock = &clock;
    layered.root.OpenPopup(popup, nullptr);
    popup->SetAnchorRect({100, 50, 1, 1});
    layered.Layout();
    popup->StartOpenAnimation(150, 8, 0.96f);
    struct Step {
        std::int64_t advance_ms;
        int min_alpha, max_alpha;
        bool animating;
    };
    // At the start nothing shows; at 150 ms the final frame, and the animation ends.
    const Step steps[] = {{0, 0, 0, true}, {75, 100, 254, true}, {75, 255, 255, false}};
    for (const Step& s : steps) {
        clock.AdvanceMs(s.advance_ms);
        OffscreenCanvas canvas(400, 300);
        ASSERT_TRUE(canvas.Begin());
        popup->Render(canvas.renderer);
        canvas.End();
        const int alpha = OffscreenCanvas::Alpha(canvas.Pixel(200, 110));
        EXPECT_GE(alpha, s.min_alpha) << s.advance_ms;
        EXPECT_LE(alpha, s.max_alpha) << s.advance_ms;
        EXPECT_EQ(popup->IsAnimating(), s.animating) << s.advance_ms;
        EXPECT_EQ(layered.window.frame_requests > 0, s.animating) << s.advance_ms;
        // Cleared so that the next step counts just the requests made after this one.
        layered.window.frame_requests = 0;
    }
}

}  // namespace
}  // namespace orvelui
