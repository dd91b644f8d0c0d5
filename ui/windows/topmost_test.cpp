/*
 * Drives the pinning on a desktop without a screen, under a clock that moves only when a test
 * moves it, so a step can be checked 10 ms before its time and exactly at it. The fixture's owner
 * asks fake presenters what is bound or visible; a test sets those flags, makes a request or posts
 * a message, advances the clock, then reads the windows' topmost flags and the log. Clock, log and
 * fakes last through a test while Recreate starts the pinning afresh, so table tests count times
 * and log lines from the start of each case.
 */
#include "ui/windows/topmost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "config/config.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/window_messages.h"
#include "session/global/global_state.h"
#include "session/view/window_requests.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/log_capture.h"
#include "ui/windows/candidate_host_window.h"
#include "ui/windows/caret_state_indicator.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/window_presenters.h"
#include "ui/windows/window_owner_test_fixture.h"

namespace windows {
namespace {

using platform::desktop::HeadlessDesktop;

// The flags are the answers the pinning gets and the counters show how often it asked for drawing.
// A request starts nothing until a test sets `bound`; pinning the menu at once depends on
// `menu_bound` alone.
struct FakePresenters final : PinnedPresenters {
    bool bound = false;
    bool menu_bound = true;
    bool menu_visible = false;
    int candidate_paints = 0, toolbar_paints = 0, menu_renders = 0;
    bool AllBound() const override { return bound; }
    void PaintCandidate() override { ++candidate_paints; }
    void PaintToolbar() override { ++toolbar_paints; }
    bool MenuBound() const override { return menu_bound; }
    bool MenuVisible() const override { return menu_bound && menu_visible; }
    void RenderMenu() override { ++menu_renders; }
};

class TopmostTest : public ::testing::Test {
protected:
    // Settings and global records are shared by the whole process, so they are reset before the
    // windows are made and again at the end; a handle or setting would otherwise reach the next
    // test.
    TopmostTest() : desktop_(std::make_shared<HeadlessDesktop>([this] { return now_.load(); })) {
        testsupport::fresh_settings();
        testsupport::fresh_global_records();
        platform::desktop::install_desktop(desktop_);
        Recreate();
    }
    ~TopmostTest() override {
        // The windows were made over the owner and the desktop, so they go first, then the owner,
        // and the desktop is taken away last.
        windows_.reset();
        owner_.reset();
        platform::desktop::install_desktop(nullptr);
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }
    // The time counts from the start of the test, not from now, and one already reached moves
    // nothing. The clock goes in steps of 10 ms with a pump after each, so 990 is the last stop
    // before a step due at 1000.
    void advance_to(std::uint64_t ms_after_start) {
        while (now_ < start_ + ms_after_start) {
            now_ += 10;
            desktop_->pump();
        }
    }
    bool pinned(platform::WindowHandle w) const { return desktop_->window_info(w)->topmost; }
    // New windows whose owner pins afresh over the fake presenters; nothing is drawn.
    void Recreate() {
        // The old windows go before their owner is replaced. The fakes are kept, so their flags
        // and counts carry over, while the new owner's pinning has nothing requested and nothing
        // pinned.
        windows_.reset();
        owner_ = std::make_unique<windows::TestWindowOwner>(nullptr, presenters_.get());
        windows_ = windows::CreateImeWindows(*desktop_, *owner_);
        if (windows_) handles_ = windows_->Handles();
    }
    Pinning& pinning() { return owner_->Presenters().pinning; }

