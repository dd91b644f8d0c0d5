#include "platform/desktop/x11_desktop.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/window_messages.h"
#include "platform/xcb_reply.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_other_program.h"
#include "tests/support/x11_pointer.h"
#include "tests/support/xvfb_server.h"

namespace platform::desktop {
namespace {

// Timers of a loop that waits for what it checks: one looks often, the other ends the wait.
constexpr std::uintptr_t kLook = 1;
constexpr std::uintptr_t kGiveUp = 2;

TEST(X11Scale, ComesFromXftDpi) {
    struct Case {
        const char* resources;
        float scale;
    };
    const Case cases[] = {
        {"Xft.dpi:\t144\n", 1.5F},
        {"Xcursor.size: 24\nXft.dpi: 96\nXft.antialias: 1\n", 1.0F},
        {"Xft.dpi:\t192", 2.0F},
        {"", 1.0F},
        {"Xft.dpi:\tlots\n", 1.0F},
        {"Xft.dpi:\t0\n", 1.0F},
        {"Xft.dpi:\t100000\n", 1.0F},
        {"Xft.dpiX:\t144\n", 1.0F},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(scale_from_resources(c.resources), c.scale) << c.resources;
}

// Rows of a frame, '#' opaque, '+' just opaque enough, '.' a soft shadow, ' ' clear.
Frame frame_of(const std::vector<std::string>& rows) {
    Frame f{static_cast<std::uint32_t>(rows.front().size()), static_cast<std::uint32_t>(rows.size()), {}};
    for (const std::string& row : rows)
        for (const char c : row)
            f.pixels.push_back(c == '#' ? 0xFF336699u : c == '+' ? kOpaqueAlpha << 24 : c == '.' ? 0x55000000u : 0u);
    return f;
}

TEST(X11Frames, OnlyTheOpaquePartIsShownInBandsOfRows) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        std::vector<Rect> parts;
    };
    const Case cases[] = {
        {"a card in its shadow", {"......", ".####.", ".####.", "......"}, {{1, 1, 5, 3}}},
        {"rounded corners", {" ## ", "####", "####", " ## "}, {{1, 0, 3, 1}, {0, 1, 4, 3}, {1, 3, 3, 4}}},
        {"two runs in a row", {"#..#", "#..#"}, {{0, 0, 1, 2}, {3, 0, 4, 2}}},
        {"just opaque enough", {"+ ", " +"}, {{0, 0, 1, 1}, {1, 1, 2, 2}}},
        {"nothing shown", {"..", "  "}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(opaque_parts(frame_of(c.rows)), c.parts) << c.what;
}

using OtherProgram = testsupport::OtherXProgram;

class X11DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        desktop_ = X11Desktop::open(xvfb_.display(), [this](const std::string& line) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(line);
        });
        ASSERT_NE(desktop_, nullptr);
    }
    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }
    // Whether the server has the window mapped. A round trip on the desktop's connection: once it
    // answers, the server has done every request the desktop sent before, its map among them, so
    // that what another connection does next (a device's press) finds the window there.
    bool mapped(WindowHandle w) {
        const auto info = desktop_->window_info(w);
        return info && info->mapped;
    }

    testsupport::XvfbServer xvfb_;
    std::shared_ptr<X11Desktop> desktop_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

// The server's errors for requests nobody waited on are logged with the request, the code and
// the resource: here for a window of ours that another program destroyed. A flood of them fills
// no more than its share of the log.
TEST_F(X11DesktopTest, XErrorsAreLoggedAndAFloodIsCutShort) {
    const WindowHandle w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {100, 100, 148, 148}},
        [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    ASSERT_NE(w, 0U);
    desktop_->show_window(w, true);  // shown: a hidden window's region waits for its map
    OtherProgram other(xvfb_.display());
    other.destroy(static_cast<xcb_window_t>(w));
    const auto errors = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : log())
            if (line.starts_with("desktop: X error")) lines.push_back(line);
        return lines;
    };
    desktop_->move_window(w, {120, 120, 168, 168});
    desktop_->set_window_region(w, std::vector<Rect>{{0, 0, 10, 10}});
    // ConfigureWindow (12), then the SHAPE extension's Rectangles (1) for what shows and for
    // what takes clicks.
    ASSERT_TRUE(testsupport::poll_until([&] {
        desktop_->compositing();  // reads what the server sent
        return errors().size() >= 3;
    }));
    const std::vector<std::string> first = errors();
    ASSERT_EQ(first.size(), 3U);
    const std::string id = fmt::format("{:#x}", w);
    EXPECT_TRUE(first[0].starts_with("desktop: X error 3 (BadWindow) on core request 12, resource " + id + ", sequence "))
        << first[0];
    for (std::size_t i : {1, 2})
        EXPECT_TRUE(first[i].starts_with("desktop: X error 3 (BadWindow) on SHAPE request 1, resource " + id + ", sequence "))
            << first[i];
    for (int i = 0; i < 100; ++i) desktop_->move_window(w, {100 + i, 100, 148 + i, 148});
    ASSERT_TRUE(testsupport::poll_until([&] {
        desktop_->compositing();
        return errors().size() >= static_cast<std::size_t>(kXErrorLinesPerMinute);
    }));
    // A request answered at once has made the server send every error before its answer.
    desktop_->monitors();
    desktop_->window_frame(w);
    desktop_->compositing();
    EXPECT_EQ(errors().size(), static_cast<std::size_t>(kXErrorLinesPerMinute));
}

// Frames and the pointer in suites of their own: each case starts its own X server, and a suite
// runs in one process.
class X11DesktopFramesTest : public X11DesktopTest {};
class X11DesktopPointerTest : public X11DesktopTest {};

