#include "ui/windows/floating_toolbar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "config/config.h"
#include "config/settings.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/desktop_input.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "session/global/global_state.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_pointer.h"
#include "tests/support/xvfb_server.h"
#include "ui/toolkit/visuals/window.h"
#include "ui/toolkit/window/window_messages.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/toolbar_presenter.h"
#include "ui/windows/window_owner_test_fixture.h"

namespace floating_toolbar {
namespace {

using platform::desktop::HeadlessDesktop;

class FloatingToolbarTest : public ::testing::Test {
protected:
    FloatingToolbarTest() : desktop_(std::make_shared<HeadlessDesktop>([this] { return now_.load(); })) {
        testsupport::fresh_settings();
        testsupport::fresh_global_records();
        platform::desktop::install_desktop(desktop_);
        desktop_->set_monitors({{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true}});
    }
    ~FloatingToolbarTest() override {
        windows_.reset();
        platform::desktop::install_desktop(nullptr);
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }
    // Steps the one clock of the desktop and the windows, delivering what falls due on the way.
    void Advance(std::uint64_t ms) {
        for (std::uint64_t step = 0; step < ms; step += 4) {
            now_ += 4;
            desktop_->pump();
        }
    }
    // Mapped and not cloaked: the toolbar as the user sees it.
    bool Shown(monitors::WindowHandle toolbar) {
        const auto info = desktop_->window_info(toolbar);
        return info && info->mapped && !info->cloaked;
    }
    // Makes `window` the foreground and tells the toolbar, as the foreground watch does.
    void BringToFront(monitors::WindowHandle toolbar, monitors::WindowHandle window) {
        desktop_->set_foreground(window);
        platform::post_window_message(toolbar, platform::kForegroundChangedMessage, 0,
                                      static_cast<std::intptr_t>(window));
        desktop_->pump();
    }
    // The windows with the toolbar's presenter drawing on its window, and an active client.
    std::optional<windows::ImeWindowHandles> CreateDrawnWindows() { return CreateDrawnWindows(*desktop_); }
    std::optional<windows::ImeWindowHandles> CreateDrawnWindows(platform::desktop::QueuedDesktop& desktop) {
        owner_.bind = [this](platform::desktop::Desktop& desktop, std::string_view name,
                             monitors::WindowHandle window) {
            if (name != windows::kToolbarWindowName) return;
            host_ = std::make_unique<windows::DesktopCandidateWindow>(desktop, window);
            owner_.Presenters().toolbar.Bind(host_.get());
        };
        windows_.reset();
        windows_ = windows::CreateImeWindows(desktop, owner_);
        if (!windows_) return std::nullopt;
        platform::post_window_message(windows_->Handles().candidate, platform::kClientActivatedMessage, 0, 0);
        desktop.pump();
        return windows_->Handles();
    }
    void UnbindToolbar() {
        owner_.Presenters().toolbar.Bind(nullptr);
        owner_.bind = {};
        host_.reset();
    }
    // The region that cuts off what of the window lies outside the work areas: none when it lies
    // wholly on them.
    std::optional<std::vector<monitors::Rect>> ExpectedClip(monitors::WindowHandle window) {
        const monitors::Rect w = desktop_->window_info(window)->rect;
        std::vector<monitors::Rect> parts;
        for (const monitors::Monitor& m : desktop_->monitors()) {
            const monitors::Rect& a = m.work_area;
            const monitors::Rect part{std::max(w.left, a.left) - w.left, std::max(w.top, a.top) - w.top,
                                      std::min(w.right, a.right) - w.left, std::min(w.bottom, a.bottom) - w.top};
            if (!part.empty()) parts.push_back(part);
        }
        if (parts == std::vector<monitors::Rect>{{0, 0, w.width(), w.height()}}) return std::nullopt;
        return parts;
    }
    // Presses the toolbar's grip and moves the pointer by (dx, dy) from there; the move goes on.
    void DragGripBy(monitors::WindowHandle toolbar, int dx, int dy) {
        const orvelui::RectF drag = owner_.Presenters().toolbar.DragArea();
        const monitors::Point grip{static_cast<int>(drag.x + drag.width / 2), static_cast<int>(drag.y + drag.height / 2)};
        const monitors::Rect at = desktop_->window_info(toolbar)->rect;
        desktop_->post(toolbar, platform::wm::mouse_move, 0, orvelui::wm::PointParam(grip.x, grip.y));
        desktop_->post(toolbar, platform::wm::lbutton_down, 1, orvelui::wm::PointParam(grip.x, grip.y));
        desktop_->pump();
        ASSERT_TRUE(desktop_->pointer_moved(at.left + grip.x + dx, at.top + grip.y + dy));
        desktop_->pump();
    }

