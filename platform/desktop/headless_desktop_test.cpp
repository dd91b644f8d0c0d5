/*
 * The tests drive a HeadlessDesktop inside the process and compare what its windows receive, and
 * what its calls return, with values worked out by hand. Most build a HeadlessFixture, whose clock
 * moves by assignment and whose window handlers append to one shared list. Posted messages and
 * timer ticks wait until the test calls pump, so the usual order is act, pump, then compare the
 * list. Where a test cares about one step alone, it clears the list first. The tests that pass no
 * clock or log build the desktop directly, and two others check free functions without one.
 */
#include "platform/desktop/headless_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/desktop/remote_messages.h"
#include "platform/window_messages.h"

namespace platform::desktop {
namespace {

// One call of a window's handler. The defaulted equality compares all four fields, so comparing
// whole vectors checks the window, the arguments and the order at once.
struct Delivered {
    WindowHandle window;
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
    bool operator==(const Delivered&) const = default;
};

// A headless desktop on a clock the test moves, with one window that records what it gets.
struct HeadlessFixture {
    // In milliseconds, as the timer test's steps against a 300 ms period show.
    std::atomic<std::uint64_t> now{1000};
    std::vector<std::string> log;
    // Both callbacks reach into the fixture through this, so now and log are declared before the
    // desktop: members are built in that order and destroyed in reverse, and the two outlive it.
    HeadlessDesktop desktop{[this] { return now.load(); }, [this](const std::string& line) { log.push_back(line); }};
    std::vector<Delivered> delivered;

