/*
 * Exercises the visual root through probe visuals that count their measures, arranges, placements,
 * renders and wheel events, and through windows that record or forward requests. Most cases build
 * a small tree, attach a window, run one layout to fill the caches, then change something and
 * compare the counters, which shows which work was repeated and which was skipped. The remaining
 * ones cover popup callbacks, common ancestors and lifetimes, where visuals outlive the root or
 * die while marked dirty.
 */
#include "ui/toolkit/visuals/visual_root.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/visual_fixture.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {
namespace {

using testsupport::Probe;
using testsupport::ProbeVisual;
using testsupport::RecordingWindow;

// A window whose requests reach its visual root, as the toolkit window forwards them.
class ForwardingWindow : public RecordingWindow {
public:
    explicit ForwardingWindow(VisualRoot& root) : root(root) {}
    // Without these two overrides, an InvalidateMeasure called on a visual would stop at the
    // window and never set the dirty roots that the layout tests check.
    void InvalidateMeasure(Visual* origin) override { root.InvalidateMeasure(origin); }
    void InvalidateArrange(Visual* origin) override { root.InvalidateArrange(origin); }
    VisualRoot& root;
};

// A popup stand-in placed at a fixed rect.
std::shared_ptr<ProbeVisual> PopupAt(const RectF& rect) {
    auto popup = Probe(rect.width, rect.height);
    // Measured and arranged by hand, because hit tests need bounds and these tests mostly run no
    // layout that would place the popup.
    popup->Measure({rect.width, rect.height});
    popup->Arrange(rect);
    return popup;
}

TEST(VisualRoot, OpensAPopupOnceAndRunsOnlyItsFirstCallback) {
    RecordingWindow window;
    VisualRoot root;
    root.AttachWindow(&window);
    auto popup = PopupAt({0, 0, 10, 10});
    int first = 0;
    int second = 0;
    root.OpenPopup(popup, [&] { ++first; });
    // The popup is already open, so this callback is dropped rather than replacing the first or
    // running after it. The empty popup on the next line is refused the same way, which leaves one
    // entry.
    root.OpenPopup(popup, [&] { ++second; });
    root.OpenPopup(nullptr, [&] { ++second; });
    EXPECT_EQ(root.Popups().size(), 1u);
    EXPECT_EQ(popup->Window(), &window);
    root.ClosePopups(true);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST(VisualRoot, ClosingWithoutCallbackDestroysIt) {
    VisualRoot root;
    auto token = std::make_shared<int>(0);
    auto popup = PopupAt({0, 0, 10, 10});
    root.OpenPopup(popup, [token] { ++*token; });
    // One reference is held by the test and one by the stored callback. The count falling back to
    // 1 after the close proves that the callback was destroyed, while the token's value of 0
    // proves that it never ran.
    EXPECT_EQ(token.use_count(), 2);
    root.ClosePopup(popup.get(), false);
    EXPECT_EQ(*token, 0);
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_FALSE(root.IsPopupOpen(popup.get()));
}

TEST(VisualRoot, LightDismissClosesOnlyOnAPressOutsideEveryPopup) {
    struct Case {
        std::string name;
        PointF press;
        bool pressed_keeps_open;
        bool dismissed;
    };
    // The popups cover 0 to 20 and 10 to 30 on both axes. So 15,15 lies in both, 25,25 only in the
    // second, and 50,50 in neither; the last case repeats that outside point with a pressed visual
    // that vetoes the dismissal.
    const Case cases[] = {
        {"inside the first popup, under the second", {15, 15}, false, false},
        {"inside the second only", {25, 25}, false, false},
        {"outside both", {50, 50}, false, true},
        {"outside both on a visual that keeps popups", {50, 50}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWindow window;
        VisualRoot root;
        root.AttachWindow(&window);
        int dismissed = 0;
        root.OpenPopup(PopupAt({0, 0, 20, 20}), [&] { ++dismissed; });
        root.OpenPopup(PopupAt({10, 10, 20, 20}), [&] { ++dismissed; });
        auto pressed = Probe(1, 1);
        pressed->keeps_popups_open = c.pressed_keeps_open;
        EXPECT_EQ(root.LightDismiss(c.press, pressed.get()), c.dismissed);
        // A dismissal closes both popups at once, so both callbacks count.
        EXPECT_EQ(dismissed, c.dismissed ? 2 : 0);
        EXPECT_EQ(root.Popups().size(), c.dismissed ? 0u : 2u);
    }
    RecordingWindow window;
    VisualRoot empty;
    empty.AttachWindow(&window);
    EXPECT_FALSE(empty.LightDismiss({1, 1}, nullptr));
    // With no popups the call returns before it would ask for a repaint.
    EXPECT_EQ(window.repaints, 0);
}

TEST(VisualRoot, ACallbackMayOpenANewPopupThatStaysOpen) {
    VisualRoot root;
    auto next = PopupAt({0, 0, 5, 5});
    // The callback runs while the dismissal is still under way. The new popup survives because the
    // closing entries were moved out of the list first.
    root.OpenPopup(PopupAt({0, 0, 5, 5}), [&] { root.OpenPopup(next, {}); });
    EXPECT_TRUE(root.LightDismiss({50, 50}, nullptr));
    EXPECT_TRUE(root.IsPopupOpen(next.get()));
}

TEST(VisualRoot, LaysOutOncePerSizeAndPlacesPopups) {
    VisualRoot root;
    auto tree = Probe(10, 10);
    auto popup = Probe(5, 5);
    root.OpenPopup(popup, {});
    root.Layout({100, 100});  // without a root: stores the size, places nothing
    EXPECT_TRUE(root.HasLayout());
    EXPECT_EQ(popup->placements, 0);

    root.SetRootVisual(tree);
    // The size equals the one stored by the rootless layout, yet this call must not be skipped:
    // setting the root marked measure and arrange dirty. The identical call after it is skipped,
    // hence a single measure, arrange and placement.
    root.UpdateLayout({100, 100});
    root.UpdateLayout({100, 100});
    EXPECT_EQ(tree->measures, 1);
    EXPECT_EQ(tree->arranges, 1);
    EXPECT_EQ(popup->placements, 1);
    root.UpdateLayout({120, 100});
    // The wider window changes the root's size, so the cached measure no longer applies and the
    // popup is placed again as well.
    EXPECT_EQ(tree->measures, 2);
    EXPECT_EQ(popup->placements, 2);
}

// The root may fill an area of the window, so that what it shows keeps its place while the window
// grows around it, and the popups then place themselves in the whole window.
TEST(VisualRoot, TheRootFillsItsAreaAndThePopupsTheWindow) {
    VisualRoot root;
    auto tree = Probe(10, 10);
    auto popup = Probe(5, 5);
    root.SetRootVisual(tree);
    root.OpenPopup(popup, {});
    root.UpdateLayout({100, 80});
    // The probe stretches across the width but keeps its own height of 10, following the default
    // alignments, so the bounds are not the full area.
    EXPECT_EQ(tree->Bounds(), (RectF{0, 0, 100, 10}));
    root.UpdateLayout({300, 200}, {40, 30, 100, 80});
    EXPECT_EQ(tree->Bounds(), (RectF{40, 30, 100, 10}));
    EXPECT_EQ(tree->measures, 1) << "an area of the same size needs no new measure";
    // The window grew from 100 by 80 to 300 by 200, so the popup is placed again even though the
    // root kept its size.
    EXPECT_EQ(popup->placements, 2);
    EXPECT_EQ(root.LastSize().width, 300);
    EXPECT_EQ(root.LastRootArea(), (RectF{40, 30, 100, 80}));
    root.UpdateLayout({300, 200}, {40, 30, 100, 80});
    EXPECT_EQ(tree->arranges, 2) << "nothing changed";
    // Back to an area of the same 100 by 80 at the origin: the root only moves.
    root.UpdateLayout({100, 80});
    EXPECT_EQ(tree->Bounds(), (RectF{0, 0, 100, 10}));
}

TEST(VisualRoot, RemeasuresOnlyTheChainAboveADirtySubtree) {
    VisualRoot root;
    ForwardingWindow window(root);
    auto stable = Probe(10, 10);
    auto changing = Probe(10, 10);
    // The panel holds `stable` and `inner`, and `inner` holds `changing`. The dirty chain is
    // therefore changing, inner, panel, with `stable` off to the side.
    auto inner = std::make_shared<Container>(changing);
    auto panel = std::make_shared<StackPanel>(0);
    panel->AddChild(stable);
    panel->AddChild(inner);
    root.SetRootVisual(panel);
    root.AttachWindow(&window);
    root.UpdateLayout({100, 100});

    changing->content = {10, 30};
    changing->InvalidateMeasure();
    EXPECT_EQ(root.MeasureRoot(), changing.get());
    stable->InvalidateArrange();
    // The measure request had also made `changing` the arrange root. Merging in `stable` climbs
    // past `inner` to the panel, the first visual above both.
    EXPECT_EQ(root.ArrangeRoot(), panel.get());
    root.UpdateLayout({100, 100});
    EXPECT_EQ(changing->measures, 2);
    EXPECT_EQ(stable->measures, 1);
    // The untouched 10 of `stable` plus the new 30 of `changing`, with no spacing between them.
    EXPECT_FLOAT_EQ(panel->DesiredSize().height, 40);
    EXPECT_EQ(root.MeasureRoot(), nullptr);
    EXPECT_FALSE(root.IsMeasureDirty());
}

TEST(VisualRoot, AMeasureRequestInsideAPopupMeasuresTheRootWithTheWindowSize) {
    VisualRoot root;
    ForwardingWindow window(root);
    auto tree = Probe(10, 10);
    root.SetRootVisual(tree);
    root.AttachWindow(&window);
    root.UpdateLayout({100, 100});
    auto popup = Probe(5, 5);
    root.OpenPopup(popup, {});
    // The popup becomes the measure root. The tree's request that follows shares no ancestor with
    // it, so the popup stays there, and the layout has to see that its chain never reaches the
    // root.
    popup->InvalidateMeasure();
    tree->InvalidateMeasure();
    root.UpdateLayout({100, 100});
    EXPECT_EQ(tree->measures, 2);
    // The root must be offered the window's width of 100, not a size taken from the popup.
    EXPECT_FLOAT_EQ(tree->last_offered.width, 100);
}

TEST(VisualRoot, FindsCommonAncestors) {
    auto a1 = Probe(1, 1);
    auto a2 = Probe(1, 1);
    auto left = std::make_shared<Container>(a1);
    auto top = std::make_shared<StackPanel>(0);
    top->AddChild(left);
    top->AddChild(a2);
    auto stranger = Probe(1, 1);
    struct Case {
        Visual* a;
        Visual* b;
        Visual* expected;
    };
    // Covers an absent visual on either side, equal visuals, cousins meeting at the top, and a
    // parent with its child in both orders. For unrelated visuals the first argument comes back.
    const Case cases[] = {
        {nullptr, a2.get(), a2.get()},      {a1.get(), nullptr, a1.get()},    {a1.get(), a1.get(), a1.get()},
        {a1.get(), a2.get(), top.get()},    {a1.get(), left.get(), left.get()}, {left.get(), a1.get(), left.get()},
        {a1.get(), stranger.get(), a1.get()},
    };
    for (const auto& c : cases) EXPECT_EQ(VisualRoot::CommonAncestor(c.a, c.b), c.expected);

    VisualRoot root;
    // This fails because `stranger` is not above a1. The next call has a proper chain but no
    // stored sizes to measure with; once the top has been measured, its descendants have theirs
    // and the same call succeeds.
    EXPECT_FALSE(root.RemeasureUpTo(a1.get(), stranger.get()));
    EXPECT_FALSE(root.RemeasureUpTo(a1.get(), top.get()));  // never measured
    top->Measure({50, 50});
    EXPECT_TRUE(root.RemeasureUpTo(a1.get(), top.get()));
}

TEST(VisualRoot, OffersTheWheelToPopupsThenBubblesFromThePointer) {
    VisualRoot root;
    // At 192 DPI one DIP is two pixels, so pixel 10,10 is 5,5 DIPs: over the leaf, and well away
    // from the popup at 50,50.
    RecordingWindow window(192);
    auto leaf = Probe(10, 10);
    auto middle = std::make_shared<Container>(leaf);
    auto top = std::make_shared<Container>(middle);
    root.SetRootVisual(top);
    root.AttachWindow(&window);
    root.UpdateLayout({100, 100});
    auto popup = PopupAt({50, 50, 10, 10});
    root.OpenPopup(popup, {});

    EXPECT_FALSE(root.DispatchMouseWheel({10, 10}, -120, 0));  // leaf at 5,5 DIPs, nobody handles
    // The popup is asked although the pointer is not over it.
    EXPECT_EQ(popup->wheels, 1);
    EXPECT_EQ(leaf->wheels, 1);

    leaf->handles_wheel = true;
    EXPECT_TRUE(root.DispatchMouseWheel({10, 10}, 120, 0));
    popup->handles_wheel = true;
    EXPECT_TRUE(root.DispatchMouseWheel({10, 10}, 120, 0));
    // The count stops at 2 because the popup handled the third event before it could reach the
    // leaf.
    EXPECT_EQ(leaf->wheels, 2);
}

TEST(VisualRoot, RendersPopupsAboveTheRootAndWithoutOne) {
    VisualRoot root;
    auto popup = Probe(5, 5);
    root.OpenPopup(popup, {});
    WindowRenderer renderer;
    root.Render(renderer);
    EXPECT_EQ(popup->renders, 1);
    EXPECT_EQ(root.NextAnimationFrame(), renderer.NextFrameDue());
    auto tree = Probe(5, 5);
    root.SetRootVisual(tree);
    root.Render(renderer);
    EXPECT_EQ(tree->renders, 1);
    EXPECT_EQ(popup->renders, 2);
}

// Under the address sanitizer these fail loudly if a dead visual or window is reached.
TEST(VisualRoot, ForgetsDirtyRootsThatLeftTheTreeAndDied) {
    // The replaced child is the pending measure root when it dies, and that weak reference must
    // not keep it alive or be followed. The layout has to measure the new child, 20 wide.
    VisualRoot root;
    ForwardingWindow window(root);
    auto box = std::make_shared<Container>(Probe(10, 10));
    root.SetRootVisual(box);
    root.AttachWindow(&window);
    root.UpdateLayout({100, 100});
    box->Child()->InvalidateMeasure();  // the child becomes the measure root...
    box->SetChild(Probe(20, 20));       // ...and dies here
    root.UpdateLayout({100, 100});
    EXPECT_FLOAT_EQ(box->DesiredSize().width, 20);
}

TEST(VisualRoot, AReplacedOrDestroyedRootDetachesItsTree) {
    auto kept = Probe(10, 10);
    auto kept_popup = Probe(5, 5);
    {
        VisualRoot root;
        RecordingWindow window;
        root.AttachWindow(&window);
        auto first = std::make_shared<Container>(kept);
        root.SetRootVisual(first);
        // `kept` sits inside the container, so attaching and detaching have to travel down through
        // it and not stop at the root visual.
        EXPECT_EQ(kept->Window(), &window);
        root.SetRootVisual(Probe(1, 1));
        EXPECT_EQ(kept->Window(), nullptr);
        EXPECT_EQ(first->Window(), nullptr);
    }
    {
        auto root = std::make_unique<VisualRoot>();
        auto window = std::make_unique<RecordingWindow>();
        root->AttachWindow(window.get());
        root->SetRootVisual(std::make_shared<Container>(kept));
        root->OpenPopup(kept_popup, {});
        // The visual root goes first, while its window still exists, and has to clear the links of
        // both the tree and the popup. The window dies next, after which a link left behind would
        // dangle.
        root.reset();
        window.reset();
    }
    EXPECT_EQ(kept->Window(), nullptr);
    EXPECT_EQ(kept_popup->Window(), nullptr);
    // These calls walk to the top and notify the window if there is one, so they would reach freed
    // memory had a link survived.
    kept->InvalidateMeasure();
    kept->Invalidate();
    kept_popup->Invalidate();
}

}  // namespace
}  // namespace orvelui