    std::atomic<std::uint64_t> now_{1000};
    windows::TestWindowOwner owner_;
    std::unique_ptr<windows::ImeWindows> windows_;
    std::shared_ptr<HeadlessDesktop> desktop_;
    std::unique_ptr<windows::DesktopCandidateWindow> host_;
};

TEST_F(FloatingToolbarTest, ADragHalfOffTheRightEdgeEndsWithTheCardAtTheWorkArea) {
    const auto toolbar = desktop_->create_window({.class_name = "tarnwickime_windows", .rect = {1800, 900, 2200, 1000}},
                                                 [](auto, auto, auto, auto) -> std::intptr_t { return 0; });
    ASSERT_NE(toolbar, 0u);
    const monitors::Insets insets{15, 13, 31, 20};
    testsupport::LogCapture log;
    EXPECT_TRUE(ClampAfterDrag(toolbar, insets));
    const monitors::Rect now = desktop_->window_info(toolbar)->rect;
    EXPECT_EQ(now.right - insets.right, 1920) << "the card, not the shadow room, ends at the edge";
    EXPECT_EQ(now.top, 900);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ftb drag clamped from (1800,900) to (1551,900) work=(0,0)-(1920,1040)"});
    EXPECT_FALSE(ClampAfterDrag(toolbar, insets)) << "on the work area it stays";
    desktop_->destroy_window(toolbar);
}

// Activation and a full-screen foreground decide the toolbar; identical decisions are logged once.
TEST_F(FloatingToolbarTest, VisibilityFollowsActivationAndFullScreen) {
    testsupport::LogCapture log;
    owner_.Presenters().toolbar_window.ApplyVisibility("early");
    windows_ = windows::CreateImeWindows(*desktop_, owner_);
    ASSERT_TRUE(windows_);
    const windows::ImeWindowHandles* handles = &windows_->Handles();
    const auto records = [&] {
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.starts_with("apply ") || line.starts_with("  (preceding")) out.push_back(line);
        return out;
    };
    platform::post_window_message(handles->candidate, platform::kClientActivatedMessage, 0, 0);
    desktop_->pump();
    for (int i = 0; i < 5; ++i) owner_.Presenters().toolbar_window.ApplyVisibility("config-sync");
    const auto game =
        desktop_->put_program_window({.class_name = "game", .rect = {0, 0, 1920, 1080}, .mapped = true});
    desktop_->set_foreground(game);
    owner_.Presenters().toolbar_window.ApplyVisibility("config-sync");
    desktop_->remove_program_window(game);
    const auto lines = records();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "apply reason=early skipped: toolbar window not created yet");
    EXPECT_NE(lines[1].find("apply reason=startup active_client=0 ime_active=false"), std::string::npos);
    EXPECT_NE(lines[2].find("apply reason=wm-imeactivate active_client=0 ime_active=true configured=true "
                            "fullscreen=false auto_hidden=false should_show=true"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("apply reason=config-sync"), std::string::npos);
    EXPECT_EQ(lines[4], "  (preceding apply record repeated 4 more times)");
    EXPECT_NE(lines[5].find("fullscreen=true auto_hidden=false should_show=false"), std::string::npos) << lines[5];
    // The presenter cannot draw on this desktop: the toolbar stays cloaked rather than hidden.
    EXPECT_TRUE(desktop_->window_info(handles->toolbar)->cloaked);
}

// A full-screen foreground hides the shown toolbar; the next foreground that is not full screen
// shows it again, once.
TEST_F(FloatingToolbarTest, LeavingAFullScreenForegroundShowsTheToolbarOnce) {
    testsupport::LogCapture log;
    const auto handles = CreateDrawnWindows();
    const monitors::WindowHandle toolbar = handles ? handles->toolbar : 0;
    const bool shown_at_first = Shown(toolbar);
    const auto game = desktop_->put_program_window({.class_name = "game", .rect = {0, 0, 1920, 1080}, .mapped = true});
    const auto editor =
        desktop_->put_program_window({.class_name = "editor", .rect = {100, 100, 900, 700}, .mapped = true});
    const auto bring = [&](monitors::WindowHandle window) {
        BringToFront(toolbar, window);
        return Shown(toolbar);
    };
    const bool during_game = bring(game);
    const bool after_game = bring(editor);
    const bool after_another_change = bring(editor);
    UnbindToolbar();
    desktop_->remove_program_window(game);
    desktop_->remove_program_window(editor);

    ASSERT_TRUE(handles);
    EXPECT_TRUE(shown_at_first);
    EXPECT_FALSE(during_game);
    EXPECT_TRUE(after_game);
    EXPECT_TRUE(after_another_change);
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "fullscreen detected: class=game rect=(0,0,1920x1080) -> hiding toolbar"),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("apply reason=fullscreen-exit"); }),
              1);
}

