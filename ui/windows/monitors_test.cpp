/*
 * Checks how windows are measured, judged full-screen and kept on the monitors, against a headless
 * desktop and pixel values worked out by hand. The fixture installs that desktop for the whole
 * process and keeps a pointer to it, so a test changes monitors, program windows, scale or
 * foreground through the pointer while the functions under test read the same object as the
 * installed desktop. Tables hold either independent rows or, where they are named steps, a
 * sequence in which earlier state matters. The full-screen cache runs on a counter the test moves
 * by hand.
 */
#include "ui/windows/monitors.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/settings.h"
#include "platform/desktop/headless_desktop.h"
#include "tests/support/fresh_settings.h"

namespace monitors {
namespace {

using platform::desktop::HeadlessDesktop;
using platform::desktop::WindowInfo;

// A headless desktop installed for one test: one 1920 × 1080 monitor unless the test says more.
class MonitorsTest : public ::testing::Test {
protected:
    // Settings and the installed desktop outlive a single test, so both are set afresh here and
    // again in the destructor; otherwise a layout chosen by one test would reach the next.
    MonitorsTest() : desktop_(std::make_shared<HeadlessDesktop>()) {
        testsupport::fresh_settings();
        platform::desktop::install_desktop(desktop_);
    }
    ~MonitorsTest() override {
        platform::desktop::install_desktop(nullptr);
        testsupport::fresh_settings();
    }
    // Replaces the whole monitor list with one primary monitor of fixed bounds, so the taskbar's
    // share is whatever `work` leaves out: {0, 0, 1920, 1040} leaves 40 px at the bottom.
    void work_area(Rect work) {
        desktop_->set_monitors({Monitor{.bounds = {0, 0, 1920, 1080}, .work_area = work, .primary = true}});
    }