TEST_F(X11DesktopTest, WindowsAreOverrideRedirectAndCloakedByTheirShapes) {
    const WindowHandle w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {100, 100, 148, 148}},
        [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    ASSERT_NE(w, 0U);
    auto info = desktop_->window_info(w);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->class_name, "tarnwickime_windows");
    EXPECT_EQ(info->name, "tanrwickimecandwnd");
    EXPECT_EQ(info->pid, current_process_id());
    EXPECT_TRUE(info->override_redirect);
    EXPECT_EQ(info->rect, (Rect{100, 100, 148, 148}));
    EXPECT_FALSE(info->mapped);

    struct Step {
        bool show;
        bool cloak;
        bool mapped;
        bool cloaked;
    };
    // Cloaked and hidden, it still reads back as cloaked.
    const Step steps[] = {{true, true, true, true}, {true, false, true, false}, {true, true, true, true}, {false, true, false, true}};
    for (const Step& step : steps) {
        desktop_->set_cloaked(w, step.cloak);
        desktop_->show_window(w, step.show);
        info = desktop_->window_info(w);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->mapped, step.mapped);
        EXPECT_EQ(info->cloaked, step.cloaked) << "show " << step.show << " cloak " << step.cloak;
    }
    EXPECT_EQ(desktop_->find_window("tarnwickime_windows"), w);

    // A region survives a cloak: uncloaked, the window shows only the region again.
    desktop_->show_window(w, true);
    ASSERT_TRUE(desktop_->set_window_region(w, std::vector<Rect>{{0, 0, 20, 10}}));
    desktop_->set_cloaked(w, true);
    desktop_->set_cloaked(w, false);
    xcb_connection_t* c = xcb_connect(xvfb_.display().c_str(), nullptr);
    auto* extents = xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, static_cast<xcb_window_t>(w)), nullptr);
    ASSERT_NE(extents, nullptr);
    EXPECT_TRUE(extents->bounding_shaped);
    EXPECT_EQ(extents->bounding_shape_extents_width, 20);
    EXPECT_EQ(extents->bounding_shape_extents_height, 10);
    std::free(extents);
    xcb_disconnect(c);
    EXPECT_FALSE(desktop_->window_info(w)->cloaked);
}

TEST_F(X11DesktopTest, MonitorsWorkAreaTaskbarAndFullScreenState) {
    OtherProgram other(xvfb_.display());
    std::vector<Monitor> monitors = desktop_->monitors();
    ASSERT_EQ(monitors.size(), 1U);
    EXPECT_EQ(monitors[0].bounds, (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(monitors[0].work_area, (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(desktop_->taskbar(), Taskbar{});

    // A panel along the bottom, as a window manager announces it.
    const xcb_window_t panel = other.window("panel", {0, 760, 1280, 800});
    other.cardinals(panel, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL, {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1279});
    other.cardinals(other.root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL, {0, 0, 1280, 760});
    // Learnt from the server's event, however late it comes.
    EXPECT_TRUE(testsupport::poll_until([&] { return desktop_->monitors()[0].work_area == Rect{0, 0, 1280, 760}; }));
    EXPECT_EQ(desktop_->taskbar(), (Taskbar{Edge::bottom, 40}));

    const xcb_window_t game = other.window("game", {0, 0, 1280, 800});
    other.cardinals(game, "_NET_WM_STATE", XCB_ATOM_ATOM, {other.atom("_NET_WM_STATE_FULLSCREEN")});
    other.cardinals(other.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {game});
    EXPECT_EQ(desktop_->foreground_window(), game);
    EXPECT_EQ(desktop_->notification_state(), NotificationState::busy);
    other.cardinals(game, "_NET_WM_BYPASS_COMPOSITOR", XCB_ATOM_CARDINAL, {1});
    EXPECT_EQ(desktop_->notification_state(), NotificationState::running_d3d_full_screen);
    other.cardinals(other.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {panel});
    EXPECT_EQ(desktop_->notification_state(), NotificationState::accepts_notifications);
}

TEST_F(X11DesktopTest, OtherProgramsReachOnlyTheAllowedMessages) {
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> got;
    const WindowHandle w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {0, 0, 8, 8}},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            EXPECT_EQ(lp, 0);
            got.emplace_back(m, wp);
            if (m == kConfigChangedMessage && wp == 9) desktop_->post_quit(0);
            return std::intptr_t{0};
        });
    auto sender = X11Desktop::open(xvfb_.display());
    ASSERT_NE(sender, nullptr);
    EXPECT_TRUE(sender->post_to_program(w, kConfigChangedMessage, 1));
    EXPECT_TRUE(sender->post_to_program(w, kOpenLangbarMenuMessage, 0));
    EXPECT_TRUE(sender->post_name_to_program(w, kRuleChangedMessageName));
    EXPECT_TRUE(sender->post_name_to_program(w, "Some.Other.Name"));
    EXPECT_TRUE(sender->post_to_program(w, kConfigChangedMessage, 9));
    EXPECT_EQ(desktop_->run_loop(), 0);
    const std::vector<std::pair<std::uint32_t, std::uintptr_t>> expected{
        {kConfigChangedMessage, 1}, {register_window_message(kRuleChangedMessageName), 0}, {kConfigChangedMessage, 9}};
    EXPECT_EQ(got, expected);
    int dropped = 0;
    for (const std::string& line : log()) dropped += line.find("dropped message") != std::string::npos;
    EXPECT_EQ(dropped, 2);
}

// A click, a wheel notch each way and leaving reach the window procedure as mouse messages in
// client pixels; the wheel's release and the right button's press are told apart.
TEST_F(X11DesktopPointerTest, PointerInputArrivesAsMouseMessages) {
    struct Got {
        std::uint32_t message;
        std::uintptr_t wparam;
        std::intptr_t lparam;
        bool operator==(const Got&) const = default;
    };
    std::vector<Got> got;
    const WindowHandle w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {40, 30, 140, 90}},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            if (m == wm::timer) desktop_->post_quit(1);
            if (m >= wm::mouse_move && m <= wm::mouse_leave) got.push_back({m, wp, lp});
            if (m == wm::mouse_leave) desktop_->post_quit(0);
            return std::intptr_t{0};
        });
    desktop_->show_window(w, true);
    ASSERT_TRUE(desktop_->window_info(w).has_value());
    testsupport::XPointer device(xvfb_.display());
    device.move(50, 35);
    device.press(1);
    device.release(1);
    device.press(4);
    device.release(4);
    device.press(5);
    device.release(5);
    device.press(3);
    device.release(3);
    device.move(300, 300);
    desktop_->set_timer(w, 1, std::chrono::seconds(30));
    EXPECT_EQ(desktop_->run_loop(), 0);
    const std::intptr_t at = 10 | (5 << 16), screen = 50 | (35 << 16);
    const std::vector<Got> expected{
        {wm::mouse_move, 0, at},          {wm::lbutton_down, 0, at},         {wm::lbutton_up, 1, at},
        {wm::mouse_wheel, 120U << 16, screen}, {wm::mouse_wheel, 0xFF88U << 16, screen},
        {wm::rbutton_down, 0, at},        {wm::rbutton_up, 2, at},           {wm::mouse_leave, 0, 0}};
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].message, expected[i].message) << i;
        EXPECT_EQ(got[i].wparam, expected[i].wparam) << i;
        EXPECT_EQ(got[i].lparam, expected[i].lparam) << i;
    }
}

