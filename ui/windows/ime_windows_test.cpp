/*
 * Checks the server's four tool windows from the outside: tests post window messages, pump the
 * desktop, then read back window state, published handles, logs and recorded calls. Most run on an
 * in-memory headless desktop, while a second group draws on a private X display and reads real
 * pixels and shapes. Both fixtures install their desktop and reset the process-wide settings and
 * global records before creating windows, and undo this afterwards with the windows destroyed
 * first. Nothing posted is handled until the desktop is pumped, so an expectation about a
 * message's effect has to follow a pump.
 */
#include "ui/windows/ime_windows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "config/settings.h"
#include "engine/schemes/virtual_keys.h"
#include "ipc/protocol/shared_input.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/exit_status.h"
#include "platform/pipe_kinds.h"
#include "platform/window_messages.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/view/window_requests.h"
#include "tests/support/fake_tsf_client.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_other_program.h"
#include "tests/support/xvfb_server.h"
#include "ui/toolkit/visuals/menu_item.h"
#include "ui/windows/candidate_host.h"
#include "ui/windows/candidate_window_presenter.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/floating_toolbar.h"
#include "ui/windows/menu_presenter.h"
#include "ui/windows/toolbar_presenter.h"
#include "ui/windows/window_owner_test_fixture.h"

namespace windows {
namespace {

using platform::desktop::HeadlessDesktop;
using platform::desktop::Monitor;

// The caret indicator's calls, in order.
struct IndicatorCallLog final : CaretIndicatorView {
    // Compared as whole strings by the tests, so the format written below is part of what they
    // expect.
    std::vector<std::string> calls;
    // The last number is the length of the text in UTF-16 units, not the text itself: u"中" at
    // 300,400 is logged as "show 300,400 1".
    bool Show(const Global::CaretIndicatorMessage& record, monitors::Point caret, bool) override {
        calls.push_back("show " + std::to_string(caret.x) + "," + std::to_string(caret.y) + " " +
                        std::to_string(record.text.size()));
        return true;
    }
    bool Move(monitors::Point caret, bool) override {
        calls.push_back("move " + std::to_string(caret.x) + "," + std::to_string(caret.y));
        return true;
    }
    void Hide() override { calls.push_back("hide"); }
    bool HandleTimer(std::uintptr_t) override { return false; }
};

// Fixture on the headless desktop. The candidate window's messages go into a list and the caret
// indicator's calls into a log, so tests see what would have been handled or drawn. No windows
// exist until a test calls create(), which leaves it time to set the scale or the owner's
// callbacks first.
class ImeWindowsTest : public ::testing::Test {
protected:
    // Settings and global records are shared by the whole process, so they are reset before the
    // desktop is installed; otherwise handles published by an earlier test could show through.
    ImeWindowsTest() : desktop_(std::make_shared<HeadlessDesktop>()) {
        testsupport::fresh_settings();
        testsupport::fresh_global_records();
        platform::desktop::install_desktop(desktop_);
        // The work area ends at 1040 because the 40 px taskbar set below takes the bottom of the
        // 1080 px monitor; the two have to be changed together.
        desktop_->set_monitors(
            {Monitor{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true}});
        desktop_->set_taskbar({platform::desktop::Edge::bottom, 40});
        indicator_ = std::make_shared<IndicatorCallLog>();
        // The owner keeps a bare pointer; the log lives as long as the fixture through the shared
        // pointer held here.
        owner_.caret_indicator = indicator_.get();
        // Records the message and its wparam and drops the lparam, so tests that compare this list
        // say nothing about lparam.
        owner_.candidate_host = [this](std::uint32_t message, std::uintptr_t wparam,
                                       std::intptr_t) {
            candidate_messages_.emplace_back(message, wparam);
            return true;
        };
    }
    // The windows go first, while their desktop is still installed and the global records they
    // published are still in place; resetting those earlier would pull them from under live
    // windows.
    ~ImeWindowsTest() override {
        windows_.reset();
        platform::desktop::install_desktop(nullptr);
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }
    // Makes the windows anew, destroying an earlier set first so that two sets never publish
    // handles at the same time. It returns a value, so it cannot use ASSERT; on failure it records
    // the failure and gives back empty handles.
    ImeWindowHandles create() {
        windows_.reset();
        windows_ = CreateImeWindows(*desktop_, owner_);
        EXPECT_TRUE(windows_);
        return windows_ ? windows_->Handles() : ImeWindowHandles{};
    }

