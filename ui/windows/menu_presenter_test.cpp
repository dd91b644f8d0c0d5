/*
 * Drives MenuPresenter through a simulated desktop and checks what it leaves behind: window
 * rectangles, card and row bounds, stored settings, log lines and the pinning state. The fixture
 * gives each test one monitor and known settings; the test then binds a presenter to a window,
 * shows the menu, acts on it and reads the results. Every anchor here is an empty rectangle, that
 * is, a single point. A presenter borrows its window, so it is unbound with Bind(nullptr) while
 * that window still exists.
 */
#include "ui/windows/menu_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "config/settings.h"
#include "config/writer_test_fixture.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/window_messages.h"
#include "session/view/window_requests.h"
#include "tests/support/log_capture.h"
#include "ui/toolkit/visuals/menu_item.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/topmost.h"
#include "ui/windows/window_presenters.h"

namespace windows {
namespace {

class MenuPresenterTest : public writertest::WriterTest {
protected:
    // The members are already built when this body runs, so `desktop` can be installed here. The
    // stored scheme makes 全拼 the current one, which the test of the current scheme's row relies
    // on.
    MenuPresenterTest() {
        platform::desktop::install_desktop(desktop);  // one 1920 × 1080 monitor at scale 1
        start_with("[input]\nschema = \"quanpin\"\n");
    }
    // The body runs before any member is destroyed, so the presenter lets go of the window while
    // both are alive. Taking the desktop out again keeps it from reaching the next test.
    ~MenuPresenterTest() override {
        presenter.Bind(nullptr);
        platform::desktop::install_desktop(nullptr);
    }