// A click-through window lets a click pass until that is turned off; a click on a second window
// marks the end of what the first could have got, and turns click-through off after the first.
TEST_F(X11DesktopPointerTest, ClickThroughCanBeTurnedOff) {
    std::vector<int> presses_at_mark;
    int presses = 0;
    testsupport::XPointer device(xvfb_.display());
    const auto click_then_mark = [&] {
        device.move(50, 35);
        device.press(1);
        device.release(1);
        device.move(310, 310);
        device.press(1);
        device.release(1);
    };
    const WindowHandle w = desktop_->create_window(
        {.class_name = "CorvaneWaveOverlay", .rect = {40, 30, 140, 90}, .click_through = true},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) {
            if (m == wm::lbutton_down) ++presses;
            return std::intptr_t{0};
        });
    const WindowHandle marker = desktop_->create_window(
        {.class_name = "marker", .rect = {300, 300, 340, 340}},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) {
            if (m == wm::timer) desktop_->post_quit(1);
            if (m != wm::lbutton_up) return std::intptr_t{0};
            presses_at_mark.push_back(presses);
            if (presses_at_mark.size() == 2) {
                desktop_->post_quit(0);
            } else {
                EXPECT_TRUE(desktop_->set_click_through(w, false));
                // A round trip: the server has the new shape before the device clicks.
                EXPECT_FALSE(desktop_->window_info(w)->click_through);
                click_then_mark();
            }
            return std::intptr_t{0};
        });
    desktop_->show_window(w, true);
    desktop_->show_window(marker, true);
    desktop_->set_timer(marker, 1, std::chrono::seconds(30));
    EXPECT_TRUE(desktop_->window_info(w)->click_through);
    click_then_mark();
    ASSERT_EQ(desktop_->run_loop(), 0);
    EXPECT_EQ(presses_at_mark, (std::vector<int>{0, 1}));
}

// Under a compositing manager a window shows its card's soft shadow, but only the card takes
// clicks, drawn at full opacity or faded: a click on the shadow reaches what lies below.
TEST_F(X11DesktopPointerTest, UnderACompositorOnlyTheCardTakesClicksFadedOrNot) {
    OtherProgram other(xvfb_.display());
    other.own_compositor_selection();
    ASSERT_TRUE(testsupport::poll_until([&] { return desktop_->compositing(); }));
    testsupport::XPointer device(xvfb_.display());
    const std::uint32_t alphas[] = {0xFF, 0x80};
    std::vector<std::intptr_t> presses;
    WindowHandle w = 0;
    // A card of 60 × 20 at (20, 20) drawn at `alpha`, in a shadow a quarter opaque; then a click on
    // the shadow and one on the card.
    const auto show_and_click = [&](std::uint32_t alpha) {
        const auto scaled = [alpha](std::uint32_t channel) { return channel * alpha / 0xFF; };
        const std::uint32_t card = alpha << 24 | scaled(0x33) << 16 | scaled(0x66) << 8 | scaled(0x99);
        Frame frame{100, 60, std::vector<std::uint32_t>(100 * 60, 0x40000000u)};
        for (std::uint32_t y = 20; y < 40; ++y)
            for (std::uint32_t x = 20; x < 80; ++x) frame.pixels[y * 100 + x] = card;
        EXPECT_TRUE(desktop_->put_frame(w, frame));
        EXPECT_TRUE(desktop_->window_info(w));  // a round trip: the server has the shapes
        device.click(45, 35);
        device.click(90, 60);
    };
    w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimemenuwnd", .rect = {40, 30, 140, 90}},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t lp) {
            if (m == wm::timer) desktop_->post_quit(1);
            if (m != wm::lbutton_down) return std::intptr_t{0};
            presses.push_back(lp);
            if (presses.size() == std::size(alphas))
                desktop_->post_quit(0);
            else
                show_and_click(alphas[presses.size()]);
            return std::intptr_t{0};
        });
    ASSERT_TRUE(desktop_->show_window(w, true));
    desktop_->set_timer(w, 1, std::chrono::seconds(30));
    show_and_click(alphas[0]);
    EXPECT_EQ(desktop_->run_loop(), 0);
    const std::intptr_t on_card = 50 | (30 << 16);
    EXPECT_EQ(presses, (std::vector<std::intptr_t>{on_card, on_card})) << "opaque, then faded to half";
}

