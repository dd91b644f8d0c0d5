/*
 * Drives a window with synthetic platform messages over an offscreen presenter and checks where
 * presses, moves, keys and wheel turns end up, and how the window is placed and painted. A message
 * goes from the presenter through its handler to `Window::HandleMessage`, which picks a visual in
 * the tree; probe visuals count what reaches them. The cases build their own window, presenter and
 * tree, so counters start from zero and the order of the tests does not matter. Layout, popups and
 * timers are set up by hand where a case depends on exact positions or on which event caused a
 * repaint.
 */
#include "ui/toolkit/visuals/window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/schemes/virtual_keys.h"
#include "platform/window_messages.h"
#include "tests/support/image_files.h"
#include "tests/support/test_support.h"
#include "tests/support/visual_fixture.h"
#include "ui/toolkit/visuals/panels.h"
#include "ui/toolkit/visuals/scroll_viewer.h"
#include "ui/toolkit/visuals/text_block.h"
#include "ui/toolkit/window/window_messages.h"

namespace orvelui {
namespace {

using testsupport::Probe;
using testsupport::ProbeVisual;

// A hosted window over an offscreen presenter whose messages reach the window, as a host's
// window procedure forwards them. Two probes stacked: `top` at y 0..20, `bottom` at y 20..40.
struct Hosted {
    // The message handler captures `this`, so a fixture has to stay where it was built; a copy or
    // a move would leave the presenter calling the old object.
    explicit Hosted(PixelSize client = {200, 100}, float dpi = 96) : presenter(client, dpi) {
        presenter.SetMessageHandler(
            [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return window.HandleMessage(m, w, l); });
        window.SetHwnd(&presenter);
        stack->AddChild(top);
        stack->AddChild(bottom);
        auto root = std::make_unique<VisualRoot>();
        root->SetRootVisual(stack);
        // The window takes the root over. The fixture keeps its own shared references to the stack
        // and the probes, so tests can still look at them after the tree is gone.
        window.SetVisualRoot(std::move(root));
    }
    std::intptr_t Send(std::uint32_t message, std::uintptr_t wparam, std::int32_t x, std::int32_t y) {
        // The cursor is placed before the message goes out because the window may ask the
        // presenter for the pointer instead of reading the message's point. Both must name the
        // same pixel.
        presenter.SetCursorAt(PixelPoint{x, y});
        return presenter.Send(message, wparam, wm::PointParam(x, y));
    }
    void Move(std::int32_t x, std::int32_t y) { Send(platform::wm::mouse_move, 0, x, y); }
    void Press(std::int32_t x, std::int32_t y) { Send(platform::wm::lbutton_down, wm::mk_lbutton, x, y); }
    void Release(std::int32_t x, std::int32_t y) { Send(platform::wm::lbutton_up, 0, x, y); }