// The server's own windows never count as the foreground: a message box made active over a
// full-screen program, or another window of the server, leaves the toolbar hidden; another
// program's window shows it.
TEST_F(FloatingToolbarTest, TheServersOwnWindowsNeverCountAsTheForeground) {
    const auto handles = CreateDrawnWindows();
    ASSERT_TRUE(handles);
    const monitors::WindowHandle toolbar = handles->toolbar;
    const auto game = desktop_->put_program_window({.class_name = "game", .rect = {0, 0, 1920, 1080}, .mapped = true});
    const auto box = desktop_->put_program_window(
        {.class_name = std::string(platform::kMessageBoxClass), .rect = {700, 400, 1100, 600}, .mapped = true,
         .captioned = true});
    const auto ours = desktop_->put_program_window(
        {.class_name = "other", .pid = platform::current_process_id(), .rect = {100, 100, 400, 300}, .mapped = true});
    const auto editor =
        desktop_->put_program_window({.class_name = "editor", .rect = {100, 100, 900, 700}, .mapped = true});
    BringToFront(toolbar, game);
    EXPECT_FALSE(Shown(toolbar));
    BringToFront(toolbar, box);
    EXPECT_FALSE(Shown(toolbar)) << "a message box of ours";
    owner_.Presenters().toolbar_window.ApplyVisibility("wm-imeactivate");
    desktop_->pump();
    EXPECT_FALSE(Shown(toolbar)) << "an apply while a message box of ours is in front";
    BringToFront(toolbar, ours);
    EXPECT_FALSE(Shown(toolbar)) << "a window of this process";
    BringToFront(toolbar, editor);
    EXPECT_TRUE(Shown(toolbar)) << "another program's window";
    UnbindToolbar();
    for (const auto window : {game, box, ours, editor}) desktop_->remove_program_window(window);
}

// An apply that already sees the full-screen foreground hides the toolbar as the foreground watch
// would: the next window that is not full screen shows it again, once.
TEST_F(FloatingToolbarTest, HiddenByAnApplyUnderAFullScreenForegroundComesBackAfterIt) {
    testsupport::LogCapture log;
    const auto handles = CreateDrawnWindows();
    const monitors::WindowHandle toolbar = handles ? handles->toolbar : 0;
    const auto game = desktop_->put_program_window({.class_name = "game", .rect = {0, 0, 1920, 1080}, .mapped = true});
    const auto editor =
        desktop_->put_program_window({.class_name = "editor", .rect = {100, 100, 900, 700}, .mapped = true});
    desktop_->set_foreground(game);
    owner_.Presenters().toolbar_window.ApplyVisibility("wm-imeactivate");
    desktop_->pump();
    const bool under_game = Shown(toolbar);
    BringToFront(toolbar, editor);
    const bool after_game = Shown(toolbar);
    UnbindToolbar();
    desktop_->remove_program_window(game);
    desktop_->remove_program_window(editor);

    ASSERT_TRUE(handles);
    EXPECT_FALSE(under_game);
    EXPECT_TRUE(after_game);
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("apply reason=fullscreen-exit"); }),
              1);
}