// A topmost window of ours goes back above another program's window that comes up over it.
TEST_F(X11DesktopTest, TopmostWindowsStayAbove) {
    const auto order = [this] {
        std::vector<WindowHandle> ids;
        for (const WindowInfo& info : desktop_->top_level_windows()) ids.push_back(info.id);
        return ids;
    };
    WindowHandle w = 0;
    // The loop runs until ours is on top again (or 30 s have passed).
    w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimeftbwnd", .rect = {0, 0, 8, 8}},
        [&](WindowHandle, std::uint32_t message, std::uintptr_t id, std::intptr_t) {
            if (message == wm::timer && (id == kGiveUp || order().back() == w)) desktop_->post_quit(id == kGiveUp);
            return std::intptr_t{0};
        });
    desktop_->show_window(w, true);
    ASSERT_TRUE(mapped(w)) << "before the other program's window";
    OtherProgram other(xvfb_.display());
    const xcb_window_t later = other.window("later", {0, 0, 50, 50});
    ASSERT_EQ(order().back(), later) << "mapped last, it is on top until ours is raised";
    desktop_->set_timer(w, kLook, std::chrono::milliseconds(20));
    desktop_->set_timer(w, kGiveUp, std::chrono::seconds(30));
    EXPECT_EQ(desktop_->run_loop(), 0);
    EXPECT_EQ(order().back(), w);
}

// Other programs' properties are read with a bound, and wrong shapes of them count as absent.
TEST_F(X11DesktopTest, HostilePropertiesAreBoundedOrIgnored) {
    OtherProgram other(xvfb_.display());
    const xcb_window_t w = other.window("hostile", {0, 0, 10, 10});
    const std::string huge(1 << 20, 'n');
    other.text(w, XCB_ATOM_WM_NAME, huge);
    other.text(w, "_NET_WM_PID", "not a number");  // 8-bit where 32-bit belongs
    other.cardinals(w, "_NET_WM_STATE", XCB_ATOM_CARDINAL, std::vector<std::uint32_t>(100000, 7));
    other.text(w, XCB_ATOM_WM_CLASS, std::string("no separator"));
    const auto info = desktop_->window_info(w);
    ASSERT_TRUE(info);
    EXPECT_LE(info->name.size(), 16384U);
    EXPECT_EQ(info->pid, 0);
    EXPECT_FALSE(info->full_screen);
    EXPECT_EQ(info->class_name, "");
    // A strut naming more than any screen holds takes no room.
    other.cardinals(w, "_NET_WM_STRUT", XCB_ATOM_CARDINAL, {0, 0, 0, 0xFFFFFFF0U});
    EXPECT_EQ(desktop_->taskbar(), Taskbar{});
}

// A window of ours that another program destroys is forgotten here, then its procedure hears of
// its end, and the log says who ended it.
TEST_F(X11DesktopTest, AWindowAnotherProgramDestroysEndsHereToo) {
    bool told = false, still_ours = true;
    const WindowHandle w = desktop_->create_window(
        {.class_name = "c", .name = "n", .rect = {0, 0, 8, 8}},
        [&](WindowHandle window, std::uint32_t m, std::uintptr_t, std::intptr_t) {
            if (m == wm::destroy) {
                told = true;
                still_ours = desktop_->is_window(window);
                desktop_->post_quit(0);
            }
            return std::intptr_t{0};
        });
    // Should the news never come, the loop still ends.
    const WindowHandle watch = desktop_->create_window(
        {.class_name = "c", .name = "watch", .rect = {0, 0, 8, 8}},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) {
            if (m == wm::timer) desktop_->post_quit(1);
            return std::intptr_t{0};
        });
    ASSERT_TRUE(desktop_->set_timer(watch, 1, std::chrono::seconds(30)));
    OtherProgram(xvfb_.display()).destroy(static_cast<xcb_window_t>(w));
    EXPECT_EQ(desktop_->run_loop(), 0);
    EXPECT_TRUE(told);
    EXPECT_FALSE(still_ours) << "gone before its procedure runs";
    EXPECT_FALSE(desktop_->is_window(w));
    const std::vector<std::string> lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("desktop: window {:#x} was destroyed by another program", w)),
              lines.end());
}

// The X server ending takes the connection: the log says why, and the loop ends with the status
// that has the server started again.
TEST_F(X11DesktopTest, ALostConnectionIsLoggedAndEndsTheLoopForARestart) {
    // The X server goes once the loop runs (its first tick).
    std::promise<void> running;
    bool ticked = false;
    const WindowHandle w = desktop_->create_window({.class_name = "c", .name = "n", .rect = {0, 0, 8, 8}},
                                                   [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) {
                                                       if (m == wm::timer && !std::exchange(ticked, true))
                                                           running.set_value();
                                                       return std::intptr_t{0};
                                                   });
    ASSERT_TRUE(desktop_->set_timer(w, 1, std::chrono::milliseconds(20)));
    std::thread killer([this, ran = running.get_future()] {
        ran.wait();
        xvfb_.stop();
    });
    EXPECT_EQ(desktop_->run_loop(), platform::kExitRestart);
    killer.join();
    const std::vector<std::string> lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "desktop: the connection to the X display " + xvfb_.display() +
                             " is lost (error 1: the X server closed it or the stream broke)"),
              1)
        << fmt::format("{}", fmt::join(lines, "\n"));
}