    testsupport::LogCapture log_;
    // Declared before the desktop, whose clock function reads it.
    std::atomic<std::uint64_t> now_{5000};
    const std::uint64_t start_ = 5000;
    std::shared_ptr<HeadlessDesktop> desktop_;
    std::shared_ptr<FakePresenters> presenters_ = std::make_shared<FakePresenters>();
    std::unique_ptr<windows::TestWindowOwner> owner_;
    std::unique_ptr<windows::ImeWindows> windows_;
    // A copy taken by Recreate: after a window is destroyed and made again, this still holds the
    // old handle and `windows_->Handles()` the new one.
    windows::ImeWindowHandles handles_;
};

TEST_F(TopmostTest, StaggeredOncePerProcessFromTheFirstRequestWithAllPresentersBound) {
    ASSERT_NE(handles_.toolbar, 0U);
    EXPECT_FALSE(pinned(handles_.candidate)) << "not kept above before pinning";
    EXPECT_FALSE(pinning().RequestTopmostPinning("show-candidate")) << "presenters not bound";
    presenters_->bound = true;
    presenters_->menu_visible = true;
    EXPECT_FALSE(pinning().RequestTopmostPinning("show-candidate"));
    const auto lines = log_.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "topmost staggered from reason=show-candidate: candidate +1000ms, floating-toolbar +1200ms, "
                        "tray-menu +1400ms"),
              lines.end());

    struct Step {
        std::uint64_t at;
        bool candidate, toolbar, menu;
    };
    const Step steps[] = {{990, false, false, false},
                          {1000, true, false, false},
                          {1200, true, true, true},  // the visible menu goes with the toolbar
                          {1390, true, true, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        advance_to(s.at);
        EXPECT_EQ(pinned(handles_.candidate), s.candidate);
        EXPECT_EQ(pinned(handles_.toolbar), s.toolbar);
        EXPECT_EQ(pinned(handles_.menu), s.menu);
        // A request while the steps run must not start the timers over: if the one at 990 did, the
        // candidate window would wait until 1990 and the check at 1000 would fail.
        EXPECT_FALSE(pinning().RequestTopmostPinning("show-menu")) << "still in progress";
    }
    advance_to(1400);
    EXPECT_TRUE(pinning().IsTopmostPinned());
    EXPECT_TRUE(pinning().RequestTopmostPinning("show-caret-state"));
    EXPECT_EQ(presenters_->candidate_paints, 1);
    EXPECT_EQ(presenters_->toolbar_paints, 1);
    // Drawn once with the toolbar's step at 1200 and once in the menu's own step at 1400.
    EXPECT_EQ(presenters_->menu_renders, 2);
    advance_to(3000);
    EXPECT_EQ(presenters_->candidate_paints, 1) << "the timers ran once";
}

TEST_F(TopmostTest, WithoutAToolbarTheCandidateWindowOwnsTheTimers) {
    // Only the record of the toolbar is cleared. The window lives on, so its flag can still be
    // read at the end, where it shows that an unrecorded window is left alone.
    Global::attach_toolbar_window(0);
    presenters_->bound = true;
    pinning().RequestTopmostPinning("show-candidate");
    EXPECT_EQ(log_.count("topmost staggered from reason=show-candidate"), 1U) << "timers, not inline pinning";
    advance_to(990);
    EXPECT_FALSE(pinned(handles_.candidate));
    advance_to(1400);
    EXPECT_TRUE(pinning().IsTopmostPinned());
    EXPECT_TRUE(pinned(handles_.candidate));
    EXPECT_TRUE(pinned(handles_.menu));
    EXPECT_FALSE(pinned(handles_.toolbar));
}

TEST_F(TopmostTest, WithoutAnyWindowTheStepsRunInline) {
    Global::attach_toolbar_window(0);
    // With neither window recorded, none is left to own the timers; the menu window is still
    // recorded but does not serve for that. The steps run inside the request, which returns true
    // with the clock still at the start.
    Global::set_candidate_host_window(0);
    presenters_->bound = true;
    EXPECT_TRUE(pinning().RequestTopmostPinning("show-menu"));
    EXPECT_EQ(log_.count("topmost timers unavailable for reason=show-menu, pinning inline"), 1U);
    EXPECT_TRUE(pinned(handles_.menu));
}

// The menu is kept above at once when it shows, and when the toolbar shows under an open menu;
// the staggering of the three windows is not waited for.
TEST_F(TopmostTest, TheMenuIsPinnedAtOnceWhenItOrTheToolbarShows) {
    struct Case {
        const char* what;
        bool menu_window, menu_bound, menu_visible;
        bool pinned;
        int renders;
    };
    // A recorded window and a bound presenter together decide the pin; visibility decides only
    // whether the menu is drawn again.
    const Case cases[] = {
        {"a visible menu", true, true, true, true, 1},
        {"a menu about to show", true, true, false, true, 0},
        {"an unbound menu", true, false, false, false, 0},
        {"no menu window", false, true, true, false, 0},
    };
    const platform::WindowHandle menu = handles_.menu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop_->set_topmost(menu, false);
        Global::set_menu_window(c.menu_window ? menu : 0);
        presenters_->menu_bound = c.menu_bound;
        presenters_->menu_visible = c.menu_visible;
        presenters_->menu_renders = 0;
        pinning().PinMenuTopmost("show-menu");
        EXPECT_EQ(pinned(menu), c.pinned);
        EXPECT_EQ(presenters_->menu_renders, c.renders);
        EXPECT_FALSE(pinning().IsTopmostPinned()) << "the staggering is apart from it";
    }
    Global::set_menu_window(menu);