// A toolbar bound to its window, though its renderer could not bind, still makes way for a
// full-screen foreground and comes back after it.
TEST_F(FloatingToolbarTest, ABoundToolbarThatCannotDrawStillFollowsAFullScreenForeground) {
    testsupport::LogCapture log;
    windows::OffscreenCandidateWindow undrawable;
    undrawable.Offscreen().SetClientSize({0x80000000u, 64});  // too wide for any surface
    owner_.bind = [&](platform::desktop::Desktop&, std::string_view name, monitors::WindowHandle) {
        if (name == windows::kToolbarWindowName) owner_.Presenters().toolbar.Bind(&undrawable);
    };
    windows_ = windows::CreateImeWindows(*desktop_, owner_);
    ASSERT_TRUE(windows_);
    const monitors::WindowHandle toolbar = windows_->Handles().toolbar;
    platform::post_window_message(windows_->Handles().candidate, platform::kClientActivatedMessage, 0, 0);
    desktop_->pump();
    const bool ready = owner_.Presenters().toolbar.IsReady();
    const auto game = desktop_->put_program_window({.class_name = "game", .rect = {0, 0, 1920, 1080}, .mapped = true});
    const auto editor =
        desktop_->put_program_window({.class_name = "editor", .rect = {100, 100, 900, 700}, .mapped = true});
    BringToFront(toolbar, game);
    BringToFront(toolbar, editor);
    UnbindToolbar();
    desktop_->remove_program_window(game);
    desktop_->remove_program_window(editor);

    EXPECT_FALSE(ready);
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "fullscreen detected: class=game rect=(0,0,1920x1080) -> hiding toolbar"),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("apply reason=fullscreen-exit"); }),
              1);
}

// Through the window: a press in the drag area moves the window and never reaches a button; a
// press on a button is the button's. Dropped half off the right edge, the card comes back to the
// work area's edge, and the bar keeps the place it was dropped at.
TEST_F(FloatingToolbarTest, APressInTheDragAreaDragsTheWindowAndTheDropIsClamped) {
    ToolbarPresenter& bar = owner_.Presenters().toolbar;
    testsupport::LogCapture log;
    const auto handles = CreateDrawnWindows();
    ASSERT_TRUE(handles);
    const monitors::WindowHandle toolbar = handles->toolbar;
    const orvelui::RectF drag = bar.DragArea();
    ASSERT_GT(drag.width, 0);
    const monitors::Point grip{static_cast<int>(drag.x + drag.width / 2), static_cast<int>(drag.y + drag.height / 2)};
    const monitors::Point button{static_cast<int>(drag.x + drag.width + 30), grip.y};
    const auto press = [&](monitors::Point p) {
        desktop_->post(toolbar, platform::wm::mouse_move, 0, orvelui::wm::PointParam(p.x, p.y));
        desktop_->post(toolbar, platform::wm::lbutton_down, 1, orvelui::wm::PointParam(p.x, p.y));
        desktop_->pump();
        return bar.ToolkitWindow()->Pressed() != nullptr;
    };

    const monitors::Rect before = desktop_->window_info(toolbar)->rect;
    EXPECT_FALSE(press(grip)) << "no button is pressed from the drag area";
    EXPECT_TRUE(monitors::IsInUserMoveSize(toolbar));
    // Half the window past the right edge of the only monitor, 100 px up.
    const int dx = 1920 - before.width() / 2 - before.left;
    const monitors::Point screen{before.left + grip.x, before.top + grip.y};
    ASSERT_TRUE(desktop_->pointer_moved(screen.x + dx, screen.y - 100));
    desktop_->pump();
    const monitors::Rect dropped = desktop_->window_info(toolbar)->rect;
    EXPECT_EQ(dropped.left, before.left + dx) << "followed the pointer, unclamped while moving";
    bar.Rebuild();  // a state change while moving lays the bar out where the pointer has it
    EXPECT_EQ(desktop_->window_info(toolbar)->rect, dropped);
    ASSERT_TRUE(desktop_->pointer_released());
    desktop_->pump();

    EXPECT_FALSE(monitors::IsInUserMoveSize(toolbar));
    const monitors::Rect after = desktop_->window_info(toolbar)->rect;
    const monitors::Insets insets = bar.CardInsets(after.width(), after.height(), 1);
    EXPECT_EQ(after.right - insets.right, 1920) << "the card, not the shadow room, ends at the edge";
    EXPECT_EQ(after.top, dropped.top);
    const std::string clamped = "ftb drag clamped from (" + std::to_string(dropped.left) + "," +
                                std::to_string(dropped.top) + ") to (" + std::to_string(after.left) + "," +
                                std::to_string(after.top) + ") work=(0,0)-(1920,1040)";
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), clamped), 1) << clamped;
    bar.Relayout();
    EXPECT_EQ(desktop_->window_info(toolbar)->rect, after) << "the next layout keeps the dropped place";
    EXPECT_TRUE(press(button)) << "the button takes its press";
    EXPECT_FALSE(monitors::IsInUserMoveSize(toolbar));
    UnbindToolbar();
}