    // Declared before the windows, so it is still alive when they are destroyed: the windows are
    // made with a reference to it.
    TestWindowOwner owner_;
    std::unique_ptr<ImeWindows> windows_;
    std::shared_ptr<HeadlessDesktop> desktop_;
    std::shared_ptr<IndicatorCallLog> indicator_;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> candidate_messages_;
};

TEST(ImeWindowGeometry, CandidateSideAndToolbarPlacement) {
    // The side is 32 px times the scale, but no less than 8: 1.5 gives 48, while 0.1 would give
    // about 3 and is raised to 8. At 0.25 the product is exactly 8, the edge of that rule.
    const std::pair<float, int> sides[] = {{0.1F, 8}, {0.25F, 8}, {1.0F, 32}, {1.5F, 48}, {2.0F, 64}};
    for (const auto& [scale, side] : sides) EXPECT_EQ(CandidateWindowSide(scale), side) << scale;

    struct Case {
        const char* what;
        bool shadow;
        float scale;
        int taskbar;
        monitors::Rect expected;
    };
    const monitors::Rect primary{0, 0, 1920, 1080};
    const ToolbarBaseSize base{200, 40};
    // The gap to the screen's edges is 10 px times the scale; the taskbar's height is taken as it
    // is, unscaled. For scale 1.5: right 1920 - 15 = 1905, left 1905 - 300 = 1605, bottom 1080 -
    // 40 - 15 = 1025, top 1025 - 60 = 965. A shadow adds 8 px at the left and top and leaves the
    // right and bottom edges in place.
    const Case cases[] = {
        {"no shadow", false, 1.0F, 0, {1710, 1030, 1910, 1070}},
        {"shadow", true, 1.0F, 0, {1702, 1022, 1910, 1070}},
        {"bottom taskbar", false, 1.0F, 40, {1710, 990, 1910, 1030}},
        {"scale 1.5", false, 1.5F, 40, {1605, 965, 1905, 1025}},
    };
    for (const Case& c : cases) EXPECT_EQ(ToolbarFirstRect(primary, base, c.shadow, c.scale, c.taskbar), c.expected) << c.what;
}

TEST_F(ImeWindowsTest, FourToolWindowsOfOneClassMappedAndCloaked) {
    // Set before the windows are made, since their first rectangles are computed from the scale at
    // that moment.
    desktop_->set_scale(1.5F);
    const ImeWindowHandles h = create();
    EXPECT_EQ(Global::candidate_host_window(), h.candidate);
    EXPECT_EQ(Global::menu_window(), h.menu);
    EXPECT_EQ(Global::caret_state_window(), h.caret_state);
    struct Expected {
        platform::WindowHandle window;
        std::string_view name;
        bool mapped;
        bool cloaked;
    };
    // Two ways of being out of sight: three windows are mapped but cloaked, while the caret-state
    // window is simply not mapped and so needs no cloak.
    const Expected expected[] = {{h.candidate, kCandidateWindowName, true, true},
                                 {h.menu, kMenuWindowName, true, true},
                                 {h.caret_state, kCaretStateWindowName, false, false},
                                 {h.toolbar, kToolbarWindowName, true, true}};
    for (const Expected& e : expected) {
        const auto info = desktop_->window_info(e.window);
        // ASSERT, because the lines below dereference the result.
        ASSERT_TRUE(info) << e.name;
        EXPECT_EQ(info->class_name, kWindowClass);
        EXPECT_EQ(info->name, e.name);
        EXPECT_EQ(info->mapped, e.mapped) << e.name;
        EXPECT_EQ(info->cloaked, e.cloaked) << e.name;
    }
    // The candidate window starts as a square at 100,100 with a side of 32 * 1.5 = 48.
    EXPECT_EQ(desktop_->window_info(h.candidate)->rect, (monitors::Rect{100, 100, 148, 148}));
    // 360 by 696 at scale 1.5 is a base size of 240 by 464.
    EXPECT_EQ(desktop_->window_info(h.menu)->rect, (monitors::Rect{200, 200, 560, 896}));
}

// Bound, the presenter lays the bar out as measured where the window was made, its card kept on
// the work area; only the placement timer's first tick puts it at the start-up corner: the card
// ends 10 px (scaled) from the primary monitor's right edge and as far above the taskbar, the
// shadow's room outside it. A move meanwhile does not keep it from there.
TEST_F(ImeWindowsTest, ThePlacementTimersFirstTickPutsTheMeasuredCardAboveTheTaskbar) {
    desktop_->set_scale(1.5F);
    floating_toolbar::ToolbarPresenter& bar = owner_.Presenters().toolbar;
    std::unique_ptr<windows::DesktopCandidateWindow> host;
    // Called while the windows are being created, so it has to be set before create(). It runs for
    // the other windows too, hence the check of the name; only the toolbar gets a host here.
    owner_.bind = [&](platform::desktop::Desktop& desktop, std::string_view name,
                      WindowHandle window) {
        if (name != kToolbarWindowName) return;
        host = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
        bar.Bind(host.get());
    };
    // Starts before the windows exist, so the line logged at the first placement cannot be missed.
    testsupport::LogCapture log;
    const ImeWindowHandles h = create();
    // Results are gathered into locals and checked only after the presenter is unbound: a failing
    // ASSERT returns at once and would leave the presenter pointing at the local host after it is
    // gone.
    const bool ready = bar.IsReady();
    const float measured_width = bar.ContentSize().width;
    // The visible card is the window's rectangle less the insets kept for the shadow, so positions
    // can be compared without the shadow's room.
    const auto card_of = [&] {
        const monitors::Rect r = desktop_->window_info(h.toolbar)->rect;
        const monitors::Insets in = bar.CardInsets(r.width(), r.height(), 1.5F);
        return monitors::Rect{r.left + in.left, r.top + in.top, r.right - in.right, r.bottom - in.bottom};
    };
    const monitors::Rect laid_out = card_of();
    // Moves the bar on purpose before the placement timer has ticked, to show that the tick still
    // takes it to the corner.
    bar.Relayout(1.5F, orvelui::PixelRect{300, 200, 600, 300});
    const monitors::Rect moved = card_of();
    // The placement comes from a timer, so the desktop is pumped repeatedly until the log shows it
    // rather than once.
    const bool placed = testsupport::poll_until([&] {
        desktop_->pump();
        return log.count("ftb first placement at the start corner") > 0;
    });
    const monitors::Rect rect = desktop_->window_info(h.toolbar)->rect;
    const monitors::Rect corner = card_of();
    // The presenter and the callback belong to the fixture's owner and outlive this test's locals,
    // so both let go of them here.
    bar.Bind(nullptr);
    owner_.bind = {};
    ASSERT_TRUE(ready);
    EXPECT_EQ(laid_out.right, 1920) << "kept on the work area, not yet at the corner";
    ASSERT_TRUE(placed);
    // The window was moved to left 300, so its card starts one left inset further in; the inset is
    // taken from the final placement as the distance from window edge to card.
    EXPECT_EQ(moved.left, 300 + (corner.left - rect.left)) << "moved meanwhile";
    // 10 px at scale 1.5 is 15, so the card ends at 1905.
    EXPECT_EQ(corner.right, 1920 - 15);
    // 15 px above the 40 px taskbar: 1080 - 15 - 40 = 1025.
    EXPECT_EQ(corner.bottom, 1080 - 15 - 40);
    EXPECT_GT(rect.right, corner.right) << "the shadow's room lies outside the card";
    // Rounded up, so a fraction of a pixel never cuts the measured content: a width of 200.5 would
    // need 300.75 px and get 301.
    EXPECT_EQ(rect.width(), static_cast<int>(std::ceil(measured_width * 1.5F))) << "the measured size, not the base";
}

TEST_F(ImeWindowsTest, ConfigurationMessagesReachTheCandidateWindowWhereverTheyArrive) {
    const ImeWindowHandles h = create();
    candidate_messages_.clear();  // its show at start-up
    // Posted to the menu and to the toolbar, not to the candidate window: whichever window
    // receives a configuration message has to pass it on to the candidate window's handler.
    ASSERT_TRUE(platform::post_window_message(h.menu, platform::kConfigChangedMessage, 1, 0));
    ASSERT_TRUE(platform::post_window_message(h.toolbar, platform::kInputSchemeChangedMessage, 0, 0));
    // From another program, by the one message it may send.
    ASSERT_TRUE(desktop_->receive_remote(h.menu, platform::kConfigChangedMessage, "", 0));
    // The refusal is the point here: a message from another program is checked against what it may
    // send, and opening the menu is not among it. Nothing is queued, so the list below has three
    // entries and not four.
    EXPECT_FALSE(desktop_->receive_remote(h.candidate, platform::kOpenLangbarMenuMessage, "", 0));
    desktop_->pump();
    const std::vector<std::pair<std::uint32_t, std::uintptr_t>> expected{
        {platform::kConfigChangedMessage, 1}, {platform::kInputSchemeChangedMessage, 0}, {platform::kConfigChangedMessage, 0}};
    // Order counts as well as content: the messages arrive as they were posted, and the remote one
    // carries a wparam of 0.
    EXPECT_EQ(candidate_messages_, expected);

    // The candidate window destroyed is made again: they reach the new one.
    desktop_->destroy_window(h.candidate);
    // The handle is already replaced when destroy_window returns, with no pump in between.
    ASSERT_NE(Global::candidate_host_window(), h.candidate);
    // Drops whatever the remaking itself sent, so that only the message posted next is compared.
    candidate_messages_.clear();
    ASSERT_TRUE(platform::post_window_message(h.menu, platform::kConfigChangedMessage, 1, 0));
    desktop_->pump();
    EXPECT_EQ(candidate_messages_,
              (std::vector<std::pair<std::uint32_t, std::uintptr_t>>{{platform::kConfigChangedMessage, 1}}));
}

TEST_F(ImeWindowsTest, CapsLockAtTheToolbarIsPushedToEveryClient) {
    const ImeWindowHandles h = create();
    testsupport::FakeTsfClient first(5), second(6);
    // Each call hands over the pushes gathered since the last one, so this empties both clients of
    // anything that came with connecting.
    first.pushes();
    second.pushes();
    // On first, then off: both values have to be pushed, and each change exactly once per client.
    for (const std::uintptr_t on : {1u, 0u}) {
        ASSERT_TRUE(platform::post_window_message(h.toolbar, platform::kToolbarCapsLockMessage, on, 0));
        desktop_->pump();
        for (testsupport::FakeTsfClient* client : {&first, &second}) {
            const auto pushes = client->pushes();
            ASSERT_EQ(pushes.size(), 1u) << on;
            EXPECT_EQ(pushes[0].kind, platform::kPushCapsLock);
            EXPECT_EQ(testsupport::push_text(pushes[0]), on != 0 ? u"1" : u"0");
        }
    }
}

TEST_F(ImeWindowsTest, MenuRequestAnchorsAtTheCaretAndAnUndrawnMenuStaysCloaked) {
    const ImeWindowHandles h = create();
    // The lparam packs the caret's point; the wparam is not used for it here.
    ASSERT_TRUE(platform::post_window_message(h.menu, platform::kOpenLangbarMenuMessage, 0,
                                              platform::caret_param(600, 400)));
    desktop_->pump();
    // The anchor is an empty rectangle, left equal to right and top equal to bottom: a point at
    // the caret rather than an area.
    EXPECT_EQ(windows_->MenuAnchorRect(), (monitors::Rect{600, 400, 600, 400}));
    EXPECT_TRUE(IsWindowCloaked(h.menu)) << "nothing draws it on this desktop";
    // A click elsewhere while no menu has been drawn must be harmless and must not uncloak the
    // window.
    ASSERT_TRUE(platform::post_window_message(h.menu, platform::kClickElsewhereMessage, 0,
                                              platform::caret_param(5, 5)));
    desktop_->pump();
    EXPECT_TRUE(IsWindowCloaked(h.menu));
}

// A drawn menu opens uncloaked at the caret; a click inside it leaves it open, the first one
// outside closes it: the window is taken off the screen, where no compositing manager keeps it.
TEST_F(ImeWindowsTest, AnOpenMenuClosesOnAClickOutsideIt) {
    windows::MenuPresenter& menu = owner_.Presenters().menu;
    std::unique_ptr<windows::DesktopCandidateWindow> host;
    // Binding a host is what lets the menu be drawn here; without it the menu window would stay
    // cloaked as in the test before.
    owner_.bind = [&](platform::desktop::Desktop& desktop, std::string_view name,
                      WindowHandle window) {
        if (name != kMenuWindowName) return;
        host = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
        menu.Bind(host.get());
    };
    const ImeWindowHandles h = create();
    // Both conditions are needed: the menu window is mapped but cloaked from the start, so being
    // mapped alone does not mean it can be seen.
    const auto shown = [&] {
        const auto info = desktop_->window_info(h.menu);
        return info && info->mapped && !info->cloaked;
    };
    // Takes a point on the screen, the same coordinates as the window's rectangle, and returns
    // whether the menu is still open afterwards.
    const auto click = [&](monitors::Point p) {
        platform::post_window_message(h.menu, platform::kClickElsewhereMessage, 0, platform::caret_param(p.x, p.y));
        desktop_->pump();
        return shown();
    };
    platform::post_window_message(h.menu, platform::kOpenLangbarMenuMessage, 0, platform::caret_param(600, 400));
    desktop_->pump();
    const bool opened = shown();
    // Read after the menu has opened, since opening places and sizes the window; the click points
    // below are derived from it.
    const monitors::Rect r = desktop_->window_info(h.menu)->rect;
    const bool open_after_inside = click({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    // 5 px left of the window's edge, so outside it whatever size the menu was given.
    const bool open_after_outside = click({r.left - 5, r.top});
    // Checks the mapping itself, because shown() would also be false for a window that was merely
    // cloaked.
    const bool unmapped = !desktop_->window_info(h.menu)->mapped;
    // Opened again, it comes back on the screen.
    platform::post_window_message(h.menu, platform::kOpenLangbarMenuMessage, 0, platform::caret_param(600, 400));
    desktop_->pump();
    const bool reopened = shown() && menu.IsVisible();
    menu.Bind(nullptr);
    // The callback holds references to this test's locals, and the fixture destroys the windows
    // after they are gone.
    owner_.bind = {};
    EXPECT_TRUE(opened);
    EXPECT_TRUE(open_after_inside);
    EXPECT_FALSE(open_after_outside);
    EXPECT_TRUE(unmapped);
    EXPECT_TRUE(reopened);
}

// The menu window hands the pointer to its presenter: hovering the scheme row opens the submenu,
// hovering another row closes it; Esc typed anywhere closes the open menu.
TEST_F(ImeWindowsTest, TheMenuFollowsThePointerAndClosesOnEscape) {
    windows::MenuPresenter& menu = owner_.Presenters().menu;
    std::unique_ptr<windows::DesktopCandidateWindow> host;
    owner_.bind = [&](platform::desktop::Desktop& desktop, std::string_view name,
                      WindowHandle window) {
        if (name != kMenuWindowName) return;
        host = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
        menu.Bind(host.get());
    };
    const ImeWindowHandles h = create();
    // Moves the pointer to the middle of the row with this label and pumps. Returns false when the
    // menu has no such row, so a changed label shows up as a failed hover and not as a submenu
    // that did not open.
    const auto hover = [&](const char16_t* label) {
        const orvelui::MenuFlyoutItem* item = menu.Item(label);
        if (item == nullptr) return false;
        const orvelui::RectF b = item->Bounds();
        // Mouse positions are packed as y in the upper 16 bits and x in the lower: x 120, y 40
        // becomes 40 * 65536 + 120 = 2621560. The row's bounds are used without scaling, as this
        // test leaves the desktop's scale alone.
        const auto x = static_cast<std::intptr_t>(b.x + b.width / 2), y = static_cast<std::intptr_t>(b.y + b.height / 2);
        platform::post_window_message(h.menu, platform::wm::mouse_move, 0, (y << 16) | x);
        desktop_->pump();
        return true;
    };
    platform::post_window_message(h.menu, platform::kOpenLangbarMenuMessage, 0, platform::caret_param(600, 400));
    desktop_->pump();
    // The submenu is read right after each hover, since the next one changes it.
    const bool hovered = hover(u"输入方案");
    const bool opened = menu.SubmenuOpen();
    hover(u"设置");
    const bool closed_by_another_row = !menu.SubmenuOpen();
    // The key goes to the menu window as an ordinary key message.
    platform::post_window_message(h.menu, platform::wm::key_down, schemes::vk::escape, 0);
    desktop_->pump();
    // The window and the presenter are checked separately, as either could be left behind by the
    // other: the window off the screen and the presenter no longer visible.
    const bool unmapped = !desktop_->window_info(h.menu)->mapped;
    const bool visible = menu.IsVisible();
    menu.Bind(nullptr);
    owner_.bind = {};
    ASSERT_TRUE(hovered);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(closed_by_another_row);
    EXPECT_TRUE(unmapped);
    EXPECT_FALSE(visible);
}

// Gone windows publish no handles, and a message still queued for one of them reaches nothing.
TEST_F(ImeWindowsTest, DestroyedWindowsForgetTheirHandlesAndTakeNoMessage) {
    const ImeWindowHandles h = create();
    EXPECT_EQ(Global::candidate_host_window(), h.candidate);
    EXPECT_EQ(Global::toolbar_window(), h.toolbar);
    // Queued but not pumped before the windows go, so it is still waiting for a window that no
    // longer exists.
    ASSERT_TRUE(desktop_->post(h.candidate, platform::kClientActivatedMessage, 0, 0));
    windows_.reset();
    for (const WindowHandle handle : {Global::candidate_host_window(), Global::menu_window(),
                                      Global::caret_state_window(), Global::toolbar_window()})
        EXPECT_EQ(handle, 0u);
    // Leaves out what arrived while the windows lived, so the list can fill only from the pump
    // below.
    candidate_messages_.clear();
    desktop_->pump();
    EXPECT_TRUE(candidate_messages_.empty()) << "the owner is not asked";
    // Had the activation been handled, the toolbar would count the input method as active.
    EXPECT_FALSE(owner_.Presenters().toolbar_window.IsImeActive());
}

// A window destroyed under the server is made again as start-up made it: published, shown as it
// was (cloaked; the caret-state window hidden), bound to its drawing, its timers running.
TEST_F(ImeWindowsTest, ADestroyedWindowIsMadeAgain) {
    const ImeWindowHandles first = create();
    testsupport::LogCapture log;
    std::vector<std::string> bound;
    // Set only after create(), so the list holds the bindings of remade windows and none from
    // start-up.
    owner_.bind = [&](platform::desktop::Desktop&, std::string_view name, WindowHandle) { bound.emplace_back(name); };
    // The member pointer picks the same window from the old and the new handles, and the function
    // reads the published handle afresh, since it changes when the window is made again.
    struct Case {
        std::string_view name;
        WindowHandle ImeWindowHandles::*handle;
        std::function<WindowHandle()> published;
        bool mapped;
    };
    const Case cases[] = {
        {kCandidateWindowName, &ImeWindowHandles::candidate, [] { return Global::candidate_host_window(); }, true},
        {kMenuWindowName, &ImeWindowHandles::menu, [] { return Global::menu_window(); }, true},
        {kCaretStateWindowName, &ImeWindowHandles::caret_state, [] { return Global::caret_state_window(); }, false},
        {kToolbarWindowName, &ImeWindowHandles::toolbar, [] { return Global::toolbar_window(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bound.clear();
        // Handles from start-up stay right through the loop: each round destroys a different
        // window and replaces only that one.
        const WindowHandle gone = first.*c.handle;
        desktop_->destroy_window(gone);
        const WindowHandle made = windows_->Handles().*c.handle;
        ASSERT_NE(made, 0u);
        // A new handle, so a message still addressed to the old window cannot reach the new one by
        // accident.
        EXPECT_NE(made, gone);
        EXPECT_EQ(c.published(), made);
        const auto info = desktop_->window_info(made);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, c.name);
        EXPECT_EQ(info->mapped, c.mapped);
        // The flag serves for both: the windows that are mapped are cloaked, and the caret-state
        // window is neither.
        EXPECT_EQ(info->cloaked, c.mapped);
        // Exactly one binding, for this window alone; the other three keep theirs.
        EXPECT_EQ(bound, std::vector<std::string>{std::string(c.name)});
        const auto lines = log.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            fmt::format("windows: the {} window {:#x} was destroyed; made again as {:#x}", c.name, gone,
                                        made)),
                  lines.end());
    }
    // The configuration sync ticks on the new candidate window.
    candidate_messages_.clear();
    // The timer fires in real time, so one pump is not enough. The list was cleared just before,
    // so the tick must come from a timer of the remade window.
    EXPECT_TRUE(testsupport::poll_until([&] {
        desktop_->pump();
        return std::any_of(candidate_messages_.begin(), candidate_messages_.end(), [](const auto& m) {
            return m.first == platform::wm::timer && m.second == kConfigSyncTimer;
        });
    }));
    // Read before the reset, after which there is no object left to ask.
    const WindowHandle toolbar = windows_->Handles().toolbar;
    windows_.reset();
    desktop_->destroy_window(toolbar);
    const auto all = desktop_->top_level_windows();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const auto& w) { return w.name == kToolbarWindowName; }))
        << "the windows of a forgotten object are not made again";
}

TEST_F(ImeWindowsTest, ShowMessageEndsTheQueuedShow) {
    create();
    // Marks a show as queued and posts the message for it; handling that message has to clear the
    // mark, or later requests would post nothing.
    Global::request_show_candidates();
    EXPECT_TRUE(Global::show_request_queued());
    desktop_->pump();
    EXPECT_FALSE(Global::show_request_queued()) << "the next show request posts again";
}

TEST_F(ImeWindowsTest, CaretIndicatorHidesForAMissingCaret) {
    const ImeWindowHandles h = create();
    config::update_settings([](config::Settings& s) { s.general.caret_state_indicator = true; });
    // The indicator is tried only with an active client, so the activation is sent and confirmed
    // before the cases run.
    platform::post_window_message(h.candidate, platform::kClientActivatedMessage, 0, 0);
    desktop_->pump();
    ASSERT_TRUE(owner_.Presenters().toolbar_window.IsImeActive());
    struct Case {
        std::int32_t x;
        std::int32_t y;
        const char* call;
    };
    // A caret at 0,0 counts as missing, but 0,5 does not: both coordinates have to be zero. One
    // far off the screen, at -10000, hides the indicator as well. The last case must stay a show,
    // because the moves after the loop need a visible indicator.
    const Case cases[] = {{0, 0, "hide"}, {300, -10000, "hide"}, {300, 400, "show 300,400 1"}, {0, 5, "show 0,5 1"}};
    for (const Case& c : cases) {
        indicator_->calls.clear();
        // The message carries a bare pointer and takes ownership of the record with it, so nothing
        // here deletes it.
        auto* record = new Global::CaretIndicatorMessage{.text = u"中", .mark = 0, .x = c.x, .y = c.y, .uiless = false};
        ASSERT_TRUE(platform::post_window_message(h.caret_state, platform::kShowCaretIndicatorMessage, 0,
                                                  reinterpret_cast<std::intptr_t>(record)));
        desktop_->pump();
        EXPECT_EQ(indicator_->calls, std::vector<std::string>{c.call}) << c.x << "," << c.y;
    }
    indicator_->calls.clear();
    // Three moves give two calls: the first moves, the one to 0,0 hides, and the last finds a
    // hidden indicator and does nothing. A move does not bring it back.
    platform::post_window_message(h.caret_state, platform::kMoveCaretIndicatorMessage, 0, platform::caret_param(7, 9));
    platform::post_window_message(h.caret_state, platform::kMoveCaretIndicatorMessage, 0, platform::caret_param(0, 0));
    platform::post_window_message(h.caret_state, platform::kMoveCaretIndicatorMessage, 0, platform::caret_param(7, 9));
    desktop_->pump();
    EXPECT_EQ(indicator_->calls, (std::vector<std::string>{"move 7,9", "hide"})) << "no move once hidden";
}

// Shown or moved, the indicator goes right below the candidate window, when both are kept above
// other windows or neither is.
TEST_F(ImeWindowsTest, TheIndicatorIsRestackedRightBelowTheCandidateWindow) {
    const ImeWindowHandles h = create();
    config::update_settings([](config::Settings& s) { s.general.caret_state_indicator = true; });
    platform::post_window_message(h.candidate, platform::kClientActivatedMessage, 0, 0);
    desktop_->pump();
    // The list runs from the lowest window to the highest, so a larger index is further up. A
    // window that is not found gives the list's size, which is one past the top.
    const auto level = [&](WindowHandle window) {
        const auto all = desktop_->top_level_windows();
        return std::find_if(all.begin(), all.end(), [&](const auto& w) { return w.id == window; }) - all.begin();
    };
    const auto show = [&] {
        auto* record =
            new Global::CaretIndicatorMessage{.text = u"中", .mark = 0, .x = 300, .y = 400, .uiless = false};
        ASSERT_TRUE(platform::post_window_message(h.caret_state, platform::kShowCaretIndicatorMessage, 0,
                                                  reinterpret_cast<std::intptr_t>(record)));
        desktop_->pump();
    };
    // Puts the indicator somewhere other than right below the candidate window, so that a
    // restacking would show as a changed index.
    desktop_->show_window(h.caret_state, true);  // mapped last: above every window
    const auto top = level(h.caret_state);
    show();
    EXPECT_EQ(level(h.caret_state), top) << "the candidate window is not kept above others yet: left alone";

    // Now the candidate window is kept above others, and showing the indicator has to place it one
    // step below: if the candidate is at index 3, the indicator is at 2.
    desktop_->set_topmost(h.candidate, true);
    show();
    EXPECT_EQ(level(h.caret_state) + 1, level(h.candidate));
    // Lifts the indicator again, as otherwise the move would find it already in the right place
    // and prove nothing.
    desktop_->show_window(h.caret_state, true);
    platform::post_window_message(h.caret_state, platform::kMoveCaretIndicatorMessage, 0, platform::caret_param(7, 9));
    desktop_->pump();
    EXPECT_EQ(level(h.caret_state) + 1, level(h.candidate)) << "a move restacks it too";
}

// A show raises the candidate window over the toolbar; a shown indicator follows it right below.
TEST_F(ImeWindowsTest, TheIndicatorFollowsTheCandidateWindowWhenAShowRaisesIt) {
    const ImeWindowHandles h = create();
    // Replaces the recording handler with one that raises the candidate window on a show message,
    // the step the indicator has to follow.
    owner_.candidate_host = [&](std::uint32_t message, std::uintptr_t, std::intptr_t) {
        if (message == Global::show_main_window_message()) desktop_->raise_window(h.candidate);
        return true;
    };
    config::update_settings([](config::Settings& s) { s.general.caret_state_indicator = true; });
    // All three share the topmost layer, so only the order in which they are raised decides which
    // is above.
    for (const WindowHandle w : {h.candidate, h.caret_state, h.toolbar}) desktop_->set_topmost(w, true);
    platform::post_window_message(h.candidate, platform::kClientActivatedMessage, 0, 0);
    auto* record = new Global::CaretIndicatorMessage{.text = u"中", .mark = 0, .x = 300, .y = 400, .uiless = false};
    ASSERT_TRUE(platform::post_window_message(h.caret_state, platform::kShowCaretIndicatorMessage, 0,
                                              reinterpret_cast<std::intptr_t>(record)));
    desktop_->pump();
    // A precondition of the rest: a hidden indicator has no reason to be restacked.
    ASSERT_TRUE(windows_->IsCaretIndicatorShown());
    desktop_->raise_window(h.toolbar);  // pinned last: the toolbar is on top

    // Before this the toolbar is above the other two. The handler raises only the candidate
    // window, so the indicator's place below it must come from the window code itself.
    ASSERT_TRUE(platform::post_window_message(h.candidate, Global::show_main_window_message(), 0, 0));
    desktop_->pump();
    std::vector<WindowHandle> order;
    for (const auto& w : desktop_->top_level_windows()) order.push_back(w.id);
    ASSERT_GE(order.size(), 3u);
    // The top three from low to high: toolbar, indicator, candidate. Windows further down are
    // ignored.
    EXPECT_EQ(std::vector<WindowHandle>(order.end() - 3, order.end()),
              (std::vector<WindowHandle>{h.toolbar, h.caret_state, h.candidate}));
}

TEST_F(ImeWindowsTest, QueuedRecordsAreFreedWhenTheWindowsGo) {
    const ImeWindowHandles h = create();
    // Never pumped, so the three records are still in the queue when their window is destroyed and
    // have to be freed with it.
    for (int i = 0; i < 3; ++i) {
        auto* record = new Global::CaretIndicatorMessage{.text = u"英", .mark = 0, .x = 1, .y = 2, .uiless = false};
        ASSERT_TRUE(platform::post_window_message(h.caret_state, platform::kShowCaretIndicatorMessage, 0,
                                                  reinterpret_cast<std::intptr_t>(record)));
    }
    desktop_->destroy_window(h.caret_state);
    // The window was made again under another handle, so the queued messages are not simply
    // carried over to it.
    EXPECT_NE(Global::caret_state_window(), h.caret_state);
    // Another kind of payload, a string rather than a record: the clean-up has to delete each by
    // the type its message stands for.
    auto* row = new std::u16string(u"候选");
    ASSERT_TRUE(platform::post_window_message(h.candidate, platform::kSelectCandidateTextMessage, 0,
                                              reinterpret_cast<std::intptr_t>(row)));
    auto* record = new Global::CaretIndicatorMessage{};
    // Sent to the menu window, so freeing the record cannot depend on its being queued for the
    // caret-state window.
    ASSERT_TRUE(platform::post_window_message(h.menu, platform::kShowCaretIndicatorMessage, 0,
                                              reinterpret_cast<std::intptr_t>(record)));
    // Leaves them queued: the desktop frees them as it closes (the sanitizer checks).
}

}  // namespace
}  // namespace windows