    std::shared_ptr<HeadlessDesktop> desktop_;
};

TEST_F(MonitorsTest, FullScreenIsABorderlessWindowCoveringItsMonitor) {
    desktop_->set_monitors({Monitor{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true},
                            Monitor{.bounds = {1920, 0, 3200, 1024}, .work_area = {1920, 0, 3200, 1024}}});
    struct Case {
        const char* what;
        WindowInfo window;
        bool full_screen;
    };
    // The baseline that passes. Each later row changes one property of a copy, so a failing row
    // points at the property that was misjudged.
    const WindowInfo covering{.class_name = "game", .rect = {0, 0, 1920, 1080}, .mapped = true};
    const auto with = [&](auto change) {
        WindowInfo w = covering;
        change(w);
        return w;
    };
    const Case cases[] = {
        {"covers its monitor", covering, true},
        {"covers the second monitor", with([](WindowInfo& w) { w.rect = {1920, 0, 3200, 1024}; }), true},
        {"larger than its monitor", with([](WindowInfo& w) { w.rect = {-8, -8, 1928, 1088}; }), true},
        {"1 px narrower", with([](WindowInfo& w) { w.rect.right = 1919; }), false},
        {"1 px shorter", with([](WindowInfo& w) { w.rect.bottom = 1079; }), false},
        {"captioned", with([](WindowInfo& w) { w.captioned = true; }), false},
        {"minimised", with([](WindowInfo& w) { w.minimized = true; }), false},
        {"unmapped", with([](WindowInfo& w) { w.mapped = false; }), false},
        {"the desktop", with([](WindowInfo& w) { w.shell = true; }), false},
        {"a shell class", with([](WindowInfo& w) { w.class_name = "Progman"; }), false},
    };
    for (const Case& c : cases) {
        // Each row's window is taken away again before the next is put up, so a row is judged with
        // no other program window on the desktop.
        const WindowHandle w = desktop_->put_program_window(c.window);
        EXPECT_EQ(IsFullScreenWindow(w), c.full_screen) << c.what;
        desktop_->remove_program_window(w);
    }
    EXPECT_FALSE(IsFullScreenWindow(0));
}

TEST_F(MonitorsTest, ForegroundOwnerByItsProcessId) {
    EXPECT_FALSE(ForegroundBelongsToProcess(42)) << "no foreground window";
    const WindowHandle editor = desktop_->put_program_window({.pid = 42, .rect = {0, 0, 800, 600}, .mapped = true});
    // No pid is given here, which sets up the check below that asking for process 0 does not match
    // a window without a stated owner.
    const WindowHandle silent = desktop_->put_program_window({.rect = {0, 0, 800, 600}, .mapped = true});
    desktop_->set_foreground(editor);
    EXPECT_TRUE(ForegroundBelongsToProcess(42));
    EXPECT_FALSE(ForegroundBelongsToProcess(43));
    desktop_->set_foreground(silent);
    EXPECT_FALSE(ForegroundBelongsToProcess(0)) << "a window that names no process belongs to none";
    EXPECT_FALSE(ForegroundBelongsToProcess(42));
}

// Each edge may be off by 2 px inward or outward: a left edge at 2 passes and at 3 fails, and a
// bottom at 1077 is 3 px short of 1080. IsFullScreenWindow is stricter, as a window 1 px short
// already fails there.
TEST_F(MonitorsTest, CoversOwnMonitorAllowsTwoPixels) {
    struct Case {
        Rect rect;
        bool covers;
    };
    const Case cases[] = {{{0, 0, 1920, 1080}, true}, {{2, 2, 1918, 1078}, true}, {{3, 0, 1920, 1080}, false},
                          {{-2, -2, 1922, 1082}, true}, {{0, 0, 1920, 1077}, false}};
    for (const Case& c : cases) {
        const WindowHandle w = desktop_->put_program_window({.rect = c.rect, .mapped = true});
        EXPECT_EQ(CoversOwnMonitor(w), c.covers) << c.rect.left << "," << c.rect.bottom;
        desktop_->remove_program_window(w);
    }
}

// The cache takes a plain function pointer, which cannot carry captured state, so the fake clock
// has to live outside the test.
std::uint64_t g_now = 0;
std::uint64_t fake_now() { return g_now; }

TEST_F(MonitorsTest, ExclusiveFullScreenIsAskedAtMostEvery300MsAndOutlivesBriefBusyReports) {
    const WindowHandle game = desktop_->put_program_window(
        {.rect = {0, 0, 1920, 1080}, .mapped = true, .full_screen = true, .bypass_compositor = true});
    desktop_->set_foreground(game);
    ExclusiveFullScreenCache cache(&fake_now);
    // The clock starts well above 0 because the cache keeps 0 as its mark for "not asked yet".
    g_now = 10000;
    EXPECT_TRUE(cache.query());
    g_now += 299;
    EXPECT_TRUE(cache.query());
    EXPECT_EQ(desktop_->notification_queries(), 1) << "two calls within 300 ms query once";

    // The game reports busy (full-screen without bypassing the compositor) for a while.
    desktop_->put_program_window({.id = game, .rect = {0, 0, 1920, 1080}, .mapped = true, .full_screen = true});
    struct Step {
        std::uint64_t at;  // after the last full-screen report
        bool exclusive;
    };
    // Offsets count from the query at 10000, since the call at 10299 was answered from the cache.
    // At 10300 and 14700 the desktop is asked again and reports busy, yet the game still counts as
    // exclusive; at 15000 that grace has run out.
    const Step steps[] = {{300, true}, {4700, true}, {5000, false}};
    for (const Step& step : steps) {
        g_now = 10000 + step.at;
        EXPECT_EQ(cache.query(), step.exclusive) << step.at;
    }
    // Busy from another foreground window is not the game's grace.
    ExclusiveFullScreenCache other(&fake_now);
    // A fresh cache at a later time, so nothing remembered from the first sequence can affect the
    // answer.
    g_now = 50000;
    desktop_->put_program_window({.id = game, .rect = {0, 0, 1920, 1080}, .mapped = true, .full_screen = true,
                                  .bypass_compositor = true});
    EXPECT_TRUE(other.query());
    const WindowHandle video = desktop_->put_program_window({.rect = {0, 0, 1920, 1080}, .mapped = true, .full_screen = true});
    desktop_->set_foreground(video);
    // 400 ms is past the 300 ms limit, so the desktop is really asked, but well inside the grace
    // the game would still enjoy. The false answer therefore comes from the change of window and
    // not from the time.
    g_now += 400;
    EXPECT_FALSE(other.query());
}

TEST_F(MonitorsTest, CandidatePositionBelowTheCaretOrFlippedAbove) {
    work_area({0, 0, 1920, 1040});
    // In this layout the height of earlier pages plays no part in the flip, so each row depends on
    // its own size alone.
    config::update_settings([](config::Settings& s) { s.appearance.candidate_window_layout = "horizontal"; });
    struct Case {
        const char* what;
        Point anchor;
        SizeDips size;
        float scale;
        Point expected;
    };
    // Scale 1.5: 5 px below the caret, a margin of 3 px, 36 px above the caret when flipped.
    const Case cases[] = {
        {"room below", {500, 500}, {200, 100}, 1.5F, {500, 505}},
        {"caret 10 px above the bottom", {500, 1030}, {200, 100}, 1.5F, {500, 1030 - 36 - 150}},
        {"past the right edge", {1900, 500}, {200, 100}, 1.0F, {1920 - 200 - 2, 503}},
        {"wider than the work area", {500, 500}, {3000, 100}, 1.0F, {2, 503}},
        {"minimum width", {1900, 500}, {10, 100}, 1.0F, {1920 - 300 - 2, 503}},
        {"above the top", {500, -50}, {200, 100}, 1.0F, {500, 2}},
        {"flipped past the top", {500, 1030}, {200, 1030}, 1.0F, {500, 2}},
    };
    // Traced at scale 1.5: with the caret at 1030 a 150 px window would end at 1030 + 5 + 150 =
    // 1185, past 1040, so it flips to 844. At scale 1 the margin is 2 px: the right-edge row lands
    // at 1718, and the flipped row, which would start at 1030 - 24 - 1030 = -24, is held at 2.
    for (const Case& c : cases) {
        Point p;
        double tallest = kDefaultCandidateHeight;
        // The comparison yields 0 or 1, so the 300 DIP minimum applies just to the row whose width
        // is 10 and is 0 for the others.
        ClampCandidatePosition(c.anchor, c.size, p, c.scale, 300.0 * (c.size.width == 10), tallest);
        EXPECT_EQ(p, c.expected) << c.what;
    }
}

TEST_F(MonitorsTest, VerticalLayoutFlipsForTheTallestPageSinceTheLastHide) {
    work_area({0, 0, 1920, 1040});
    config::update_settings([](config::Settings& s) { s.appearance.candidate_window_layout = "vertical"; });
    Point p;
    double tallest = kDefaultCandidateHeight;
    // 700 + 3 + 300 = 1003 fits above the work area's bottom at 1040, so the window stays below
    // the caret, and the tallest height grows from 232 to 300.
    ClampCandidatePosition({500, 700}, {200, 300}, p, 1.0F, 0, tallest);
    EXPECT_EQ(p.y, 703);
    EXPECT_EQ(tallest, 300);
    // This page alone would fit, ending at 843, but the remembered 300 would end at 1043. The flip
    // is decided by the tallest page while the position uses the page's own height, giving 616.
    ClampCandidatePosition({500, 740}, {200, 100}, p, 1.0F, 0, tallest);
    EXPECT_EQ(p.y, 740 - 24 - 100) << "the 300 DIP page would not fit below";
    tallest = kDefaultCandidateHeight;  // a hide
    // With the height back at 232 the check gives 740 + 3 + 232 = 975, which fits, so the same
    // page now goes below.
    ClampCandidatePosition({500, 740}, {200, 100}, p, 1.0F, 0, tallest);
    EXPECT_EQ(p.y, 743);
}

TEST_F(MonitorsTest, KeepRectOnMonitorsMovesOnlyWhatIsVisible) {
    desktop_->set_monitors({Monitor{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true},
                            Monitor{.bounds = {1920, 0, 3200, 1024}, .work_area = {1920, 0, 3200, 1024}}});
    struct Case {
        const char* what;
        Rect rect;
        int mode;
        Insets insets;
        bool moved;
        Rect after;
    };
    // The insets take the shadow out of the check. The window at left -50 has its card at -42, so
    // it moves 42 px right and ends at -8, with the card at 0 and the shadow still off screen.
    const Insets shadow{8, 8, 8, 8};
    const Case cases[] = {
        {"inside", {100, 100, 300, 200}, 0, {}, false, {100, 100, 300, 200}},
        {"across both monitors", {1800, 100, 2000, 200}, 0, {}, false, {1800, 100, 2000, 200}},
        {"only the shadow off screen", {-8, -8, 192, 92}, 0, shadow, false, {-8, -8, 192, 92}},
        {"visible part off the left", {-50, 100, 150, 200}, 0, shadow, true, {-8, 100, 192, 200}},
        {"under the taskbar, work areas", {100, 1000, 300, 1060}, kWorkAreaMode, {}, true, {100, 980, 300, 1040}},
        {"under the taskbar, monitors", {100, 1000, 300, 1060}, 0, {}, false, {100, 1000, 300, 1060}},
        {"below the shorter monitor", {2000, 1000, 2100, 1050}, 0, {}, true, {2000, 974, 2100, 1024}},
        {"wider than the monitor", {1900, 0, 3500, 100}, 0, {}, true, {1920, 0, 3520, 100}},
    };
    // A window too wide for its monitor is aligned to the left edge and keeps its size: the 1600
    // px row starts at 1920 and runs to 3520, on the monitor it overlaps most.
    for (const Case& c : cases) {
        Rect r = c.rect;
        EXPECT_EQ(KeepRectOnMonitors(r, c.mode, nullptr, c.insets), c.moved) << c.what;
        EXPECT_EQ(r, c.after) << c.what;
    }
    // This test knows no insets and takes the monitors together: a rectangle across the seam is on
    // them, while the one whose shadow alone hangs off, which KeepRectOnMonitors left in place, is
    // not.
    EXPECT_TRUE(IsRectOnMonitors({1800, 100, 2000, 200}, 0));
    EXPECT_FALSE(IsRectOnMonitors({-8, -8, 192, 92}, 0));
    EXPECT_FALSE(IsRectOnMonitors({100, 1000, 300, 1060}, kWorkAreaMode));
}

TEST_F(MonitorsTest, ClipWindowToMonitorsCutsWhatHangsOff) {
    desktop_->set_monitors({Monitor{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true},
                            Monitor{.bounds = {1920, 0, 3200, 1024}, .work_area = {1920, 0, 3200, 1024}}});
    const WindowHandle w = desktop_->create_window({.rect = {0, 0, 10, 10}},
                                                   [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
                                                       return std::intptr_t{0};
                                                   });
    struct Step {
        const char* what;
        Rect rect;
        std::optional<std::vector<Rect>> region;
    };
    // Regions are in window coordinates, one rectangle for each monitor touched. In the second
    // step the window starts at 1800, so the seam at 1920 falls at x = 120, and the right part is
    // cut at 1024 - 1000 = 24 px. The order matters: the third step clears the region, which is
    // why the fourth finds none.
    const Step steps[] = {
        {"below the work area", {100, 1000, 300, 1060}, std::vector<Rect>{{0, 0, 200, 40}}},
        {"across both monitors, past the shorter", {1800, 1000, 2000, 1030},
         std::vector<Rect>{{0, 0, 120, 30}, {120, 0, 200, 24}}},
        {"wholly on them again", {100, 100, 300, 200}, std::nullopt},
        {"wholly off them", {5000, 5000, 5100, 5100}, std::nullopt},
    };
    for (const Step& step : steps) {
        desktop_->move_window(w, step.rect);
        ClipWindowToMonitors(w, kWorkAreaMode);
        EXPECT_EQ(desktop_->window_region(w), step.region) << step.what;
    }
    // Gives the window a region again before it moves off, since the table's last step began
    // without one and could not show that an existing region is kept.
    desktop_->move_window(w, {100, 1000, 300, 1060});
    ClipWindowToMonitors(w, kWorkAreaMode);
    desktop_->move_window(w, {5000, 5000, 5100, 5100});
    ClipWindowToMonitors(w, kWorkAreaMode);
    EXPECT_TRUE(desktop_->window_region(w)) << "a window off every monitor keeps the region it had";
}

TEST_F(MonitorsTest, MetricsAndFallbacks) {
    work_area({0, 0, 0, 0});
    desktop_->set_scale(2.0F);
    // A width of 0 is raised to 1 px, then divided by the scale of 2 and halved, which gives 0.25
    // DIPs and keeps later divisions or limits from meeting a zero.
    MonitorMetrics m = MonitorMetricsAtPoint({10, 10});
    EXPECT_FLOAT_EQ(m.scale, 2.0F);
    EXPECT_DOUBLE_EQ(m.half_width, 0.25) << "a 0-width work area counts as 1 px";
    EXPECT_DOUBLE_EQ(ClampToHalfWorkWidth(100, m), 0.25);
    work_area({0, 0, 1920, 1040});
    m = MonitorMetricsAtPoint({10, 10});
    // 1040 px at scale 2 is 520 DIPs, half of which is 260; a length of 100 lies below that and
    // passes unchanged.
    EXPECT_DOUBLE_EQ(m.half_height, 260);
    EXPECT_DOUBLE_EQ(ClampToHalfWorkHeight(100, m), 100);
    EXPECT_EQ(TaskbarThickness(), 0);
    desktop_->set_taskbar({platform::desktop::Edge::bottom, 40});
    EXPECT_EQ(TaskbarThickness(), 40);

    // From here on no desktop is installed, so the calls must give their fallback values instead
    // of the monitor, scale and taskbar set above.
    platform::desktop::install_desktop(nullptr);
    EXPECT_EQ(PrimaryMonitorRect(), Rect{});
    EXPECT_EQ(WorkAreaAtPoint({0, 0}), Rect{});
    EXPECT_FLOAT_EQ(ForegroundDpiScale(), 1.0F);
    EXPECT_FALSE(ExclusiveFullScreenWatch().IsExclusiveFullScreen());
    EXPECT_EQ(TaskbarThickness(), 0);
}

}  // namespace
}  // namespace monitors