// The auto-hide asks where the pointer is: anywhere in the toolbar's window, its shadow's room too,
// it never fades, nor while the toolbar is dragged; off it, the fade runs its course, and Caps Lock
// brings it back.
TEST_F(FloatingToolbarTest, TheAutoHideKeepsTheToolbarUnderThePointerAndWhileDragged) {
    config::update_settings([](config::Settings& s) {
        s.general.floating_toolbar_auto_hide = true;
        s.general.floating_toolbar_auto_hide_delay = 5;
    });
    ToolbarPresenter& bar = owner_.Presenters().toolbar;
    testsupport::LogCapture log;
    const auto handles = CreateDrawnWindows();
    ASSERT_TRUE(handles);
    const monitors::WindowHandle toolbar = handles->toolbar;
    const auto shown = [&] { return desktop_->window_info(toolbar)->mapped; };
    const auto fades = [&] {
        const std::vector<std::string> lines = log.lines();
        return std::count(lines.begin(), lines.end(), "ftb auto-hide fade started delay=5s");
    };
    const auto pointer = [&](std::uint32_t message, monitors::Point p) {
        desktop_->post(toolbar, message, 0, orvelui::wm::PointParam(p.x, p.y));
        desktop_->pump();
    };
    const std::uint64_t armed_at = now_;
    while (fades() == 0 && now_ < armed_at + 6000) Advance(4);
    EXPECT_GE(now_ - armed_at, 5000u);
    EXPECT_LE(now_ - armed_at, 5200u);
    Advance(100);
    EXPECT_LT(bar.Opacity(), 1.0F);

    // In the shadow's room at the window's top-left corner: no message of the window tells it.
    const monitors::Rect window = desktop_->window_info(toolbar)->rect;
    ASSERT_GT(bar.CardInsets(window.width(), window.height(), 1.0F).left, 2);
    desktop_->set_cursor_position(monitors::Point{window.left + 2, window.top + 2});
    Advance(20);
    EXPECT_EQ(bar.Opacity(), 1.0F) << "the pointer over it while fading";
    Advance(10000);
    EXPECT_EQ(fades(), 1) << "a resting pointer keeps it";
    EXPECT_TRUE(shown());

    // Dragged by the grip, the pointer outruns the window: the move still holds it.
    const orvelui::RectF drag = bar.DragArea();
    const monitors::Point grip{static_cast<int>(drag.x + drag.width / 2), static_cast<int>(drag.y + drag.height / 2)};
    desktop_->set_cursor_position(monitors::Point{window.left + grip.x, window.top + grip.y});
    pointer(platform::wm::mouse_move, grip);
    pointer(platform::wm::lbutton_down, grip);
    ASSERT_TRUE(monitors::IsInUserMoveSize(toolbar));
    desktop_->set_cursor_position(monitors::Point{0, 0});
    Advance(10000);
    EXPECT_EQ(fades(), 1) << "no fade while the toolbar is moved";
    const monitors::Rect at = desktop_->window_info(toolbar)->rect;
    ASSERT_TRUE(desktop_->pointer_released());
    desktop_->pump();
    EXPECT_EQ(desktop_->window_info(toolbar)->rect, at);

    const std::uint64_t left_at = now_;
    while (fades() == 1 && now_ < left_at + 6000) Advance(4);
    EXPECT_LE(now_ - left_at, 5200u) << "off the toolbar the delay runs again";
    Advance(396);
    EXPECT_TRUE(shown());
    Advance(20);
    EXPECT_FALSE(shown()) << "hidden 400 ms after the fade began";
    EXPECT_EQ(bar.Opacity(), 0.0F);

    platform::post_window_message(toolbar, platform::kToolbarCapsLockMessage, 1, 0);
    desktop_->pump();
    EXPECT_TRUE(shown()) << "Caps Lock after the fade shows it";
    EXPECT_EQ(bar.Opacity(), 1.0F);
    UnbindToolbar();
}