    // A left click at a DIP point of the menu window (scale 1).
    void Click(orvelui::PointF p) { Click(presenter, p); }
    // Packs the point as mouse messages carry it, y in the high word and x in the low: (100.7,
    // 40.2) becomes 40 * 65536 + 100 = 2621540. Fractions are cut off. Coordinates must not be
    // negative, as the sign bits of x would overwrite y.
    static void Click(MenuPresenter& on, orvelui::PointF p) {
        const std::intptr_t at = (static_cast<std::intptr_t>(p.y) << 16) | static_cast<std::intptr_t>(p.x);
        on.HandleMessage(platform::wm::mouse_move, 0, at);
        on.HandleMessage(platform::wm::lbutton_down, 1, at);
        on.HandleMessage(platform::wm::lbutton_up, 0, at);
    }
    static orvelui::PointF Centre(const orvelui::RectF& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

    // The order of these members matters: the presenter keeps references to `pinning` and
    // `companions`, and `pinning` is made from `pinned`, so each is declared before its user and
    // destroyed after it.
    windows::OffscreenCandidateWindow window;
    std::shared_ptr<platform::desktop::HeadlessDesktop> desktop =
        std::make_shared<platform::desktop::HeadlessDesktop>();
    // What the pinning sees of the three windows' presenters.
    struct Pinned final : windows::PinnedPresenters {
        // The one answer a test varies; the other answers are fixed and the painting does nothing.
        bool all_bound = false;
        bool AllBound() const override { return all_bound; }
        void PaintCandidate() override {}
        void PaintToolbar() override {}
        bool MenuBound() const override { return true; }
        bool MenuVisible() const override { return false; }
        void RenderMenu() override {}
    } pinned;
    windows::Pinning pinning{pinned};
    windows::Companions companions{std::filesystem::path{}};
    // The callback writes to `reconciles`, which is built after the presenter, so it may run only
    // once the fixture is complete.
    MenuPresenter presenter{pinning, companions, [this](std::string_view reason) { reconciles.emplace_back(reason); }};
    std::vector<std::string> reconciles;
};

TEST_F(MenuPresenterTest, SizeAndCardAtTwoHundredPercent) {
    desktop->set_monitors({{.bounds = {0, 0, 3840, 2160}, .work_area = {0, 0, 3840, 2160}, .primary = true}});
    desktop->set_scale(2);
    ASSERT_TRUE(presenter.Bind(&window));
    // At scale 2 the window is 220 * 2 = 440 by 228 * 2 = 456 pixels. Its margins are 32 at each
    // side, 24 above and 40 below, which leaves a card of 376 by 392.
    presenter.ShowAt(220, 228, {1000, 1000, 1000, 1000});
    const auto r = window.ScreenRect().value();
    EXPECT_EQ(r.right - r.left, 440);
    EXPECT_EQ(r.bottom - r.top, 456);
    // The card's corner: anchor centre − half the card (376 / 2), above the anchor.
    EXPECT_EQ(r.left + 32, 1000 - (440 - 32 - 32) / 2);
    // The card's top is 1000 - 392 = 608, so its bottom edge touches the anchor at 1000 and the
    // window itself starts at 584.
    EXPECT_EQ(r.top + 24, 1000 - (456 - 24 - 40));
    EXPECT_EQ(presenter.LastShownSize().width_px, 440);
    EXPECT_TRUE(presenter.IsVisible());
}

// A scale change while the menu is open lays it out and places it again at its next drawing: the
// window takes the size of the menu at the new scale, so no row is cut off.
TEST_F(MenuPresenterTest, AScaleChangeLaysTheOpenMenuOutAgain) {
    const platform::WindowHandle w = desktop->create_window(
        {.class_name = "tarnwickime_windows", .topmost = false}, [](auto, auto, auto, auto) -> std::intptr_t { return 0; });
    desktop->show_window(w, true);
    // This host is local, unlike the fixture's window, so the test unbinds the presenter itself
    // before the host goes out of scope.
    windows::DesktopCandidateWindow host(*desktop, w);
    ASSERT_TRUE(presenter.Bind(&host));
    presenter.Show({600, 600, 600, 600});
    const MenuLastShownSize before = presenter.LastShownSize();
    desktop->set_scale(1.5F);
    // Any drawing after the change, here the pointer's.
    presenter.HandleMessage(platform::wm::mouse_move, 0, 0);
    const MenuLastShownSize after = presenter.LastShownSize();
    const platform::desktop::Rect r = desktop->window_info(w)->rect;
    const orvelui::MenuFlyoutItem* about = presenter.Item(u"关于");
    ASSERT_NE(about, nullptr);
    const orvelui::RectF last_row = about->Bounds();
    // Everything the checks need was copied above, as the window no longer exists when they run.
    presenter.Bind(nullptr);
    desktop->destroy_window(w);
    // The size in DIPs stays the same and only the pixels grow, rounded up: a width of 240 DIPs
    // would give 360 pixels.
    EXPECT_EQ(after.width_px, static_cast<int>(std::ceil(before.width_dips * 1.5)));
    EXPECT_EQ(after.height_px, static_cast<int>(std::ceil(before.height_dips * 1.5)));
    EXPECT_EQ(r.width(), after.width_px);
    EXPECT_EQ(r.height(), after.height_px);
    EXPECT_LE((last_row.y + last_row.height) * 1.5F, static_cast<float>(r.height())) << "the last row fits";
}

// A showing menu asks for the pinning of the three windows and is kept above at once itself.
TEST_F(MenuPresenterTest, ShowingAsksForThePinningAndKeepsTheMenuAbove) {
    const platform::WindowHandle menu = desktop->create_window(
        {.class_name = "tarnwickime_windows", .topmost = false}, [](auto, auto, auto, auto) -> std::intptr_t { return 0; });
    ASSERT_NE(menu, 0U);
    // Publishes the handle whose topmost state is checked below; the presenter itself draws into
    // the offscreen window.
    Global::set_menu_window(menu);
    for (const bool all_bound : {false, true}) {
        SCOPED_TRACE(all_bound);
        testsupport::LogCapture log;
        pinned.all_bound = all_bound;
        // A new pinning and presenter for each pass, so that the second pass does not start from
        // what the first one pinned.
        windows::Pinning once{pinned};
        MenuPresenter shown{once, companions, {}};
        ASSERT_TRUE(shown.Bind(&window));
        // Cleared first, so the flag found after Show can only come from this showing.
        desktop->set_topmost(menu, false);
        shown.Show({400, 600, 400, 600});
        EXPECT_TRUE(desktop->window_info(menu)->topmost);
        // Without the other windows the steps cannot wait on their timers.
        EXPECT_EQ(log.count("topmost timers unavailable for reason=show-menu"), all_bound ? 1U : 0U);
        EXPECT_EQ(once.IsTopmostPinned(), all_bound);
        shown.Bind(nullptr);
    }
    // The shared handle is reset before its window is destroyed, so nothing can look up a dead
    // window through it.
    Global::set_menu_window(0);
    desktop->destroy_window(menu);
}

TEST_F(MenuPresenterTest, ShowMeasuresTheMenuAndKeepsItsCardOnTheWorkArea) {
    ASSERT_TRUE(presenter.Bind(&window));
    // Near the top right corner both preferred directions fail: there are 10 pixels to the right
    // and 5 above.
    presenter.Show({1910, 5, 1910, 5});
    EXPECT_GE(presenter.LastShownSize().height_dips, 80.0);
    const auto r = window.ScreenRect().value();
    // The card's bounds are relative to the window; at scale 1 they add to its screen position
    // without conversion.
    const orvelui::RectF card = presenter.CardBounds();
    EXPECT_LE(r.left + static_cast<int>(card.x + card.width), 1920) << "card ends at the right edge";
    EXPECT_GE(r.top + static_cast<int>(card.y), 5) << "no room above: below the anchor";
}

TEST_F(MenuPresenterTest, SubmenuOpensTowardTheRoomAndClosesOnAnotherItem) {
    ASSERT_TRUE(presenter.Bind(&window));
    presenter.Show({400, 600, 400, 600});
    const auto before = window.ScreenRect().value();
    presenter.OpenSubmenu();
    ASSERT_TRUE(presenter.SubmenuOpen());
    EXPECT_FALSE(presenter.OpensLeft());
    // Opening to the right moves only the right edge, by the 124 pixels the submenu needs, and
    // closing restores the exact rectangle.
    EXPECT_EQ(window.ScreenRect().value().right, before.right + 124);
    presenter.OpenSubmenu();  // a second hover opens nothing more
    EXPECT_EQ(window.ScreenRect().value().right, before.right + 124);
    presenter.CloseSubmenu();
    EXPECT_FALSE(presenter.SubmenuOpen());
    EXPECT_EQ(window.ScreenRect().value(), before);

    // Only 20 pixels remain to the right of this anchor, so the submenu has to go left.
    presenter.Show({1900, 600, 1900, 600});
    presenter.OpenSubmenu();
    EXPECT_TRUE(presenter.OpensLeft());
}

// The submenu's side comes from the monitor the menu is on, also when the corner of its window
// (its transparent margin) lies on the monitor beside it.
TEST_F(MenuPresenterTest, TheSubmenuSideComesFromTheMonitorTheMenuIsOn) {
    // The monitors meet at x = 1920. A side chosen from the window's corner would use the first
    // monitor, which has no room on its right, and would open left.
    desktop->set_monitors({{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true},
                           {.bounds = {1920, 0, 3840, 1080}, .work_area = {1920, 0, 3840, 1080}}});
    ASSERT_TRUE(presenter.Bind(&window));
    presenter.Show({1925, 600, 1925, 600});
    const auto r = window.ScreenRect().value();
    ASSERT_LT(r.left, 1920) << "the margin reaches onto the first monitor";
    presenter.OpenSubmenu();
    ASSERT_TRUE(presenter.SubmenuOpen());
    EXPECT_FALSE(presenter.OpensLeft()) << "the second monitor has room on the right";
    // An unchanged left edge shows that the window grew on the right only.
    EXPECT_EQ(window.ScreenRect().value().left, r.left);
}

TEST_F(MenuPresenterTest, CurrentSchemeOnlyHidesAndTheSwitchWritesAndStaysOpen) {
    ASSERT_TRUE(presenter.Bind(&window));
    presenter.Show({600, 600, 600, 600});
    orvelui::MenuFlyoutItem* toolbar = presenter.Item(u"悬浮工具栏");
    ASSERT_NE(toolbar, nullptr);
    ASSERT_TRUE(toolbar->IsChecked());
    Click(Centre(toolbar->ToggleTrack()));
    EXPECT_FALSE(config::current_settings()->general.floating_toolbar);
    EXPECT_EQ(stored("general", "floating_toolbar"), "false");
    EXPECT_EQ(reconciles, std::vector<std::string>{"tray-menu-toggle"});
    EXPECT_TRUE(presenter.IsVisible());

    // Read after the switch has written its setting, so the later comparison covers the scheme row
    // alone.
    const std::string file = file_text();
    presenter.OpenSubmenu();
    orvelui::MenuFlyoutItem* quanpin = presenter.Item(u"全拼");
    ASSERT_NE(quanpin, nullptr);
    Click(Centre(quanpin->Bounds()));
    EXPECT_FALSE(presenter.IsVisible());
    EXPECT_EQ(file_text(), file) << "the current scheme writes nothing";
}

// Made with the windows' presenters, the switch runs their toolbar's visibility decision.
TEST_F(MenuPresenterTest, TheSwitchReconcilesTheToolbarByDefault) {
    // Here the callback is the one WindowPresenters supplies. No toolbar window exists, so the
    // visibility decision stops early, and its log line is the proof that it ran.
    windows::WindowPresenters presenters{std::filesystem::path{}};
    MenuPresenter& fresh = presenters.menu;
    ASSERT_TRUE(fresh.Bind(&window));
    fresh.Show({600, 600, 600, 600});
    orvelui::MenuFlyoutItem* toolbar = fresh.Item(u"悬浮工具栏");
    ASSERT_NE(toolbar, nullptr);
    testsupport::LogCapture log;
    Click(fresh, Centre(toolbar->ToggleTrack()));
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "apply reason=tray-menu-toggle skipped: toolbar window not created yet"),
              lines.end());
    EXPECT_TRUE(fresh.IsVisible());
    fresh.Bind(nullptr);
}

}  // namespace
}  // namespace windows