    // Every window starts as the 10 × 10 square at the origin. The frame and move tests compute
    // their expected rectangles from that, so a change here changes their numbers.
    WindowHandle window(const std::string& name = "w") {
        return desktop.create_window({.class_name = "test_class", .name = name, .rect = {0, 0, 10, 10}},
                                     [this](WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
                                         delivered.push_back({w, m, wp, lp});
                                         return std::intptr_t{0};
                                     });
    }
};

TEST(HeadlessDesktop, QueueKeepsOrderAndRefusesPostsPastTheLimit) {
    HeadlessFixture f;
    const WindowHandle w = f.window();
    // The index travels as wparam and serves as a sequence number for the order checks below.
    for (std::size_t i = 0; i < Desktop::kQueueLimit; ++i) ASSERT_TRUE(f.desktop.post(w, 2000, i, 0));
    EXPECT_FALSE(f.desktop.post(w, 2000, 0, 0));
    EXPECT_FALSE(f.desktop.post(w + 1000, 2000, 0, 0)) << "no such window";
    // pump returns how many messages it handed out.
    EXPECT_EQ(f.desktop.pump(), Desktop::kQueueLimit);
    ASSERT_EQ(f.delivered.size(), Desktop::kQueueLimit);
    EXPECT_EQ(f.delivered.front().wparam, 0U);
    // The numbers run from 0 to the limit less one; the refused post, which carried 0, must not
    // appear at the end.
    EXPECT_EQ(f.delivered.back().wparam, Desktop::kQueueLimit - 1);
    EXPECT_TRUE(f.desktop.post(w, 2000, 0, 0)) << "room again once emptied";
}

TEST(HeadlessDesktop, MessageQueuedLooksWithoutTaking) {
    HeadlessFixture f;
    const WindowHandle a = f.window("a");
    const WindowHandle b = f.window("b");
    ASSERT_TRUE(f.desktop.post(a, 2000, 0, 0));
    // A match needs both the window and the message number; the two refusals below change one of
    // them at a time.
    EXPECT_TRUE(f.desktop.message_queued(a, 2000));
    EXPECT_FALSE(f.desktop.message_queued(b, 2000)) << "another window's message";
    EXPECT_FALSE(f.desktop.message_queued(a, 2001));
    EXPECT_TRUE(f.desktop.message_queued(a, 2000)) << "still there";
    f.desktop.pump();
    EXPECT_FALSE(f.desktop.message_queued(a, 2000));
}

TEST(HeadlessDesktop, TimersRunOnTheInjectedClock) {
    HeadlessFixture f;
    const WindowHandle w = f.window();
    ASSERT_TRUE(f.desktop.set_timer(w, 7, std::chrono::milliseconds(300)));
    struct Step {
        std::uint64_t advance;
        std::size_t ticks;
    };
    // A loop that was away for several periods gets one tick, as a system timer gives.
    const Step steps[] = {{299, 0}, {1, 1}, {299, 0}, {1, 1}, {5000, 1}, {0, 0}};
    // The clock starts at 1000, so the first tick is due at 1300: nothing at 1299, one at 1300,
    // nothing at 1599, one at 1600. The jump to 6600 spans sixteen periods and still gives one
    // tick, and a second pump at the same time gives none.
    for (const Step& step : steps) {
        f.now += step.advance;
        f.delivered.clear();
        f.desktop.pump();
        EXPECT_EQ(f.delivered.size(), step.ticks) << "after +" << step.advance;
        // A tick carries the timer's id, 7, as wparam.
        for (const Delivered& d : f.delivered) EXPECT_EQ(d, (Delivered{w, wm::timer, 7, 0}));
    }
    EXPECT_TRUE(f.desktop.kill_timer(w, 7));
    // More than three periods, so a timer that survived the kill would show.
    f.now += 1000;
    f.delivered.clear();
    f.desktop.pump();
    EXPECT_TRUE(f.delivered.empty());
    EXPECT_FALSE(f.desktop.kill_timer(w, 7));
}

// Each record named beside its message is freed where its message is dropped: with the window,
// and with the desktop for what its queues still hold. The leak checker sees any that is not.
TEST(HeadlessDesktop, RecordsOfUndeliveredMessagesAreFreed) {
    HeadlessFixture f;
    const WindowHandle kept = f.window("kept");
    const WindowHandle destroyed = f.window("destroyed");
    for (const WindowHandle w : {kept, destroyed}) {
        // The lparam carries the record's address as an integer, and the test keeps no pointer of
        // its own: once the post succeeds, freeing the record is up to the desktop.
        ASSERT_TRUE(f.desktop.post(
            w, kShowCaretIndicatorMessage, 0,
            reinterpret_cast<std::intptr_t>(new CaretIndicatorRecord{.text = u"中"})));
        ASSERT_TRUE(f.desktop.post(w, kSelectCandidateTextMessage, 0,
                                   reinterpret_cast<std::intptr_t>(new std::u16string(u"候选"))));
    }
    // The test never pumps, yet the window hears wm::destroy at once, while its two queued
    // messages are dropped undelivered. Those of the kept window stay queued until the fixture
    // ends.
    f.desktop.destroy_window(destroyed);
    EXPECT_FALSE(f.desktop.post(destroyed, wm::null, 0, 0));
    ASSERT_EQ(f.delivered.size(), 1U);
    EXPECT_EQ(f.delivered[0].message, wm::destroy);
}

TEST(HeadlessDesktop, PostQuitEndsTheLoopFromAnotherThread) {
    HeadlessDesktop desktop;
    // A value that differs from the quit code, so that a loop which never returned one is noticed.
    std::atomic<int> code{-1};
    std::promise<void> running;
    std::thread ui([&] {
        // A message to a window of the loop's thread, handled once the loop runs.
        const WindowHandle w = desktop.create_window({.class_name = "test_class", .name = "w", .rect = {0, 0, 10, 10}},
                                                     [&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) {
                                                         // A promise can be set once; a second message 2000
                                                         // would make set_value throw.
                                                         if (m == 2000) running.set_value();
                                                         return std::intptr_t{0};
                                                     });
        // Posted before the loop starts, so it waits in the queue and its handling proves that
        // run_loop is running.
        desktop.post(w, 2000, 0, 0);
        code = desktop.run_loop();
    });
    // Without this wait the quit could come before the loop runs, and the test would no longer
    // show a running loop being ended from outside.
    running.get_future().wait();
    desktop.post_quit(5);
    // The join comes before the desktop and the promise, which the thread uses by reference, go
    // out of scope.
    ui.join();
    EXPECT_EQ(code.load(), 5);
}

TEST(HeadlessDesktop, OnlyTheProductsMessagesComeFromOtherPrograms) {
    HeadlessFixture f;
    const WindowHandle w = f.window();
    struct Case {
        std::uint32_t number;
        std::string name;
        bool taken;
    };
    // A number other than 0 identifies the message by itself; with 0 the name decides, and an
    // empty or unknown name is refused.
    const Case cases[] = {
        {1124, "", true},  {1129, "", true},  {1130, "", true},  {1131, "", true},
        {1134, "", true},  {1140, "", true},  {1142, "", true},  {1143, "", true},
        {1126, "", false}, {1145, "", false}, {1147, "", false}, {1150, "", false},
        {1125, "", false}, {1, "", false},    {0x8001, "", false},
        {0, kRuleChangedMessageName, true},   {0, "WM_SHOW_MAIN_WINDOW", false}, {0, "", false},
    };
    for (const Case& c : cases) {
        f.delivered.clear();
        f.log.clear();
        EXPECT_EQ(f.desktop.receive_remote(w, c.number, c.name, 3), c.taken) << c.number << " " << c.name;
        // Pumped after a refusal too, so that a message queued by mistake would be seen.
        f.desktop.pump();
        if (c.taken) {
            // A message known by name arrives under the number that registering the same name
            // gives here.
            const std::uint32_t expected = c.number != 0 ? c.number : register_window_message(c.name);
            ASSERT_EQ(f.delivered.size(), 1U);
            // The one value passed in, 3, arrives as wparam, and lparam is 0.
            EXPECT_EQ(f.delivered[0], (Delivered{w, expected, 3, 0}));
            EXPECT_TRUE(f.log.empty());
        } else {
            EXPECT_TRUE(f.delivered.empty());
            ASSERT_EQ(f.log.size(), 1U) << "a drop is logged";
            EXPECT_NE(f.log[0].find("dropped message"), std::string::npos);
        }
    }
}

TEST(HeadlessDesktop, ForeignNamesAreLoggedBoundedAndPrintable) {
    std::vector<std::string> log;
    // 10002 bytes, ending in a newline and a control character; the log line must stay under 200
    // whatever the name's length.
    const std::string hostile = std::string(10000, 'x') + "\n\x01";
    EXPECT_FALSE(accept_remote_message(0, hostile, [&](const std::string& line) { log.push_back(line); }));
    ASSERT_EQ(log.size(), 1U);
    EXPECT_LT(log[0].size(), 200U);
}

TEST(HeadlessDesktop, NotificationStateFollowsTheActiveWindow) {
    struct Case {
        const char* what;
        std::optional<WindowInfo> active;
        NotificationState state;
    };
    // Has all three flags set. Each variant below clears one of them, so each case shows what that
    // flag alone decides.
    const WindowInfo game{.mapped = true, .full_screen = true, .bypass_compositor = true};
    WindowInfo video = game;
    video.bypass_compositor = false;
    WindowInfo windowed = game;
    windowed.full_screen = false;
    WindowInfo hidden = game;
    hidden.mapped = false;
    const Case cases[] = {
        {"none", std::nullopt, NotificationState::accepts_notifications},
        {"full screen bypassing the compositor", game, NotificationState::running_d3d_full_screen},
        {"full screen", video, NotificationState::busy},
        {"windowed", windowed, NotificationState::accepts_notifications},
        {"unmapped", hidden, NotificationState::accepts_notifications},
    };
    for (const Case& c : cases) EXPECT_EQ(notification_state_of(c.active), c.state) << c.what;
}

TEST(HeadlessDesktop, ProgramWindowsAreFoundActivatedAndPosted) {
    HeadlessDesktop desktop;
    // Stands for another program's window: it has no handler, and what is posted to it is read
    // back from program_posts.
    const WindowHandle panel =
        desktop.put_program_window({.class_name = "orvelui.EmojiPanel", .mapped = true, .minimized = true});
    EXPECT_EQ(desktop.find_window("orvelui.EmojiPanel"), panel);
    EXPECT_EQ(desktop.find_window("orvelui.KeyboardDemo"), 0U);
    EXPECT_TRUE(desktop.activate_window(panel));
    EXPECT_EQ(desktop.foreground_window(), panel);
    // Activating the window also restored it from its minimized state.
    EXPECT_FALSE(desktop.window_info(panel)->minimized);
    EXPECT_TRUE(desktop.post_to_program(panel, wm::close, 0));
    EXPECT_FALSE(desktop.post_to_program(panel + 99, wm::close, 0));
    // The refused post to an unknown handle leaves no entry.
    EXPECT_EQ(desktop.program_posts(), (std::vector<HeadlessDesktop::ProgramPost>{{panel, wm::close, 0}}));
}

TEST(HeadlessDesktop, KeepsEachWindowsLastFrameCutToTheWindow) {
    HeadlessFixture f;
    const WindowHandle w = f.window();  // 10 × 10
    EXPECT_FALSE(f.desktop.window_frame(w)) << "nothing shown yet";
    // A 2 × 2 frame needs four pixels and this one has three.
    EXPECT_FALSE(f.desktop.put_frame(w, Frame{2, 2, {1, 2, 3}})) << "too few pixels";
    EXPECT_FALSE(f.desktop.put_frame(0x7777, Frame{1, 1, {1}})) << "not ours";
    // Two pixels wider than the window and nine rows shorter, so one frame tests both the cut and
    // the fill.
    Frame wide{12, 1, std::vector<std::uint32_t>(12, 0xFF112233u)};
    ASSERT_TRUE(f.desktop.put_frame(w, wide));
    const auto shown = f.desktop.window_frame(w);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 10u);
    EXPECT_EQ(shown->height, 10u);
    // The kept frame has the window's width, 10, so index 9 is the last pixel of the first row and
    // index 10 the first of the second.
    EXPECT_EQ(shown->pixels[9], 0xFF112233u);
    EXPECT_EQ(shown->pixels[10], 0u) << "below the frame nothing is shown";
    f.desktop.destroy_window(w);
    EXPECT_FALSE(f.desktop.window_frame(w));
}

// A move follows the pointer from the press (a lost motion costs nothing), tells the window
// where it went once per batch, and ends on the release.
TEST(HeadlessDesktop, MoveLoopFollowsThePointerUntilTheRelease) {
    HeadlessFixture f;
    const WindowHandle w = f.window();
    const WindowHandle other = f.window("other");
    EXPECT_FALSE(f.desktop.begin_move(w, 5, 5)) << "a hidden window cannot be moved";
    f.desktop.show_window(w, true);
    f.desktop.show_window(other, true);
    EXPECT_FALSE(f.desktop.pointer_moved(50, 50)) << "no move runs";
    // The press is 5 right of and 5 below the window's corner, and the move keeps that offset.
    ASSERT_TRUE(f.desktop.begin_move(w, 5, 5));
    EXPECT_TRUE(f.desktop.moving(w));
    EXPECT_FALSE(f.desktop.moving(other));
    EXPECT_FALSE(f.desktop.begin_move(other, 5, 5)) << "one move at a time";
    EXPECT_TRUE(f.desktop.pointer_moved(20, 25));
    EXPECT_TRUE(f.desktop.pointer_moved(105, 45));
    // 105 - 5 = 100 and 45 - 5 = 40, at the unchanged size of 10 × 10. The rectangle is up to date
    // before any pump; only the message about it waits.
    EXPECT_EQ(f.desktop.window_info(w)->rect, (Rect{100, 40, 110, 50}));
    EXPECT_TRUE(f.desktop.pointer_released());
    EXPECT_FALSE(f.desktop.moving(w));
    EXPECT_FALSE(f.desktop.pointer_moved(300, 300)) << "the release ended it";
    EXPECT_EQ(f.desktop.window_info(w)->rect, (Rect{100, 40, 110, 50}));
    f.desktop.pump();
    // Two motions came before the pump, yet there is one wm::move, with the last position. The
    // refused calls, including the motion after the release, add nothing.
    const std::vector<Delivered> expected{{w, wm::show_window, 1, 0},
                                          {other, wm::show_window, 1, 0},
                                          {w, wm::enter_size_move, 0, 0},
                                          {w, wm::move, 0, caret_param(100, 40)},
                                          {w, wm::exit_size_move, 0, 0}};
    EXPECT_EQ(f.delivered, expected);
}

// The program lays the moved window out anew (a new scale): the move goes on from where the program
// put it, at the size it gave.
TEST(HeadlessDesktop, AMoveGoesOnFromWhereTheProgramPutTheWindow) {
    HeadlessFixture f;
    const WindowHandle w = f.window();
    f.desktop.show_window(w, true);
    ASSERT_TRUE(f.desktop.begin_move(w, 5, 5));
    ASSERT_TRUE(f.desktop.pointer_moved(25, 15));
    ASSERT_EQ(f.desktop.window_info(w)->rect, (Rect{20, 10, 30, 20}));
    // Moves the corner 7 to the left and makes the window 15 × 15 in the middle of the move.
    ASSERT_TRUE(f.desktop.move_window(w, {13, 10, 28, 25}));
    EXPECT_TRUE(f.desktop.pointer_moved(35, 45));
    // The pointer went from (25, 15) to (35, 45), so the corner goes from (13, 10) to (23, 40) and
    // the size stays 15 × 15. Keeping the offset of the first press would have put the left edge
    // at 30.
    EXPECT_EQ(f.desktop.window_info(w)->rect, (Rect{23, 40, 38, 55}));
    EXPECT_TRUE(f.desktop.pointer_released());
}

// Whatever takes the window or the button away ends the move: the window still hears of it
// unless it is gone.
TEST(HeadlessDesktop, MoveLoopEndsWhenTheWindowOrTheButtonGoes) {
    enum class End { hidden, destroyed, button_up };
    for (const End end : {End::hidden, End::destroyed, End::button_up}) {
        HeadlessFixture f;
        const WindowHandle w = f.window();
        f.desktop.show_window(w, true);
        ASSERT_TRUE(f.desktop.begin_move(w, 0, 0));
        // Delivers the messages of showing the window and starting the move, so that clearing the
        // list leaves just those of the ending.
        f.desktop.pump();
        f.delivered.clear();
        if (end == End::hidden) f.desktop.show_window(w, false);
        if (end == End::destroyed) f.desktop.destroy_window(w);
        if (end == End::button_up) {
            // The last argument says the button is no longer held. The motion still counts as the
            // move's own, hence true, but it ends the move.
            EXPECT_TRUE(f.desktop.pointer_moved(30, 30, false));
        }
        EXPECT_FALSE(f.desktop.moving(w));
        // The move is already over, so a release that comes late finds nothing to end.
        EXPECT_FALSE(f.desktop.pointer_released());
        f.desktop.pump();
        // A hidden window hears that it was hidden before it hears that the move ended; a
        // destroyed one gets wm::destroy and no end of the move.
        std::vector<Delivered> expected{{w, wm::exit_size_move, 0, 0}};
        if (end == End::hidden) expected.insert(expected.begin(), {w, wm::show_window, 0, 0});
        if (end == End::destroyed) expected = {{w, wm::destroy, 0, 0}};
        EXPECT_EQ(f.delivered, expected) << static_cast<int>(end);
        if (end == End::button_up) {
            EXPECT_EQ(f.desktop.window_info(w)->rect, (Rect{0, 0, 10, 10}))
                << "a motion without the button moves nothing";
        }
    }
}

TEST(HeadlessDesktop, StackBelowPutsTheWindowRightUnderItsSibling) {
    HeadlessFixture f;
    const WindowHandle a = f.window("a");
    const WindowHandle b = f.window("b");
    const WindowHandle c = f.window("c");
    // Lists the windows from the bottom of the stack to the top: a window put below its sibling
    // comes just before it.
    const auto order = [&] {
        std::vector<WindowHandle> ids;
        for (const WindowInfo& info : f.desktop.top_level_windows()) ids.push_back(info.id);
        return ids;
    };
    // Each new window goes on top of the earlier ones.
    ASSERT_EQ(order(), (std::vector<WindowHandle>{a, b, c}));
    EXPECT_TRUE(f.desktop.stack_below(c, b));
    EXPECT_EQ(order(), (std::vector<WindowHandle>{a, c, b}));
    // Here the window moves up: a leaves the bottom and lands between c and b, not merely
    // somewhere below b.
    EXPECT_TRUE(f.desktop.stack_below(a, b));
    EXPECT_EQ(order(), (std::vector<WindowHandle>{c, a, b}));
    EXPECT_FALSE(f.desktop.stack_below(a, a));
    EXPECT_FALSE(f.desktop.stack_below(a, 0x7777));
    // A window cannot go below itself or below an unknown handle, and both refusals leave the
    // order as it was.
    EXPECT_EQ(order(), (std::vector<WindowHandle>{c, a, b}));
}

}  // namespace
}  // namespace platform::desktop