    // The toolbar shows on activation; the open menu goes above it at once.
    struct Show {
        bool menu_visible;
        bool menu_pinned;
    };
    for (const Show& show : {Show{false, false}, Show{true, true}}) {
        SCOPED_TRACE(show.menu_visible);
        // The first staggering starts once for each pinning, so the second show needs a new one to
        // log its own.
        Recreate();
        const platform::WindowHandle menu = handles_.menu;
        const std::size_t staggered = log_.count("topmost staggered from reason=show-floating-toolbar");
        desktop_->set_topmost(menu, false);
        presenters_->bound = true;
        presenters_->menu_bound = true;
        presenters_->menu_visible = show.menu_visible;
        ASSERT_TRUE(platform::post_window_message(handles_.candidate, platform::kClientActivatedMessage, 0, 0));
        desktop_->pump();
        EXPECT_EQ(log_.count("topmost staggered from reason=show-floating-toolbar"), staggered + 1);
        // A hidden menu is left to its own step here, though PinMenuTopmost by itself would pin
        // it, as the second case above shows.
        EXPECT_EQ(pinned(menu), show.menu_pinned);
        EXPECT_FALSE(pinned(handles_.toolbar)) << "the toolbar waits for its step";
    }
}

TEST_F(TopmostTest, StepsOutsideTheTablePinTheMenuAndStillCountDown) {
    presenters_->bound = true;
    pinning().RequestTopmostPinning("show-candidate");
    // The request leaves three steps outstanding, so running one out of turn returns 2. Step 7 is
    // neither the candidate's nor the toolbar's and is handled as the menu's.
    EXPECT_EQ(pinning().ApplyTopmostStep(7), 2);
    EXPECT_TRUE(pinned(handles_.menu));
    EXPECT_FALSE(pinned(handles_.candidate));
}