    // Members are destroyed in reverse order, so the presenter outlives the window that holds a
    // pointer to it.
    OffscreenPresenter presenter;
    Window window{u"class", u"title", 200, 100};
    std::shared_ptr<StackPanel> stack = std::make_shared<StackPanel>(0);
    std::shared_ptr<ProbeVisual> top = Probe(50, 20);
    std::shared_ptr<ProbeVisual> bottom = Probe(50, 20);
};

// The press lands on `top` at y 5 and the pointer then moves to y 30, over `bottom`. The move and
// the release still go to `top`, whether or not it handled the press; handling decides just
// whether the pointer is captured.
TEST(Window, APressRoutesMovesAndTheReleaseToThePressedVisual) {
    for (const bool handled : {true, false}) {
        SCOPED_TRACE(handled ? "press handled" : "press not handled");
        Hosted h;
        h.top->handles_press = handled;
        h.Press(5, 5);
        EXPECT_EQ(h.top->presses, 1);
        EXPECT_EQ(h.presenter.HasCapture(), handled);
        EXPECT_EQ(h.window.Pressed(), h.top.get());
        h.Move(5, 30);
        EXPECT_EQ(h.top->moves, 1);
        EXPECT_EQ(h.bottom->moves, 0);
        // Hover follows the pointer even while the pressed visual receives the moves.
        EXPECT_EQ(h.window.Hovered(), h.bottom.get());
        h.Release(5, 30);
        EXPECT_EQ(h.top->releases, 1);
        EXPECT_EQ(h.bottom->releases, 0);
        EXPECT_FALSE(h.presenter.HasCapture());
        EXPECT_EQ(h.window.Pressed(), nullptr);
    }
}

// Visual focus and window focus are separate: a click moves the first to a focusable visual, while
// the second is taken only with focus on click enabled.
TEST(Window, PressesFocusOnlyFocusableVisuals) {
    struct Case {
        std::string name;
        bool focus_on_click;
        bool window_focused;
        std::vector<bool> top_changes;
    };
    const Case cases[] = {
        {"focus on click takes the window's focus", true, true, {true}},
        {"without it the visual is focused but not told", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hosted h;
        h.window.SetFocusOnClick(c.focus_on_click);
        h.top->focusable = true;
        h.Press(5, 5);
        h.Release(5, 5);
        EXPECT_EQ(h.window.Focused(), h.top.get());
        EXPECT_EQ(h.presenter.HasFocus(), c.window_focused);
        // The visual is told of a focus change once the window itself has the keyboard focus, so
        // the second case expects an empty list.
        EXPECT_EQ(h.top->focus_changes, c.top_changes);
        // A press on a visual that takes no focus keeps it where it is.
        h.Press(5, 30);
        EXPECT_EQ(h.window.Focused(), h.top.get());
        EXPECT_EQ(h.bottom->presses, 1);
    }
}

// The focused visual sees Escape before the window acts on it. While the probe handles the key the
// focus stays; once it declines, the window clears the focus.
TEST(Window, EscapeThatNobodyHandlesClearsTheFocus) {
    Hosted h;
    h.top->focusable = true;
    h.Press(5, 5);
    h.Release(5, 5);
    h.top->handles_keys = true;
    h.presenter.Send(platform::wm::key_down, schemes::vk::escape, 0);
    EXPECT_EQ(h.window.Focused(), h.top.get());
    h.top->handles_keys = false;
    EXPECT_EQ(h.presenter.Send(platform::wm::key_down, schemes::vk::escape, 0), 0);
    EXPECT_EQ(h.window.Focused(), nullptr);
    EXPECT_EQ(h.top->focus_changes, (std::vector<bool>{true, false}));
    // Two entries show that the declined key also reached the probe before the focus was taken
    // away.
    EXPECT_EQ(h.top->keys_down, (std::vector<std::uint32_t>{schemes::vk::escape, schemes::vk::escape}));
    // Without a focused visual the key goes to nobody.
    h.presenter.Send(platform::wm::key_down, schemes::vk::escape, 0);
    EXPECT_EQ(h.top->keys_down.size(), 2u);
}

// Losing the capture to a different window ends the press as a release would, so the pressed
// visual is not left waiting. A notice that names this same window changes nothing.
TEST(Window, CaptureLostToAnotherWindowReleasesWithNoKeys) {
    struct Case {
        std::string name;
        bool to_other_window;
        int releases;
    };
    const Case cases[] = {{"another window", true, 1}, {"this window again", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hosted h;
        h.Press(5, 5);
        // Relies on the probe handling presses by default; without capture there would be nothing
        // to lose.
        ASSERT_TRUE(h.presenter.HasCapture());
        // The cursor moves away from the press point first, so the expected (7, 9) proves that the
        // release takes its point from the cursor and not from the press.
        h.presenter.SetCursorAt(PixelPoint{7, 9});
        h.presenter.LoseCapture(c.to_other_window ? 1 : h.presenter.WindowId());
        EXPECT_EQ(h.top->releases, c.releases);
        if (c.releases == 1) {
            EXPECT_EQ(h.top->last_keys, 0u);
            EXPECT_EQ(h.top->last_point, (PixelPoint{7, 9}));
            EXPECT_EQ(h.window.Pressed(), nullptr);
        }
    }
}

// With 300 pixels of width the caption ends before x = 300 - 87 = 213, and with 48 pixels of
// height its last row is y = 47. The points sit on both sides of these edges.
TEST(Window, CaptionBandLeavesRoomForACloseButton) {
    Hosted h({300, 100}, 144);
    h.window.SetCaptionHeight(32);
    struct Case {
        PixelPoint point;
        std::intptr_t result;
    };
    // 32 DIPs at 144 DPI is 48 pixels; the right 58 DIPs are 87 pixels.
    const Case cases[] = {
        {{0, 0}, wm::ht_caption},   {{212, 47}, wm::ht_caption}, {{213, 10}, wm::ht_client},
        {{10, 48}, wm::ht_client},  {{299, 0}, wm::ht_client},   {{-1, 10}, wm::ht_nowhere},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h.presenter.Send(platform::wm::nc_hit_test, 0, wm::PointParam(c.point.x, c.point.y)), c.result)
            << c.point.x << "," << c.point.y;
    }
    // A negative height leaves no caption band, so even the corner pixel belongs to the client
    // area.
    h.window.SetCaptionHeight(-4);
    EXPECT_EQ(h.presenter.Send(platform::wm::nc_hit_test, 0, wm::PointParam(0, 0)), wm::ht_client);
}

// A popup of one item at (100, 50, 40, 20); nothing but the popup layer owns them.
std::weak_ptr<ProbeVisual> OpenPopupWithItem(Window& window, std::function<void()> on_dismiss = {}) {
    auto item = Probe(40, 20);
    auto popup = std::make_shared<Container>(item);
    // No layout pass runs here, so the popup is measured and arranged by hand. It covers x
    // 100..140 and y 50..70, clear of the two probes.
    popup->Measure({40, 20});
    popup->Arrange({100, 50, 40, 20});
    window.Root()->OpenPopup(popup, std::move(on_dismiss));
    return item;
}

// Closing the popup destroys the item the window holds as hovered. The window must drop that
// pointer, or the following moves would use a dead visual.
TEST(Window, LightDismissForgetsTheHoveredItemOfTheClosedPopup) {
    Hosted h;
    const std::weak_ptr<ProbeVisual> item = OpenPopupWithItem(h.window);
    h.Move(110, 55);
    ASSERT_EQ(h.window.Hovered(), item.lock().get());
    h.Press(5, 5);  // outside the popup: light dismiss
    EXPECT_TRUE(item.expired());
    EXPECT_EQ(h.window.Hovered(), nullptr);
    // Goes back over the spot where the item was: with the popup gone, nothing there may become
    // hovered from stale state.
    h.Move(110, 55);
    h.Move(5, 30);
    EXPECT_EQ(h.window.Hovered(), h.bottom.get());
    // The press that dismissed the popup is not swallowed; it also reaches the visual beneath.
    EXPECT_EQ(h.top->presses, 1);
}

// The target is looked up after the popup closed, so `top` gets the click at (5, 5), and the
// dismiss callback runs exactly once.
TEST(Window, RightClickAfterLightDismissGoesToWhatIsNowUnderThePoint) {
    Hosted h;
    int dismissed = 0;
    const auto item = OpenPopupWithItem(h.window, [&] { ++dismissed; });
    h.Send(platform::wm::rbutton_up, 0, 5, 5);
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(item.expired());
    EXPECT_EQ(h.top->right_clicks, 1);
    // Inside an open popup the popup stays and its item takes the click.
    const auto second = OpenPopupWithItem(h.window);
    h.Send(platform::wm::rbutton_up, 0, 110, 55);
    ASSERT_FALSE(second.expired());
    EXPECT_EQ(second.lock()->right_clicks, 1);
}

// A wheel turn scrolls the viewer under the pointer: over the open popup its own list, elsewhere
// the window's page, never both. A wheel turn is no light dismiss: the popup stays open.
TEST(Window, WheelScrollsTheViewerUnderThePointerWithAPopupOpen) {
    OffscreenPresenter presenter({200, 100}, 96);
    Window window{u"class", u"title", 200, 100};
    presenter.SetMessageHandler(
        [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return window.HandleMessage(m, w, l); });
    window.SetHwnd(&presenter);
    auto page = std::make_shared<ScrollViewer>(Probe(50, 400));
    page->SetVerticalAlignment(Alignment::Stretch);
    auto root = std::make_unique<VisualRoot>();
    root->SetRootVisual(page);
    window.SetVisualRoot(std::move(root));
    // The page gets its 200 by 100 viewport before the popup opens, which leaves 400 - 100 = 300
    // DIPs to scroll.
    window.Root()->UpdateLayout({200, 100});
    auto list = std::make_shared<ScrollViewer>(Probe(40, 200));
    list->SetVerticalAlignment(Alignment::Stretch);
    window.Root()->OpenPopup(list, nullptr);
    list->Measure({60, 50});
    // The list covers x 120..180 and y 10..60. Its content is 200 high in a view of 50, so it can
    // scroll by 150 and the expected 144 is not cut off.
    list->Arrange({120, 10, 60, 50});
    const std::weak_ptr<ScrollViewer> open = list;
    auto wheel = [&](std::int32_t x, std::int32_t y) {
        presenter.SetCursorAt(PixelPoint{x, y});
        presenter.Send(platform::wm::mouse_wheel, wm::WheelParam(-120, 0), wm::PointParam(x, y));
    };
    struct Step {
        std::int32_t x, y;
        float list_offset, page_offset;
    };
    // One notch moves a viewer by 72. The points (150, 30) and (150, 55) lie in the list, (20, 30)
    // is far outside, and (119, 30) misses its left edge by one pixel, so that turn goes to the
    // page.
    const Step steps[] = {{150, 30, 72, 0}, {20, 30, 72, 72}, {150, 55, 144, 72}, {119, 30, 144, 144}};
    for (const Step& s : steps) {
        wheel(s.x, s.y);
        EXPECT_FLOAT_EQ(list->VerticalOffset(), s.list_offset) << s.x << "," << s.y;
        EXPECT_FLOAT_EQ(page->VerticalOffset(), s.page_offset) << s.x << "," << s.y;
    }
    // Dropping the test's own reference leaves the popup layer as the owner; an expired pointer
    // would then mean that the popup was closed.
    list.reset();
    EXPECT_FALSE(open.expired()) << "the popup stays open";
}

// The root is replaced in the middle of a press, when focus, hover, press and capture all refer to
// the old tree. They have to be cleared together.
TEST(Window, ANewRootForgetsFocusHoverAndPress) {
    Hosted h;
    h.top->focusable = true;
    h.Move(5, 5);
    h.Press(5, 5);
    ASSERT_TRUE(h.presenter.HasCapture());
    h.window.SetVisualRoot(std::make_unique<VisualRoot>());
    EXPECT_FALSE(h.presenter.HasCapture());
    EXPECT_EQ(h.window.Focused(), nullptr);
    EXPECT_EQ(h.window.Hovered(), nullptr);
    EXPECT_EQ(h.window.Pressed(), nullptr);
    // The old visual gets no exit call; the window simply forgets it.
    EXPECT_EQ(h.top->exits, 0);
    // The old tree is detached: its visuals no longer reach the window.
    EXPECT_EQ(h.top->Window(), nullptr);
    h.top->InvalidateMeasure();
}

// Two moves inside the same visual give one enter. Leave tracking stays on until the presenter
// reports that the pointer left, and the next move would have to start it anew.
TEST(Window, PointerLeaveIsTrackedOnceAndClearsTheHover) {
    Hosted h;
    h.Move(5, 5);
    h.Move(6, 6);
    EXPECT_TRUE(h.window.TrackingLeave());
    EXPECT_EQ(h.top->enters, 1);
    h.presenter.PointerLeaves();
    EXPECT_FALSE(h.window.TrackingLeave());
    EXPECT_EQ(h.top->exits, 1);
    EXPECT_EQ(h.window.Hovered(), nullptr);
}

// Once the button is up no visual is pressed, so a move goes to the hovered visual first and falls
// back to the focused one if it was not handled.
TEST(Window, MovesGoToTheHoveredVisualThenTheFocusedOne) {
    Hosted h;
    h.top->focusable = true;
    h.Press(5, 5);
    h.Release(5, 5);
    // Starts the count afresh, so the next expectation sees just the fallback.
    h.top->moves = 0;
    h.Move(5, 30);  // bottom does not handle it
    EXPECT_EQ(h.bottom->moves, 1);
    EXPECT_EQ(h.top->moves, 1);
    h.bottom->handles_move = true;
    h.Move(6, 30);
    EXPECT_EQ(h.bottom->moves, 2);
    EXPECT_EQ(h.top->moves, 1);
}

// At y 90 the pointer is below both probes, which end at y 40, and the shape goes back to the
// arrow.
TEST(Window, CursorShapeComesFromTheVisualUnderThePointer) {
    Hosted h;
    h.bottom->cursor = CursorShape::Hand;
    h.Move(5, 30);
    EXPECT_EQ(h.presenter.Cursor(), CursorShape::Hand);
    h.Move(5, 90);
    EXPECT_EQ(h.presenter.Cursor(), CursorShape::Arrow);
    // The set-cursor message carries a hit-test code and no point, so the window must read the
    // position from the presenter. The result 1 says that the shape has been set.
    h.presenter.SetCursorAt(PixelPoint{5, 25});
    EXPECT_EQ(h.presenter.Send(platform::wm::set_cursor, 0, wm::ht_client), 1);
    EXPECT_EQ(h.presenter.Cursor(), CursorShape::Hand);
}

// A presenter that reports 0 must not lead to a division by zero or to empty rectangles:
// conversions then work at a scale of 1.
TEST(Window, ConversionsTakeUnknownDpiAs96) {
    OffscreenPresenter presenter({10, 10}, 0);
    Window window(u"c", u"t", 10, 10);
    window.SetHwnd(&presenter);
    EXPECT_FLOAT_EQ(window.PixelsToDips({30, 60}).x, 30);
    // The result holds edges, not a size: left 1.4 becomes 1 and right 1.4 + 3 = 4.4 becomes 4.
    EXPECT_EQ(window.DipsRectToPixels({1.4f, 2, 3, 4}), (PixelRect{1, 2, 4, 6}));
    window.SetDpiOverride(144);
    EXPECT_FLOAT_EQ(window.PixelsToDips({30, 60}).y, 40);
    // At 144 DPI the left edge is 0.3 * 1.5 = 0.45, which becomes 0, and the right edge 10.3 * 1.5
    // = 15.45, which becomes 15.
    EXPECT_EQ(window.DipsRectToPixels({0.3f, 0.3f, 10, 10}), (PixelRect{0, 0, 15, 15}));
    // A negative override removes the override, so the presenter's own 0 shows again in `Dpi()`.
    window.SetDpiOverride(-1);
    EXPECT_FLOAT_EQ(window.Dpi(), 0);  // the desktop could not tell
    EXPECT_FLOAT_EQ(window.PixelsToDips({30, 60}).y, 60);
    EXPECT_FLOAT_EQ(DipsToPixels(10, 0), 10);
    EXPECT_FLOAT_EQ(PixelSizeToDipsAt({192, 96}, 192).width, 96);
}

// Centring halves the free space: (1000 - 400) / 2 = 300. In the offset area the odd remainder is
// cut, (1000 - 401) / 2 = 299, and the area's left edge 100 is added. Placement 1 measures from
// the bottom, 800 - 300 - 12 = 488. A window larger than the area is pinned to its top left
// corner.
TEST(Window, StandaloneWindowsArePlacedInTheWorkArea) {
    struct Case {
        std::string name;
        std::optional<PixelRect> work;
        int width, height, placement, margin;
        std::optional<PixelPoint> at;
    };
    const Case cases[] = {
        {"centred", PixelRect{0, 0, 1000, 800}, 400, 300, 0, 12, PixelPoint{300, 250}},
        {"centred in an offset area", PixelRect{100, 40, 1100, 840}, 401, 301, 0, 12, PixelPoint{399, 289}},
        {"bottom-aligned", PixelRect{0, 0, 1000, 800}, 400, 300, 1, 12, PixelPoint{300, 488}},
        {"a negative margin counts as 0", PixelRect{0, 0, 1000, 800}, 400, 300, 1, -5, PixelPoint{300, 500}},
        {"larger than the area", PixelRect{0, 0, 1000, 800}, 2000, 2000, 1, 12, PixelPoint{0, 0}},
        {"no monitor information", std::nullopt, 400, 300, 0, 12, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Window::PlaceOnPrimaryMonitor(c.work, c.width, c.height, c.placement, c.margin), c.at) << c.name;
    }
}

// Runs a window through its whole life: creation, a painted frame, the end of the loop and a
// creation that fails.
TEST(Window, AStandaloneWindowPaintsAndEndsItsLoopWhenDestroyed) {
    OffscreenPresenterFactory factory(PixelRect{0, 0, 1000, 800});
    Window window(u"class", u"Title", 40, 30);
    window.SetPlacement(1, 10);
    window.SetClearColor({0, 0, 1, 1});
    ASSERT_TRUE(window.Create(factory));
    // Centred across, (1000 - 40) / 2 = 480, and 10 above the bottom, 800 - 30 - 10 = 760.
    EXPECT_EQ(factory.LastPosition(), (PixelPoint{480, 760}));
    EXPECT_EQ(factory.LastTitle(), u"Title");
    auto* presenter = static_cast<OffscreenPresenter*>(window.Hwnd());
    EXPECT_EQ(presenter->TimerPeriod(wm::caret_timer), 530u);
    window.SetPlacement(0, 0);  // ignored now

    presenter->Post(platform::wm::destroy, 0, 0);
    presenter->Post(platform::wm::paint, 0, 0);  // never delivered: the loop ended
    EXPECT_EQ(window.RunMessageLoop(1), 0);
    // The counted frame is not the posted paint, since that one is queued behind the destroy
    // message.
    EXPECT_EQ(presenter->PresentCount(), 1);
    // The clear colour is opaque blue, read back as 0xAARRGGBB.
    EXPECT_EQ(presenter->Presented()->PixelAt(20, 15), 0xFF0000FFu);
    EXPECT_FALSE(presenter->TimerPeriod(wm::caret_timer));

    factory.SetFails(true);
    Window failed(u"class", u"Title", 40, 30);
    EXPECT_FALSE(failed.Create(factory));
    // A failed creation must leave no presenter pointer behind.
    EXPECT_EQ(failed.Hwnd(), nullptr);
}

// The window's text antialias mode holds in its paints: aliased text leaves no pixel between the
// ink and the background, where the default smooths the glyphs' edges.
TEST(Window, ItsTextAntialiasModeHoldsWhenItPaints) {
    struct Case {
        TextAntialiasMode mode;
        bool smoothed;
    };
    for (const Case c : {Case{TextAntialiasMode::Default, true}, Case{TextAntialiasMode::Aliased, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        OffscreenPresenterFactory factory(PixelRect{0, 0, 400, 200});
        Window window(u"c", u"t", 120, 40);
        ASSERT_TRUE(window.Create(factory));
        window.SetClearColor({1, 1, 1, 1});
        window.SetTextAntialiasMode(c.mode);
        auto root = std::make_unique<VisualRoot>();
        root->SetRootVisual(std::make_shared<TextBlock>(u"Wm中", 24.0f, ColorF{0, 0, 0, 1}, false));
        window.SetVisualRoot(std::move(root));
        // The paint is sent straight to the window, so no message loop is needed to get a frame.
        window.HandleMessage(platform::wm::paint, 0, 0);
        const auto& surface = static_cast<OffscreenPresenter*>(window.Hwnd())->Presented();
        ASSERT_TRUE(surface);
        int ink = 0, between = 0;
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = 0; x < 120; ++x) {
                const std::uint32_t red = (surface->PixelAt(x, y) >> 16) & 0xFF;
                if (red < 0x20) ++ink;
                else if (red < 0xE0) ++between;
            }
        // Guards the aliased case, which a blank picture would also pass with no pixels in
        // between.
        EXPECT_GT(ink, 20) << "the text is drawn";
        EXPECT_EQ(between > 0, c.smoothed) << between << " pixels between ink and background";
    }
}

// Draws an animated picture, so that each frame asks for the next one.
class AnimatedProbe : public ProbeVisual {
public:
    explicit AnimatedProbe(std::filesystem::path path) : path_(std::move(path)) {}
    void Render(WindowRenderer& renderer) override {
        // The override does not call the base class, so it has to keep the count itself.
        ++renders;
        renderer.Image(path_);
        // `Window()` is null while the visual is not attached to a window.
        if (request_frame && Window() != nullptr) Window()->RequestAnimationFrame();
    }
    bool request_frame = false;

private:
    std::filesystem::path path_;
};

// A hosted window leaves the pacing of frames to its host. A standalone one arms the timer for an
// animated picture, unless the frame already asked for its successor, which would make the timer
// redundant.
TEST(Window, OnlyStandaloneWindowsArmTheFrameTimer) {
    namespace img = testsupport::images;
    testsupport::TempDir dir;
    const auto path = dir.path() / "a.png";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a paint reads it.
    std::ofstream(path, std::ios::binary)
        << img::apng_file(2, 2, {{2, 2, 0, 0, {255, 0, 0, 255}, 10, 100}, {2, 2, 0, 0, {0, 255, 0, 255}, 20, 100}}, 0);
    struct Case {
        std::string name;
        bool hosted;
        bool request_frame;
        bool armed;
    };
    const Case cases[] = {
        {"standalone", false, false, true},
        {"hosted", true, false, false},
        {"standalone asking for the next frame itself", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OffscreenPresenterFactory factory(PixelRect{0, 0, 100, 100});
        // Declared before the window so that it outlives it in the hosted case.
        OffscreenPresenter hosted({20, 20}, 96);
        Window window(u"c", u"t", 20, 20);
        if (c.hosted) {
            window.SetHwnd(&hosted);
        } else {
            ASSERT_TRUE(window.Create(factory));
        }
        auto& presenter = *static_cast<OffscreenPresenter*>(window.Hwnd());
        auto probe = std::make_shared<AnimatedProbe>(path);
        probe->request_frame = c.request_frame;
        auto root = std::make_unique<VisualRoot>();
        root->SetRootVisual(probe);
        window.SetVisualRoot(std::move(root));
        window.HandleMessage(platform::wm::paint, 0, 0);
        EXPECT_EQ(probe->renders, 1);
        EXPECT_EQ(presenter.TimerPeriod(wm::animation_frame_timer).has_value(), c.armed);
        // A requested frame leaves the area invalid after the paint; the cases that rely on a
        // timer or a host leave it valid.
        EXPECT_EQ(presenter.Invalid(), c.request_frame);
    }
}

// The timer is one-shot: its tick stops the timer and invalidates the window, and the paint that
// follows decides whether another is needed.
TEST(Window, TheFrameTimerRepaintsOnce) {
    Hosted h;
    h.presenter.SetTimer(wm::animation_frame_timer, 5);
    // Clears what the set-up had invalidated, so the final check can be met only by the tick.
    h.presenter.Validate();
    EXPECT_EQ(h.presenter.Send(platform::wm::timer, wm::animation_frame_timer, 0), 0);
    EXPECT_FALSE(h.presenter.TimerPeriod(wm::animation_frame_timer));
    EXPECT_TRUE(h.presenter.Invalid());
}

// The test's reference keeps the visual alive past the window's destruction, which has to clear
// the link; otherwise the two calls at the end would reach a dead window.
TEST(Window, AVisualAHostKeepsOutlivesItsWindow) {
    auto kept = Probe(10, 10);
    {
        Hosted h;
        h.stack->AddChild(kept);
        ASSERT_EQ(kept->Window(), &h.window);
    }
    EXPECT_EQ(kept->Window(), nullptr);
    kept->InvalidateMeasure();
    kept->Invalidate();
}

}  // namespace
}  // namespace orvelui