// A frame put while the window is cloaked shows once it is uncloaked; a large one arrives whole,
// through shared memory and over the connection alike.
TEST_F(X11DesktopFramesTest, FramesArePutAndReadBack) {
    const WindowHandle w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {10, 10, 1290, 1034}},
        [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    ASSERT_NE(w, 0U);
    ASSERT_TRUE(desktop_->show_window(w, true));
    for (const bool shared : {true, false}) {
        desktop_->set_shared_memory_frames(shared);
        Frame frame{1280, 1024, std::vector<std::uint32_t>(std::size_t{1280} * 1024)};
        for (std::uint32_t y = 0; y < frame.height; ++y)
            for (std::uint32_t x = 0; x < frame.width; ++x)
                frame.pixels[std::size_t{y} * frame.width + x] =
                    0xFF000000u | (y & 0xFF) << 16 | (shared ? 0x8000u : 0u) | (x & 0xFF);
        ASSERT_TRUE(desktop_->set_cloaked(w, true));
        ASSERT_TRUE(desktop_->put_frame(w, frame));
        ASSERT_TRUE(desktop_->set_cloaked(w, false));
        const auto back = desktop_->window_frame(w);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, 1280u);
        EXPECT_EQ(back->height, 1024u);
        for (const auto& [x, y] : {std::pair{0u, 0u}, {1279u, 0u}, {37u, 517u}, {1279u, 1023u}})
            EXPECT_EQ(back->pixels[std::size_t{y} * 1280 + x], frame.pixels[std::size_t{y} * 1280 + x])
                << x << "," << y << (shared ? " shared" : " over the connection");
    }
    EXPECT_FALSE(desktop_->put_frame(w, Frame{2, 2, {1}}));
    EXPECT_FALSE(desktop_->put_frame(0x1234, Frame{1, 1, {1}}));
}
// Pressed, moved and released as a device does it: the window follows the pointer while the
// button is down, and the window hears of the move's start, its place and its end.
TEST_F(X11DesktopPointerTest, AMoveFollowsThePointerUntilTheRelease) {
    testsupport::XPointer device(xvfb_.display());
    std::vector<std::uint32_t> got;
    WindowHandle w = 0;
    w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimeftbwnd", .rect = {40, 30, 140, 90}, .topmost = false},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t lp) {
            if (m == wm::timer) desktop_->post_quit(1);
            if (m == wm::lbutton_down) {
                EXPECT_TRUE(desktop_->begin_move(w, 40 + (lp & 0xFFFF), 30 + (lp >> 16)));
            }
            if (m == wm::enter_size_move || m == wm::move || m == wm::exit_size_move) got.push_back(m);
            if (m == wm::enter_size_move) {
                EXPECT_TRUE(desktop_->moving(w));
                device.move(150, 80);
                device.move(250, 135);
                device.release(1);
            }
            if (m == wm::exit_size_move) desktop_->post_quit(0);
            return std::intptr_t{0};
        });
    desktop_->show_window(w, true);
    ASSERT_TRUE(mapped(w));
    device.move(50, 35);
    device.press(1);
    desktop_->set_timer(w, 1, std::chrono::seconds(30));
    EXPECT_EQ(desktop_->run_loop(), 0);
    EXPECT_EQ(desktop_->window_info(w)->rect, (Rect{240, 130, 340, 190}));
    ASSERT_GE(got.size(), 3U);
    EXPECT_EQ(got.front(), wm::enter_size_move);
    EXPECT_EQ(got[1], wm::move);
    EXPECT_EQ(got.back(), wm::exit_size_move);
    EXPECT_FALSE(desktop_->moving(w));
    EXPECT_FALSE(desktop_->begin_move(w, 0, 0)) << "the button is up: nothing would end the move";
}

// Another program unmapping the window takes the grab with it: the move ends there and then,
// without waiting for a release that would never come.
TEST_F(X11DesktopPointerTest, AMoveEndsWhenAnotherProgramTakesTheWindowAway) {
    OtherProgram other(xvfb_.display());
    testsupport::XPointer device(xvfb_.display());
    std::vector<std::uint32_t> got;
    WindowHandle w = 0;
    w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimeftbwnd", .rect = {40, 30, 140, 90}, .topmost = false},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t lp) {
            if (m == wm::timer) desktop_->post_quit(1);
            if (m == wm::lbutton_down) {
                EXPECT_TRUE(desktop_->begin_move(w, 40 + (lp & 0xFFFF), 30 + (lp >> 16)));
            }
            if (m == wm::enter_size_move || m == wm::exit_size_move) got.push_back(m);
            if (m == wm::enter_size_move) other.unmap(static_cast<xcb_window_t>(w));
            if (m == wm::exit_size_move) desktop_->post_quit(0);
            return std::intptr_t{0};
        });
    desktop_->show_window(w, true);
    ASSERT_TRUE(mapped(w));
    device.move(50, 35);
    device.press(1);
    desktop_->set_timer(w, 1, std::chrono::seconds(30));
    EXPECT_EQ(desktop_->run_loop(), 0);
    device.release(1);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{wm::enter_size_move, wm::exit_size_move}));
    EXPECT_FALSE(desktop_->moving(w));
}

// A window of ours that another program unmaps while we show it is mapped again with its frame,
// and the log says so. Our own hides are ours, those the server tells after we showed the window
// again too: nothing is logged, and a window we hid stays hidden.
TEST_F(X11DesktopFramesTest, AWindowAnotherProgramUnmapsIsMappedAgain) {
    OtherProgram other(xvfb_.display());
    other.root_background(0xFFFFFF);
    const auto unmapped_line = [](WindowHandle w) {
        return fmt::format("desktop: window {:#x} was unmapped by another program; mapped again", w);
    };
    const auto logged = [&](WindowHandle w) {
        const std::vector<std::string> lines = log();
        return std::count(lines.begin(), lines.end(), unmapped_line(w));
    };
    // Looks at each stage's end every 20 ms: the window back on the screen, then a marker that
    // another program unmapped after our own hide, whose news come after that hide's.
    int stage = 0;
    WindowHandle w = 0, marker = 0;
    w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {40, 30, 140, 90}},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t id, std::intptr_t) {
            if (m != wm::timer) return std::intptr_t{0};
            if (id == kGiveUp) desktop_->post_quit(1);
            if (stage == 0 && logged(w) == 1 && mapped(w) && other.screen_pixel(90, 60) == 0x336699u) {
                stage = 1;
                desktop_->show_window(w, false);
                EXPECT_FALSE(mapped(w)) << "hidden before the marker is unmapped";
                other.unmap(static_cast<xcb_window_t>(marker));
            } else if (stage == 1 && logged(marker) == 1 && mapped(marker)) {
                desktop_->post_quit(0);
            }
            return std::intptr_t{0};
        });
    marker = desktop_->create_window({.class_name = "marker", .rect = {300, 300, 340, 340}},
                                     [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    ASSERT_TRUE(desktop_->show_window(marker, true));
    ASSERT_TRUE(desktop_->show_window(w, true));
    ASSERT_TRUE(desktop_->put_frame(w, Frame{100, 60, std::vector<std::uint32_t>(100 * 60, 0xFF336699u)}));
    // Hidden and shown again at once: the server tells each hide after the show that undoes it.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(desktop_->show_window(w, false));
        ASSERT_TRUE(desktop_->show_window(w, true));
    }
    ASSERT_TRUE(mapped(w) && mapped(marker));
    other.unmap(static_cast<xcb_window_t>(w));
    ASSERT_FALSE(mapped(w));
    desktop_->set_timer(w, kLook, std::chrono::milliseconds(20));
    desktop_->set_timer(w, kGiveUp, std::chrono::seconds(30));
    EXPECT_EQ(desktop_->run_loop(), 0) << fmt::format("stage {}: {}", stage, fmt::join(log(), "\n"));
    EXPECT_EQ(logged(w), 1) << "once, for the other program's unmap";
    EXPECT_FALSE(mapped(w)) << "our own hide holds";
}