// Whatever puts the toolbar somewhere, the cut of what lies off the work areas is made for where
// and how large it is now: a move by the user, the drop, a new scale and the chooser opening.
TEST_F(FloatingToolbarTest, TheClipFollowsTheWindowThroughEveryMoveAndLayout) {
    ToolbarPresenter& bar = owner_.Presenters().toolbar;
    const auto handles = CreateDrawnWindows();
    ASSERT_TRUE(handles);
    const monitors::WindowHandle toolbar = handles->toolbar;
    const monitors::Rect start = desktop_->window_info(toolbar)->rect;
    const auto clip_matches = [&](const char* when) {
        const auto region = desktop_->window_region(toolbar);
        EXPECT_EQ(region, ExpectedClip(toolbar)) << when;
        return region.has_value();
    };
    // Half past the right edge and down over the bottom of the work area.
    DragGripBy(toolbar, 1920 - start.width() / 2 - start.left, 1040 - start.height() / 2 - start.top);
    EXPECT_TRUE(clip_matches("while moved"));
    ASSERT_TRUE(desktop_->pointer_released());
    desktop_->pump();
    EXPECT_TRUE(clip_matches("dropped"));
    const monitors::Rect dropped = desktop_->window_info(toolbar)->rect;

    desktop_->set_scale(1.5F);
    desktop_->pump();
    const monitors::Rect scaled = desktop_->window_info(toolbar)->rect;
    EXPECT_GT(scaled.width(), dropped.width() * 14 / 10);
    clip_matches("at the new scale");
    const monitors::Insets in = bar.CardInsets(scaled.width(), scaled.height(), 1.5F);
    EXPECT_LE(scaled.right - in.right, 1920) << "the card stays on the work area";
    EXPECT_LE(scaled.bottom - in.bottom, 1040);

    bar.SetChooserOpen(true);
    bar.Rebuild();
    clip_matches("with the chooser open");
    UnbindToolbar();
}

// A display change during the user's move is laid out when the move ends, before its card is
// clamped: the window is cut to the new work area's width at once.
TEST_F(FloatingToolbarTest, TheEndOfAMoveLaysOutADisplayChangeStillPending) {
    const auto handles = CreateDrawnWindows();
    ASSERT_TRUE(handles);
    const monitors::WindowHandle toolbar = handles->toolbar;
    ASSERT_GT(desktop_->window_info(toolbar)->rect.width(), 300);
    DragGripBy(toolbar, -1000, -300);
    desktop_->set_monitors({{.bounds = {0, 0, 300, 1080}, .work_area = {0, 0, 300, 1040}, .primary = true}});
    ASSERT_TRUE(desktop_->pointer_released());
    desktop_->pump();  // the clock stands still: the relayout timer has not come
    const monitors::Rect after = desktop_->window_info(toolbar)->rect;
    EXPECT_EQ(after.width(), 300);
    const monitors::Insets in = owner_.Presenters().toolbar.CardInsets(after.width(), after.height(), 1);
    EXPECT_GE(after.left + in.left, 0) << "the card on the new work area";
    EXPECT_LE(after.right - in.right, 300);
    UnbindToolbar();
}

// Shown, the toolbar takes the size of its measured bar, even one wider than half the work area.
TEST_F(FloatingToolbarTest, AShownToolbarIsNeverCutNarrowerThanItsBar) {
    desktop_->set_monitors({{.bounds = {0, 0, 1280, 800}, .work_area = {0, 0, 1280, 800}, .primary = true}});
    desktop_->set_scale(1.5F);
    config::update_settings([](config::Settings& s) {
        s.general.floating_toolbar_scale = 1.5;
        s.general.floating_toolbar_font_size = 28;
    });
    ToolbarPresenter& bar = owner_.Presenters().toolbar;
    const auto handles = CreateDrawnWindows();
    ASSERT_TRUE(handles);
    ASSERT_GT(bar.ContentSize().width * 1.5F, 640) << "wider than half the work area";
    platform::post_window_message(handles->toolbar, platform::wm::timer, windows::kToolbarPlacementTimer, 0);
    desktop_->pump();
    owner_.Presenters().toolbar_window.ApplyVisibility("config-sync");
    EXPECT_EQ(desktop_->window_info(handles->toolbar)->rect.width(),
              static_cast<int>(std::ceil(bar.ContentSize().width * 1.5F)));
    UnbindToolbar();
}