// A window that another program destroys is made again and pinned as the first was: on its own
// step's timer from the time it is made, or by its step's timer still to come; the steps whose
// timers went with a destroyed toolbar are staggered again on the new one. Each new window is
// pinned once. The pinning counts as done once every step of the first staggering has run, and
// stays done while a window made after that waits for its step.
TEST_F(TopmostTest, AWindowMadeAgainIsPinnedAsTheFirstWas) {
    struct Case {
        const char* what;
        platform::WindowHandle ImeWindowHandles::*window;
        int destroyed_at;       // ms after the first request; -1: before it
        const char* staggered;  // the staggering anew after "topmost staggered from reason="; "": none
        std::uint64_t pinned_at, done_at;
    };
    // A window lost after the pinning waits its own delay from then: 2000 + 1000 = 3000 for the
    // candidate. The toolbar owns the timers, so losing it at 1100 restarts the two steps that
    // have not run: the toolbar's at 1100 + 1200 = 2300 and the menu's at 1100 + 1400 = 2500,
    // which is then also when the pinning is done. A candidate window lost at 500 takes no timer
    // with it, and the new one is pinned at 1000 as planned.
    const Case cases[] = {
        {"candidate, pinned", &ImeWindowHandles::candidate, 2000, "remade-candidate: candidate +1000ms", 3000, 1400},
        {"toolbar, pinned", &ImeWindowHandles::toolbar, 2000, "remade-floating-toolbar: floating-toolbar +1200ms",
         3200, 1400},
        {"menu, pinned", &ImeWindowHandles::menu, 2000, "remade-tray-menu: tray-menu +1400ms", 3400, 1400},
        {"candidate, before its step", &ImeWindowHandles::candidate, 500, "", 1000, 1400},
        {"toolbar with the timers, after the candidate's step", &ImeWindowHandles::toolbar, 1100,
         "remade-floating-toolbar: floating-toolbar +1200ms, tray-menu +1400ms", 2300, 2500},
        {"candidate, before the pinning began", &ImeWindowHandles::candidate, -1, "", 1000, 1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recreate();
        presenters_->bound = true;
        const std::uint64_t base = now_ - start_;
        // The new window is made while the old one is being destroyed, so its handle can be read
        // at once, without a pump.
        const auto remade = [&] {
            const platform::WindowHandle gone = handles_.*c.window;
            desktop_->destroy_window(gone);
            const platform::WindowHandle made = windows_->Handles().*c.window;
            EXPECT_NE(made, gone);
            return made;
        };
        platform::WindowHandle made = c.destroyed_at < 0 ? remade() : 0;
        const std::size_t staggered = log_.count("topmost staggered from reason=remade-");
        EXPECT_FALSE(pinning().RequestTopmostPinning("show-candidate"));
        if (c.destroyed_at >= 0) {
            advance_to(base + static_cast<std::uint64_t>(c.destroyed_at));
            made = remade();
            // True for a window lost at 2000, when the three had been pinned, and false at 500 and
            // 1100. The request comes while a step still waits, and the times checked below show
            // that it moves no timer.
            EXPECT_EQ(pinning().RequestTopmostPinning("show-caret-state"),
                      static_cast<std::uint64_t>(c.destroyed_at) >= c.done_at);
        }
        if (*c.staggered != '\0') {
            // The count matches part of a line and the log spans the cases. The second row's text
            // also begins the line that the fifth row logs, so the second has to run before the
            // fifth to find just 1.
            EXPECT_EQ(log_.count(std::string("topmost staggered from reason=") + c.staggered), 1U);
        }
        EXPECT_EQ(log_.count("topmost staggered from reason=remade-"), staggered + (*c.staggered != '\0' ? 1 : 0));
        ASSERT_NE(made, 0U);
        // In rising order, as the clock cannot go back: just before the pin, at it, and at the end
        // of the first staggering if that is later. For the toolbar lost at 1100 these are 2290,
        // 2300 and 2500, so at 2300 the new window is pinned while the pinning as a whole is not
        // done.
        for (const std::uint64_t at : {c.pinned_at - 10, c.pinned_at, std::max(c.pinned_at, c.done_at)}) {
            SCOPED_TRACE(at);
            advance_to(base + at);
            EXPECT_EQ(pinned(made), at >= c.pinned_at);
            EXPECT_EQ(pinning().IsTopmostPinned(), at >= c.done_at);
        }
        EXPECT_TRUE(pinning().RequestTopmostPinning("show-caret-state"));
        advance_to(base + 6000);
        EXPECT_EQ(log_.count("topmost staggered from reason=remade-"), staggered + (*c.staggered != '\0' ? 1 : 0))
            << "once for each window made again";
    }
}

// Another program destroys the menu or the toolbar window after the three were pinned: until the
// new window's own step pins it, an indicator that shows is kept above other programs' windows as
// before, right below the candidate window, and the windows already pinned stay so.
TEST_F(TopmostTest, TheIndicatorStaysAboveWhileAWindowMadeAgainWaitsForItsStep) {
    desktop_->set_monitors({platform::desktop::Monitor{
        .bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true}});
    config::update_settings([](config::Settings& s) { s.general.caret_state_indicator = true; });
    struct Case {
        const char* what;
        platform::WindowHandle ImeWindowHandles::*window;
        std::uint64_t step_ms;  // from the time it is made
    };
    const Case cases[] = {{"menu", &ImeWindowHandles::menu, 1400}, {"toolbar", &ImeWindowHandles::toolbar, 1200}};
    // The place in the desktop's list, which runs from the bottom up: the indicator is right below
    // the candidate window when it stands one place before it.
    const auto level = [&](platform::WindowHandle window) {
        const auto all = desktop_->top_level_windows();
        return std::find_if(all.begin(), all.end(), [&](const auto& w) { return w.id == window; }) - all.begin();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recreate();
        DesktopCandidateWindow host(*desktop_, handles_.caret_state);
        caret_state::CaretIndicator indicator(host);
        owner_->caret_indicator = &indicator;
        presenters_->bound = true;
        // The toolbar shows on activation, and the pinning begins.
        ASSERT_TRUE(platform::post_window_message(handles_.candidate, platform::kClientActivatedMessage, 0, 0));
        desktop_->pump();
        advance_to(now_ - start_ + 1400);
        ASSERT_TRUE(pinning().IsTopmostPinned());

        desktop_->destroy_window(handles_.*c.window);
        const platform::WindowHandle made = windows_->Handles().*c.window;
        const std::uint64_t base = now_ - start_;
        // The message carries only a pointer, which is read when the queue is pumped, so the
        // record is made on the heap and the test does not delete it.
        auto* record = new Global::CaretIndicatorMessage{.text = u"中", .mark = 0, .x = 300, .y = 400, .uiless = false};
        ASSERT_TRUE(platform::post_window_message(handles_.caret_state, platform::kShowCaretIndicatorMessage, 0,
                                                  reinterpret_cast<std::intptr_t>(record)));
        desktop_->pump();
        ASSERT_TRUE(windows_->IsCaretIndicatorShown());
        EXPECT_TRUE(pinned(handles_.caret_state));
        EXPECT_EQ(level(handles_.caret_state) + 1, level(handles_.candidate)) << "right below the candidate window";
        for (const platform::WindowHandle w : {handles_.candidate, handles_.toolbar, handles_.menu}) {
            if (w != handles_.*c.window) {
                EXPECT_TRUE(pinned(w)) << "the others stay pinned";
            }
        }
        EXPECT_FALSE(pinned(made)) << "waits for its step";
        advance_to(base + c.step_ms);
        EXPECT_TRUE(pinned(made));
        // The indicator ends with this turn of the loop, but the owner lives until the next
        // Recreate and must not keep the pointer.
        owner_->caret_indicator = nullptr;
    }
}

// The pinning waits for the three presenters to be bound to their windows, not for the toolbar to
// be able to draw: a toolbar whose renderer could not bind holds nothing up.
TEST(WindowPresentersPinning, WaitsForEachPresenterToBeBound) {
    testsupport::fresh_settings();
    platform::desktop::install_desktop(std::make_shared<HeadlessDesktop>());
    windows::WindowPresenters presenters{std::filesystem::path{}};
    windows::OffscreenCandidateWindow candidate, menu, toolbar;
    toolbar.Offscreen().SetClientSize({0x80000000u, 64});  // too wide for any surface
    ASSERT_TRUE(presenters.candidate.Bind(&candidate));
    ASSERT_TRUE(presenters.menu.Bind(&menu));
    EXPECT_FALSE(presenters.AllBound()) << "no toolbar yet";
    // Bind reports failure and the toolbar cannot paint, yet it keeps its window, and that is what
    // AllBound asks about.
    EXPECT_FALSE(presenters.toolbar.Bind(&toolbar));
    EXPECT_FALSE(presenters.toolbar.IsReady());
    EXPECT_TRUE(presenters.AllBound());
    presenters.toolbar.Bind(nullptr);
    EXPECT_FALSE(presenters.AllBound());
    // The windows are declared after the presenters and so are destroyed before them; unbinding
    // first keeps the presenters from holding a window that is gone.
    presenters.menu.Bind(nullptr);
    presenters.candidate.Bind(nullptr);
    platform::desktop::install_desktop(nullptr);
    testsupport::fresh_settings();
}

}  // namespace
}  // namespace windows