// A window of ours that another program puts into a window of its own goes back to the root where
// it was placed, shown with its frame as before, and the log says so once; a hidden one goes back
// hidden. The unmap that comes with our own move back is not taken for another program's.
TEST_F(X11DesktopFramesTest, AWindowAnotherProgramReparentsGoesBackToTheRoot) {
    OtherProgram other(xvfb_.display());
    other.root_background(0xFFFFFF);
    const xcb_window_t box = other.window("box", {10, 10, 60, 60});
    const auto on_root = [&](WindowHandle w) {
        for (const WindowInfo& info : desktop_->top_level_windows())
            if (info.id == w) return std::optional(info);
        return std::optional<WindowInfo>();
    };
    const auto count = [&](const std::string& line) {
        const std::vector<std::string> lines = log();
        return std::count(lines.begin(), lines.end(), line);
    };
    const auto taken_back = [&](WindowHandle w) {
        return count(fmt::format("desktop: window {:#x} was put into window {:#x} by another program; taken back to "
                                 "the root",
                                 w, box));
    };
    const auto none = [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; };
    const WindowHandle hidden = desktop_->create_window({.class_name = "hidden", .rect = {300, 300, 340, 340}}, none);
    WindowHandle w = 0;
    w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {0, 0, 100, 60}},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t id, std::intptr_t) {
            if (m != wm::timer) return std::intptr_t{0};
            const auto shown = on_root(w), kept = on_root(hidden);
            if (id == kGiveUp || (shown && shown->mapped && shown->rect == Rect{200, 150, 300, 210} &&
                                  other.screen_pixel(250, 180) == 0x336699u && taken_back(w) == 1 && kept &&
                                  !kept->mapped && taken_back(hidden) == 1))
                desktop_->post_quit(id == kGiveUp);
            return std::intptr_t{0};
        });
    ASSERT_TRUE(desktop_->show_window(w, true));
    ASSERT_TRUE(desktop_->move_window(w, {200, 150, 300, 210}));
    ASSERT_TRUE(desktop_->put_frame(w, Frame{100, 60, std::vector<std::uint32_t>(100 * 60, 0xFF336699u)}));
    ASSERT_TRUE(mapped(w) && !mapped(hidden));
    other.reparent(static_cast<xcb_window_t>(w), box, 5, 5);
    other.reparent(static_cast<xcb_window_t>(hidden), box, 5, 5);
    desktop_->set_timer(w, kLook, std::chrono::milliseconds(20));
    desktop_->set_timer(w, kGiveUp, std::chrono::seconds(30));
    EXPECT_EQ(desktop_->run_loop(), 0) << fmt::format("{}", fmt::join(log(), "\n"));
    EXPECT_LE(count(fmt::format("desktop: window {:#x} was unmapped by another program; mapped again", w)), 1)
        << "our own move back is ours";
}