// Before the bar is measured (no presenter draws), the toolbar's size is estimated from the
// settings: at its creation, when they change, and at a new scale, at most half the work area.
TEST_F(FloatingToolbarTest, UnmeasuredTheToolbarTakesItsEstimatedSize) {
    windows_ = windows::CreateImeWindows(*desktop_, owner_);
    ASSERT_TRUE(windows_);
    const monitors::WindowHandle toolbar = windows_->Handles().toolbar;
    const auto size = [&] {
        const monitors::Rect r = desktop_->window_info(toolbar)->rect;
        return std::pair{r.width(), r.height()};
    };
    EXPECT_EQ(size(), (std::pair{89 + 8, 35 + 8})) << "the estimate and the shadow's room";
    config::update_settings([](config::Settings& s) { s.general.floating_toolbar_scale = 1.5; });
    owner_.Targets().RefreshToolbar();
    EXPECT_EQ(size(), (std::pair{134, 53})) << "89 × 1.5 by 35 × 1.5 DIPs";
    desktop_->set_scale(2.0F);
    desktop_->pump();
    EXPECT_EQ(size(), (std::pair{268, 106})) << "at the new scale";
    desktop_->set_monitors({{.bounds = {0, 0, 200, 80}, .work_area = {0, 0, 200, 80}, .primary = true}});
    owner_.Targets().RefreshToolbar();
    EXPECT_EQ(size(), (std::pair{100, 40})) << "half of the work area, 50 × 20 DIPs at scale 2";
    const monitors::Rect r = desktop_->window_info(toolbar)->rect;
    EXPECT_TRUE(r.left >= 0 && r.right <= 200 && r.top >= 0 && r.bottom <= 80) << "kept on the work area";
}

// A device's press, motion and release on a private X display: the toolbar follows the pointer
// from its grip, and the drop pulls the card back to the work area's edge.
TEST_F(FloatingToolbarTest, OnAnXDisplayTheToolbarIsDraggedByItsGrip) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    const auto x11 = platform::desktop::X11Desktop::open(xvfb.display());
    ASSERT_NE(x11, nullptr);
    platform::desktop::install_desktop(x11);
    testsupport::LogCapture log;
    const auto handles = CreateDrawnWindows(*x11);
    ASSERT_TRUE(handles);
    const monitors::WindowHandle toolbar = handles->toolbar;
    ToolbarPresenter& bar = owner_.Presenters().toolbar;
    // The first placement's tick, now rather than whenever a slow machine gets to it: once it has
    // run, it cannot put the dragged toolbar back at its corner.
    ASSERT_TRUE(platform::post_window_message(toolbar, platform::wm::timer, windows::kToolbarPlacementTimer, 0));
    x11->pump();
    const monitors::Rect before = x11->window_info(toolbar)->rect;
    ASSERT_TRUE(x11->window_info(toolbar)->mapped);
    const orvelui::RectF drag = bar.DragArea();
    const monitors::Point grip{before.left + static_cast<int>(drag.x + drag.width / 2),
                               before.top + static_cast<int>(drag.y + drag.height / 2)};
    const int dx = 1280 - before.width() / 2 - before.left;  // half the window past the right edge

    testsupport::XPointer pointer(xvfb.display());
    const auto wait_for_move = [&](bool moving) {
        return testsupport::poll_until([&] { return x11->moving(toolbar) == moving; });
    };
    bool began = false;
    bool ended = false;
    std::thread user([&] {
        pointer.move(grip.x, grip.y);
        pointer.press();
        began = wait_for_move(true);
        pointer.move(grip.x + dx / 2, grip.y - 50);
        pointer.move(grip.x + dx, grip.y - 100);
        pointer.release();
        ended = wait_for_move(false);
        x11->post_quit(0);
    });
    EXPECT_EQ(x11->run_loop(), 0);
    user.join();
    x11->pump();  // what the loop left queued: the end of the move

    EXPECT_TRUE(began);
    EXPECT_TRUE(ended);
    const monitors::Rect after = x11->window_info(toolbar)->rect;
    const monitors::Insets insets = bar.CardInsets(after.width(), after.height(), 1);
    const std::vector<std::string> lines = log.lines();
    std::string logged;
    for (const std::string& line : lines) logged += line + "\n";
    EXPECT_EQ(after.top, before.top - 100) << "followed the pointer up\n" << logged;
    EXPECT_EQ(after.right - insets.right, 1280) << "the card ends at the work area's edge";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("ftb drag clamped from ("); }),
              1);
    UnbindToolbar();
    windows_.reset();
    platform::desktop::install_desktop(nullptr);
}

}  // namespace
}  // namespace floating_toolbar