// ---- on a private X display ----

namespace windows {
namespace {

using testsupport::OtherXProgram;

// The server's windows on a private X display, drawn by their presenters, the candidate window
// driven by its host procedure as in the server, with a page of two candidates at the caret.
class ImeWindowsOnX : public ::testing::Test {
protected:
    // A skip or a failed open leaves desktop_ null, which TearDown uses to tell that nothing was
    // set up. The owner's handler and bindings must be in place before the windows are created,
    // because creation calls them.
    void SetUp() override {
        if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        desktop_ = platform::desktop::X11Desktop::open(xvfb_.display());
        ASSERT_NE(desktop_, nullptr);
        other_ = std::make_unique<OtherXProgram>(xvfb_.display());
        // White, so that black pixels found around a card come from a window and not from the
        // background.
        other_->root_background(0xFFFFFF);
        testsupport::fresh_settings({data_.path()});
        config::update_settings([](config::Settings& s) {
            s.appearance.theme_cand = "dark";
            s.appearance.font = "Noto Sans CJK SC";
        });
        testsupport::fresh_global_records();
        // The input state is process-wide like the settings; loading a default section for every
        // field gives each test the same start.
        input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
        platform::desktop::install_desktop(desktop_);
        owner_.UseCandidateHost();
        // The candidate presenter binds to the desktop and window directly; the toolbar and the
        // menu draw through hosts, which the fixture owns so that they last until TearDown has
        // unbound them.
        owner_.bind = [this](platform::desktop::Desktop& desktop, std::string_view name,
                             WindowHandle window) {
            if (name == kCandidateWindowName) {
                owner_.Presenter().Bind(desktop, window);
            } else if (name == kToolbarWindowName) {
                toolbar_host_ = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
                owner_.Presenters().toolbar.Bind(toolbar_host_.get());
            } else if (name == kMenuWindowName) {
                menu_host_ = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
                owner_.Presenters().menu.Bind(menu_host_.get());
            }
        };
        windows_ = CreateImeWindows(*desktop_, owner_);
        ASSERT_TRUE(windows_);
        h_ = windows_->Handles();
    }
    // The presenters let go of the windows before these are destroyed, and the desktop is
    // uninstalled only after that. Only then are the shared settings and records reset for the
    // next test.
    void TearDown() override {
        if (!desktop_) return;
        owner_.Presenter().Unbind();
        owner_.Presenters().toolbar.Bind(nullptr);
        owner_.Presenters().menu.Bind(nullptr);
        windows_.reset();
        platform::desktop::install_desktop(nullptr);
        input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }

    // Delivers the windows' messages until `ready` holds; asking the desktop reads what the X
    // server told it meanwhile.
    bool Until(const std::function<bool()>& ready) {
        return testsupport::poll_until([&] {
            desktop_->compositing();
            desktop_->pump();
            return ready();
        });
    }
    // A cloaked window stays mapped, so both have to be asked; a window that no longer exists
    // counts as not shown.
    bool Shown(WindowHandle window) {
        const auto info = desktop_->window_info(window);
        return info && info->mapped && !info->cloaked;
    }
    // For existing windows only, since the result is dereferenced without a check.
    monitors::Rect Rect(WindowHandle window) { return desktop_->window_info(window)->rect; }
    // A client activates and types: the toolbar shows, and the candidate window at the caret.
    void ActivateAndShowPage() {
        platform::post_window_message(h_.candidate, platform::kClientActivatedMessage, 0, 0);
        // The caret and the page are both published before the show is requested, because the show
        // message carries neither and reads them when it is handled.
        Global::publish_caret({300, 300});
        auto page = std::make_shared<Global::CandidatePageSnapshot>();
        for (const char* text : {"你好", "拟好"}) {
            Global::CandidatePageItem item;
            item.text = text;
            page->items.push_back(std::move(item));
        }
        // Each page takes a new generation number before it is stored, which keeps it distinct
        // from earlier pages.
        page->generation = Global::next_page_generation();
        Global::store_page_snapshot(std::move(page));
        Global::request_show_candidates();
        ASSERT_TRUE(Until([&] { return Shown(h_.candidate) && Shown(h_.toolbar); }));
    }
    // The cards on the screen: the candidate window's, the toolbar's and the menu's.
    monitors::Rect CandidateCard() {
        // Already in screen pixels, as recorded at the last show, so unlike the other two cards it
        // needs no conversion.
        const orvelui::PixelRect c = owner_.Presenters().candidate.LastShown().card;
        return {c.left, c.top, c.right, c.bottom};
    }
    // Turns a card given in unscaled units relative to its window into screen pixels. Each edge is
    // rounded by itself: at scale 1.5 with the window at 0, x 10.3 and width 20.3 give 15 and 46,
    // while rounding the width separately would end at 45.
    monitors::Rect CardIn(WindowHandle window, const orvelui::RectF& card) {
        const monitors::Rect w = Rect(window);
        const float s = desktop_->scale();
        return {w.left + static_cast<int>(std::lround(card.x * s)), w.top + static_cast<int>(std::lround(card.y * s)),
                w.left + static_cast<int>(std::lround((card.x + card.width) * s)),
                w.top + static_cast<int>(std::lround((card.y + card.height) * s))};
    }
    monitors::Rect ToolbarCard() { return CardIn(h_.toolbar, owner_.Presenters().toolbar.CardBounds()); }
    monitors::Rect MenuCard() { return CardIn(h_.menu, owner_.Presenters().menu.CardBounds()); }
    // Pixels of the screen over the window but outside its card that show pure black; the part of
    // the window past the screen's edges shows nothing.
    int BlackAround(WindowHandle window, const monitors::Rect& card) {
        // Returns -1 when the screen could not be read, so that a failed read is not taken for
        // zero black pixels.
        const monitors::Rect whole = Rect(window), screen = other_->screen_rect();
        const monitors::Rect w{std::max(whole.left, screen.left), std::max(whole.top, screen.top),
                               std::min(whole.right, screen.right), std::min(whole.bottom, screen.bottom)};
        const std::vector<std::uint32_t> pixels = other_->screen_pixels(w);
        int black = 0;
        for (int y = w.top; y < w.bottom; ++y)
            for (int x = w.left; x < w.right; ++x) {
                const bool in_card = x >= card.left && x < card.right && y >= card.top && y < card.bottom;
                // The pixels lie row by row over the clipped rectangle: with its corner at 10,20
                // and a width of 100, the point 15,22 is at 2 * 100 + 5 = 205.
                if (!in_card && !pixels.empty() && pixels[static_cast<std::size_t>((y - w.top) * w.width() + (x - w.left))] == 0)
                    ++black;
            }
        return pixels.empty() ? -1 : black;
    }