// X places windows with 16-bit coordinates: a position past that range stops at its end instead
// of wrapping round onto the screen (y = -100000, the parking place, would read 31072).
TEST_F(X11DesktopTest, PositionsPastTheSixteenBitRangeStopAtItsEnd) {
    struct Case {
        std::int32_t left, top;
        std::int32_t read_left, read_top;
    };
    const Case cases[] = {{0, -100000, 0, -32768}, {100000, 40, 32767, 40}, {-40000, 70000, -32768, 32767},
                          {-5, 700, -5, 700}};
    for (const Case& c : cases) {
        const WindowHandle made = desktop_->create_window(
            {.class_name = "tarnwickime_windows", .name = "made", .rect = {c.left, c.top, c.left + 30, c.top + 20}},
            [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
        ASSERT_NE(made, 0U);
        const auto created = desktop_->window_info(made);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->rect, (Rect{c.read_left, c.read_top, c.read_left + 30, c.read_top + 20})) << c.left << "," << c.top;

        const WindowHandle moved = desktop_->create_window(
            {.class_name = "tarnwickime_windows", .name = "moved", .rect = {10, 10, 40, 30}},
            [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
        ASSERT_TRUE(desktop_->move_window(moved, {c.left, c.top, c.left + 30, c.top + 20}));
        const auto after = desktop_->window_info(moved);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->rect, (Rect{c.read_left, c.read_top, c.read_left + 30, c.read_top + 20})) << c.left << "," << c.top;
        desktop_->destroy_window(made);
        desktop_->destroy_window(moved);
    }
}

// A raised window goes on top of ours; when another program's window comes up, our topmost
// windows go back above it in the order they stood in.
TEST_F(X11DesktopTest, ARaisedWindowStaysAboveTheOthersOfOurs) {
    const auto order = [this] {
        std::vector<WindowHandle> ids;
        for (const WindowInfo& info : desktop_->top_level_windows()) ids.push_back(info.id);
        return ids;
    };
    std::vector<WindowHandle> expected;
    const auto make = [&](const char* name) {
        const WindowHandle w = desktop_->create_window(
            {.class_name = "tarnwickime_windows", .name = name, .rect = {0, 0, 8, 8}},
            [&](WindowHandle, std::uint32_t message, std::uintptr_t id, std::intptr_t) {
                if (message == wm::timer && (id == kGiveUp || order() == expected)) desktop_->post_quit(id == kGiveUp);
                return std::intptr_t{0};
            });
        desktop_->show_window(w, true);
        return w;
    };
    const WindowHandle candidate = make("candidate");
    const WindowHandle toolbar = make("toolbar");
    ASSERT_EQ(order(), (std::vector<WindowHandle>{candidate, toolbar}));
    EXPECT_TRUE(desktop_->raise_window(candidate));
    EXPECT_EQ(order(), (std::vector<WindowHandle>{toolbar, candidate}));
    EXPECT_FALSE(desktop_->raise_window(0x7FFFFF)) << "not ours";

    OtherProgram other(xvfb_.display());
    const xcb_window_t later = other.window("later", {0, 0, 50, 50});
    ASSERT_EQ(order().back(), later);
    // The loop runs until ours are above it again (or 30 s have passed).
    expected = {later, toolbar, candidate};
    desktop_->set_timer(candidate, kLook, std::chrono::milliseconds(20));
    desktop_->set_timer(candidate, kGiveUp, std::chrono::seconds(30));
    EXPECT_EQ(desktop_->run_loop(), 0);
    EXPECT_EQ(order(), expected);
}

TEST_F(X11DesktopTest, StackBelowRestacksUnderTheSibling) {
    const auto make = [this](const char* name) {
        const WindowHandle w = desktop_->create_window(
            {.class_name = "tarnwickime_windows", .name = name, .rect = {0, 0, 8, 8}, .topmost = false},
            [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
        desktop_->show_window(w, true);
        return w;
    };
    const WindowHandle below = make("a");
    const WindowHandle above = make("b");
    const auto order = [this] {
        std::vector<WindowHandle> ids;
        for (const WindowInfo& info : desktop_->top_level_windows()) ids.push_back(info.id);
        return ids;
    };
    ASSERT_EQ(order(), (std::vector<WindowHandle>{below, above}));
    EXPECT_TRUE(desktop_->stack_below(above, below));
    EXPECT_EQ(order(), (std::vector<WindowHandle>{above, below}));
    EXPECT_FALSE(desktop_->stack_below(above, 0x7FFFFF)) << "no such sibling";
}


// Another program changes the scale, the monitors and the work area: the windows hear of each
// change as it happens, and the desktop answers with the new values without asking again.
TEST_F(X11DesktopTest, ScaleMonitorAndWorkAreaChangesReachTheWindows) {
    OtherProgram other(xvfb_.display());
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> told;
    std::vector<Monitor> monitors_then;
    float scale_then = 0;
    const WindowHandle w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimeftbwnd", .rect = {0, 0, 8, 8}},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
            if (m == wm::timer) desktop_->post_quit(1);
            if (m != wm::dpi_changed && m != wm::display_change && m != wm::setting_change) return std::intptr_t{0};
            told.emplace_back(m, wp);
            // The next change once the last was told.
            if (m == wm::dpi_changed) {
                scale_then = desktop_->scale();
                other.set_monitor("LEFT", {0, 0, 640, 800}, true);
            } else if (m == wm::display_change) {
                monitors_then = desktop_->monitors();
                other.cardinals(other.root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL, {0, 0, 1280, 760});
            } else {
                desktop_->post_quit(0);
            }
            return std::intptr_t{0};
        });
    ASSERT_EQ(desktop_->scale(), 1.0F);
    desktop_->set_timer(w, 1, std::chrono::seconds(30));
    other.text(other.root(), XCB_ATOM_RESOURCE_MANAGER, "Xft.antialias:\t1\nXft.dpi:\t144\n");
    ASSERT_EQ(desktop_->run_loop(), 0);
    const std::vector<std::pair<std::uint32_t, std::uintptr_t>> expected{
        {wm::dpi_changed, wm::dpi_param(144)}, {wm::display_change, 0}, {wm::setting_change, wm::setting_work_area}};
    EXPECT_EQ(told, expected);
    EXPECT_EQ(scale_then, 1.5F);
    ASSERT_EQ(monitors_then.size(), 1U);
    EXPECT_EQ(monitors_then[0].bounds, (Rect{0, 0, 640, 800}));
    EXPECT_EQ(desktop_->monitors()[0].work_area, (Rect{0, 0, 640, 760}));

    // A resource that is not the scale tells nothing.
    told.clear();
    other.text(other.root(), XCB_ATOM_RESOURCE_MANAGER, "Xft.antialias:\t0\nXft.dpi:\t144\n");
    other.delete_monitor("LEFT");
    EXPECT_TRUE(testsupport::poll_until([&] { return desktop_->monitors()[0].bounds == Rect{0, 0, 1280, 800}; }));
    desktop_->pump();
    EXPECT_EQ(told, (std::vector<std::pair<std::uint32_t, std::uintptr_t>>{{wm::display_change, 0}}));
}

// Without a compositing manager a window shows only the opaque part of its frame, and clicks
// outside it reach what lies below; a compositing manager taking its selection gives the window
// back whole, and its end cuts it again. The windows are told each time.
TEST_F(X11DesktopFramesTest, WithoutACompositorOnlyTheOpaquePartOfAFrameShows) {
    OtherProgram other(xvfb_.display());
    other.root_background(0xFFFFFF);
    int told = 0;
    const WindowHandle w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {50, 50, 150, 130}},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) {
            if (m == wm::dwm_composition_changed) ++told;
            return std::intptr_t{0};
        });
    // Delivers what the desktop was told until `ready` holds; asking it reads the server's events.
    const auto until = [&](const std::function<bool()>& ready) {
        return testsupport::poll_until([&] {
            desktop_->compositing();
            desktop_->pump();
            return ready();
        });
    };
    ASSERT_TRUE(desktop_->show_window(w, true));
    ASSERT_FALSE(desktop_->compositing());
    // A card of 60 × 40 at (20, 20) in a soft shadow.
    Frame frame{100, 80, std::vector<std::uint32_t>(100 * 80, 0x40000000u)};
    for (std::uint32_t y = 20; y < 60; ++y)
        for (std::uint32_t x = 20; x < 80; ++x) frame.pixels[y * 100 + x] = 0xFF336699u;
    ASSERT_TRUE(desktop_->put_frame(w, frame));
    // A round trip of the desktop's own: the server has taken what it sent.
    ASSERT_TRUE(desktop_->window_info(w));
    const auto x_window = static_cast<xcb_window_t>(w);
    const std::vector<Rect> card{{20, 20, 80, 60}};
    EXPECT_EQ(other.bounding_shape(x_window), card);
    EXPECT_TRUE(testsupport::poll_until([&] { return other.screen_pixel(100, 90) == 0x336699u; })) << "the card shows";
    for (const auto& [x, y] : {std::pair{52, 52}, {69, 69}, {131, 90}, {100, 111}})
        EXPECT_EQ(other.screen_pixel(x, y), 0xFFFFFFu) << "the desktop shows through at " << x << "," << y;

    other.own_compositor_selection();
    EXPECT_TRUE(until([&] { return told == 1; }));
    EXPECT_TRUE(desktop_->compositing());
    ASSERT_TRUE(desktop_->window_info(w));
    EXPECT_EQ(other.bounding_shape(x_window), std::nullopt) << "whole again, its shadow with it";

    other.end_compositor();
    EXPECT_TRUE(until([&] { return told == 2; }));
    EXPECT_FALSE(desktop_->compositing());
    ASSERT_TRUE(desktop_->window_info(w));
    EXPECT_EQ(other.bounding_shape(x_window), card);
    EXPECT_FALSE(desktop_->window_info(w)->cloaked) << "cut to its card, not cloaked";
}