    // Declared first and so destroyed last: the X server has to outlive the two connections to it
    // held further down.
    testsupport::XvfbServer xvfb_;
    TestWindowOwner owner_;
    std::unique_ptr<ImeWindows> windows_;
    testsupport::TempDir data_;
    std::shared_ptr<platform::desktop::X11Desktop> desktop_;
    std::unique_ptr<OtherXProgram> other_;
    std::unique_ptr<windows::DesktopCandidateWindow> toolbar_host_;
    std::unique_ptr<windows::DesktopCandidateWindow> menu_host_;
    ImeWindowHandles h_{};
};

// Xft.dpi set on the root window while the candidate window and the toolbar show: both are drawn
// again at the new scale, without a new activation or page.
TEST_F(ImeWindowsOnX, AScaleChangeDrawsTheShownWindowsAgainAtTheNewScale) {
    ActivateAndShowPage();
    const monitors::Rect card = CandidateCard();
    const monitors::Rect toolbar = Rect(h_.toolbar);
    // 144 dpi against the usual 96 is a scale of 1.5. It is set through the other program's
    // connection, so the server learns of it as it would from a real settings tool.
    other_->text(other_->root(), XCB_ATOM_RESOURCE_MANAGER, "Xft.dpi:\t144\n");
    // Accepts 1.4 to 1.6 times the old size, which leaves room for rounding and for text that does
    // not grow evenly: 200 px may become 280 to 320.
    const auto scaled = [](int before, int after) { return after >= before * 14 / 10 && after <= before * 16 / 10; };
    EXPECT_TRUE(Until([&] {
        return scaled(card.width(), CandidateCard().width()) && scaled(card.height(), CandidateCard().height()) &&
               scaled(toolbar.width(), Rect(h_.toolbar).width());
    })) << "candidate card " << card.width() << " -> " << CandidateCard().width() << ", toolbar " << toolbar.width()
        << " -> " << Rect(h_.toolbar).width();
    EXPECT_TRUE(Shown(h_.candidate));
    EXPECT_TRUE(Shown(h_.toolbar));
    // A window can be resized while its picture is still the old one; comparing the frame's width
    // with the window's shows that it was drawn again.
    const auto frame = desktop_->window_frame(h_.toolbar);
    ASSERT_TRUE(frame);
    EXPECT_EQ(static_cast<int>(frame->width), Rect(h_.toolbar).width()) << "drawn for its new size";
}

// A monitor tool makes the screen's only monitor the left half: the toolbar, at the right, comes
// back onto it; the monitor's end gives the whole screen back.
TEST_F(ImeWindowsOnX, TheToolbarStaysOnTheMonitorsWhenTheyChange) {
    ActivateAndShowPage();
    // The screen is 1280 px wide, so the card starts in the right half and has to move for the
    // test to mean something.
    ASSERT_GT(ToolbarCard().left, 640);
    other_->set_monitor("LEFT", {0, 0, 640, 800}, true);
    EXPECT_TRUE(Until([&] {
        const monitors::Rect c = ToolbarCard();
        // The whole card has to fit on the left half; the shadow's room around it may reach past
        // the edge.
        return c.left >= 0 && c.right <= 640 && c.bottom <= 800;
    })) << "card at " << ToolbarCard().left << ".." << ToolbarCard().right;
    other_->delete_monitor("LEFT");
    // Waits for the monitor list alone and says nothing about where the toolbar goes then.
    EXPECT_TRUE(Until([&] { return desktop_->monitors().front().bounds == monitors::Rect{0, 0, 1280, 800}; }));
}

// A panel that takes room at the screen's bottom changes the work area alone: the toolbar, placed
// at its corner, stays where it is and is not laid out again.
TEST_F(ImeWindowsOnX, AChangeOfTheWorkAreaAloneLeavesTheToolbarWhereItIs) {
    testsupport::LogCapture log;
    ActivateAndShowPage();
    // Without this wait the placement timer could still move the toolbar after its rectangle is
    // noted below, and the test would blame the work area.
    ASSERT_TRUE(Until([&] { return log.count("ftb first placement at the start corner") > 0; }));
    const monitors::Rect before = Rect(h_.toolbar);
    // The card reaches below 760, so it would have to move if the new work area were applied to
    // it.
    ASSERT_GT(ToolbarCard().bottom, 760);
    // The values are x, y, width and height, so the work area ends at 760 on a screen 800 px high.
    other_->cardinals(other_->root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL, {0, 0, 1280, 760});
    ASSERT_TRUE(Until([&] { return desktop_->monitors().front().work_area.bottom == 760; }));
    desktop_->pump();
    // Used as a probe: killing a timer that is not running returns false, which shows that no
    // relayout was scheduled. Checking the position alone would miss one still waiting to run.
    EXPECT_FALSE(desktop_->kill_timer(h_.toolbar, kToolbarRelayoutTimer)) << "no layout asked for";
    EXPECT_EQ(Rect(h_.toolbar), before);
}

// With no compositing manager the candidate window, the toolbar and the menu show only their cards:
// nothing black around them. A compositing manager starting gives them their shadows back, and its
// end takes them away again.
TEST_F(ImeWindowsOnX, WithoutACompositorNoBlackShowsAroundTheCards) {
    // The private display starts without a compositing manager, and the first half of the test
    // depends on that.
    ASSERT_FALSE(desktop_->compositing());
    ActivateAndShowPage();
    platform::post_window_message(h_.menu, platform::kOpenLangbarMenuMessage, 0, platform::caret_param(900, 700));
    ASSERT_TRUE(Until([&] { return Shown(h_.menu); }));
    struct Window {
        const char* name;
        WindowHandle window;
        std::function<monitors::Rect()> card;
    };
    // Cards are functions because the windows are redrawn during the test, and a rectangle taken
    // now would be out of date.
    const Window windows[] = {{"candidate window", h_.candidate, [&] { return CandidateCard(); }},
                              {"toolbar", h_.toolbar, [&] { return ToolbarCard(); }},
                              {"menu", h_.menu, [&] { return MenuCard(); }}};
    for (const Window& w : windows) {
        ASSERT_TRUE(desktop_->window_info(w.window));  // the server has all we sent
        // Polls without pumping: the windows have already been drawn, and only the X server may
        // need time to put them on the screen.
        EXPECT_TRUE(testsupport::poll_until([&] { return BlackAround(w.window, w.card()) == 0; }))
            << w.name << ": " << BlackAround(w.window, w.card()) << " black pixels outside the card";
    }

    other_->own_compositor_selection();
    // Whole: unshaped, or cut only where it hangs past the screen's edge (the toolbar's shadow
    // room at the start-up corner).
    const auto whole = [&](WindowHandle window) {
        // Called for the round trip to the server, which makes sure that shape requests sent
        // earlier have arrived before the other connection asks for the shape.
        desktop_->window_info(window);
        const auto shape = other_->bounding_shape(static_cast<xcb_window_t>(window));
        if (!shape) return true;
        const monitors::Rect w = Rect(window), screen = other_->screen_rect();
        // The part on the screen, counted from the window's own corner: a window from 1000 to 1300
        // on a screen 1280 px wide may be cut to 0..280.
        const monitors::Rect on_screen{std::max(w.left, screen.left) - w.left, std::max(w.top, screen.top) - w.top,
                                       std::min(w.right, screen.right) - w.left, std::min(w.bottom, screen.bottom) - w.top};
        return *shape == std::vector<monitors::Rect>{on_screen};
    };
    EXPECT_TRUE(Until([&] { return desktop_->compositing() && whole(h_.candidate) && whole(h_.toolbar) && whole(h_.menu); }));
    // The candidate window is drawn again: its card in a soft shadow.
    const auto shadowed = [&] {
        const auto frame = desktop_->window_frame(h_.candidate);
        const monitors::Rect w = Rect(h_.candidate), card = CandidateCard();
        if (!frame) return false;
        // Looks 4 px below the middle of the card's bottom edge, where only a shadow can be. The
        // frame starts at the window's corner, so the window's position is subtracted.
        const std::uint32_t below = frame->pixels[static_cast<std::size_t>(card.bottom + 4 - w.top) * frame->width +
                                                  static_cast<std::size_t>((card.left + card.right) / 2 - w.left)];
        // The top byte is the alpha: 0 would mean no shadow, and 255 a solid area instead of a
        // soft edge.
        return (below >> 24) > 0 && (below >> 24) < 0xFF;
    };
    EXPECT_TRUE(Until(shadowed));

    // The compositing manager ends: the cards alone show again, nothing black around them.
    other_->end_compositor();
    // Any shape at all counts as cut; that it fits the card is left to the pixel check after it.
    const auto cut = [&](WindowHandle window) {
        desktop_->window_info(window);
        return other_->bounding_shape(static_cast<xcb_window_t>(window)).has_value();
    };
    EXPECT_TRUE(Until([&] { return !desktop_->compositing() && cut(h_.candidate) && cut(h_.toolbar) && cut(h_.menu); }));
    for (const Window& w : windows)
        EXPECT_TRUE(testsupport::poll_until([&] { return BlackAround(w.window, w.card()) == 0; }))
            << w.name << " without a compositor again: " << BlackAround(w.window, w.card()) << " black pixels";
}

}  // namespace
}  // namespace windows

namespace windows {
namespace {

// Stands in for the server's end and only notes the status, so the test process goes on running
// and can try both keys.
class EndStatuses final : public app::ServerEnd {
public:
    void end_server(int status) override { statuses.push_back(status); }
    std::vector<int> statuses;
};

TEST(EndServerTest, TheExitKeysEndTheServerWithTheirStatus) {
    EndStatuses end;
    // The flag asks for a restart: false ends with the stop status, true with the restart status.
    // The order of the calls is the order of the list checked below.
    EndServer(end, false);
    EndServer(end, true);
    EXPECT_EQ(end.statuses, (std::vector<int>{platform::kExitStop, platform::kExitRestart}));
}

}  // namespace
}  // namespace windows