// Without a compositing manager, a window cut to its card that takes a new size shows whole until
// its next frame: nothing black, what lay on the screen stays, and a click on the part it gained
// reaches it (a submenu opening beside a menu). The next frame cuts it again.
TEST_F(X11DesktopFramesTest, ACutWindowTakingANewSizeShowsWholeUntilItsNextFrame) {
    OtherProgram other(xvfb_.display());
    other.root_background(0xFFFFFF);
    const WindowHandle w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimemenuwnd", .rect = {50, 50, 150, 130}},
        [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) {
            if (m == wm::timer) desktop_->post_quit(1);
            if (m == wm::lbutton_down) desktop_->post_quit(0);
            return std::intptr_t{0};
        });
    // Cards of 60 × 40 at (20, 20), and at (120, 20) in the wider frame, in a soft shadow.
    const auto framed = [](std::uint32_t width, std::uint32_t cards) {
        Frame frame{width, 80, std::vector<std::uint32_t>(std::size_t{width} * 80, 0x40000000u)};
        for (std::uint32_t card = 0; card < cards; ++card)
            for (std::uint32_t y = 20; y < 60; ++y)
                for (std::uint32_t x = 20 + card * 100; x < 80 + card * 100; ++x) frame.pixels[y * width + x] = 0xFF336699u;
        return frame;
    };
    ASSERT_TRUE(desktop_->show_window(w, true));
    ASSERT_TRUE(desktop_->put_frame(w, framed(100, 1)));
    ASSERT_TRUE(desktop_->window_info(w));  // a round trip: the server has all that was sent
    const auto x_window = static_cast<xcb_window_t>(w);
    ASSERT_EQ(other.bounding_shape(x_window), (std::vector<Rect>{{20, 20, 80, 60}}));

    ASSERT_TRUE(desktop_->move_window(w, {50, 50, 250, 130}));
    ASSERT_TRUE(desktop_->window_info(w));
    EXPECT_EQ(other.bounding_shape(x_window), std::nullopt) << "whole until its next frame";
    EXPECT_EQ(other.screen_pixel(100, 90), 0x336699u) << "the card stays";
    for (const auto& [x, y] : {std::pair{55, 55}, {200, 90}, {245, 125}})
        EXPECT_EQ(other.screen_pixel(x, y), 0xFFFFFFu) << "what lay below stays at " << x << "," << y;
    testsupport::XPointer(xvfb_.display()).click(200, 90);
    desktop_->set_timer(w, 1, std::chrono::seconds(30));
    EXPECT_EQ(desktop_->run_loop(), 0) << "the click on the part it gained";
    desktop_->kill_timer(w, 1);

    ASSERT_TRUE(desktop_->put_frame(w, framed(200, 2)));
    ASSERT_TRUE(desktop_->window_info(w));
    EXPECT_EQ(other.bounding_shape(x_window), (std::vector<Rect>{{20, 20, 80, 60}, {120, 20, 180, 60}}));
    // A move alone keeps the cut: the frame goes with the window.
    ASSERT_TRUE(desktop_->move_window(w, {60, 60, 260, 140}));
    ASSERT_TRUE(desktop_->window_info(w));
    EXPECT_EQ(other.bounding_shape(x_window), (std::vector<Rect>{{20, 20, 80, 60}, {120, 20, 180, 60}}));
}

// Frames put one after another without waiting end with the last one shown, through shared memory
// and over the connection alike.
TEST_F(X11DesktopFramesTest, FramesInQuickSuccessionEndWithTheLast) {
    const WindowHandle w = desktop_->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {0, 0, 200, 100}},
        [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    ASSERT_TRUE(desktop_->show_window(w, true));
    for (const bool shared : {true, false}) {
        desktop_->set_shared_memory_frames(shared);
        std::uint32_t last = 0;
        for (std::uint32_t i = 1; i <= 12; ++i) {
            last = 0xFF000000u | (i * 0x0A0B0C);
            ASSERT_TRUE(desktop_->put_frame(w, Frame{200, 100, std::vector<std::uint32_t>(200 * 100, last)}));
        }
        const auto back = desktop_->window_frame(w);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->pixels[0], last) << (shared ? "shared" : "over the connection");
        EXPECT_EQ(back->pixels[199 * 100 / 2], last);
    }
}

}  // namespace
}  // namespace platform::desktop
