/*
 * Tests the candidate window's host by posting window messages to a headless desktop and checking
 * what reaches the drawing, the log and the global records. Posting only queues a message; `pump`
 * delivers it to the host, and the first fixture's clock moves by hand, so the dedup, grace and
 * settle times are exact. Published pages and carets are what the host reads when a message
 * arrives, so a test publishes before it posts or pumps. Settings, global records and input state
 * are process-wide, so both fixtures reset them on the way in and out. The second fixture binds
 * the real presenter and lets a worker thread publish while this thread pumps.
 */
#include "ui/windows/candidate_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/server_running.h"
#include "config/config.h"
#include "config/settings.h"
#include "ipc/lifecycle/global_sources.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/lifecycle/lifecycle_worker.h"
#include "ipc/protocol/pipe_messages.h"
#include "ipc/protocol/pipe_names.h"
#include "ipc/protocol/shared_input.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/shared_section.h"
#include "platform/utf16.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/view/window_requests.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/lifecycle_queue_drain.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "ui/toolkit/controls/candidate_list.h"
#include "ui/toolkit/visuals/text_block.h"
#include "ui/windows/candidate_view.h"
#include "ui/windows/candidate_window_presenter.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/topmost.h"
#include "ui/windows/window_owner_test_fixture.h"

namespace windows {
namespace {

using platform::desktop::HeadlessDesktop;
using platform::desktop::Monitor;

// Stands in for the candidate window's drawing: records where it showed, and shows and hides the
// desktop window as the presenter does.
struct RecordingDrawing final : CandidateDrawing {
    // Borrowed from the fixture, which sets it before the windows are created; `Show` and `Hide`
    // dereference it unchecked.
    platform::desktop::Desktop* desktop = nullptr;
    std::vector<monitors::Point> shows;
    int hides = 0;
    bool IsBound() const override { return true; }
    // Places the window 20 px below the anchor at 200 by 100 px, so an anchor of (100,100) gives
    // the rectangle (100,120)-(300,220). The shown flag, the rectangle and the uncloaking matter
    // as much as the record: the on-screen check behind the same-line rule depends on them.
    void Show(monitors::Point anchor, const Global::PageSnapshotPtr&) override {
        shows.push_back(anchor);
        Global::set_candidate_window_visible(true);
        const platform::WindowHandle w = Global::candidate_host_window();
        desktop->move_window(w, {anchor.x, anchor.y + 20, anchor.x + 200, anchor.y + 120});
        desktop->set_cloaked(w, false);
    }
    // Cloaks without clearing the logically-shown flag, so a test that finds the flag false after
    // a hide has checked the work of the host's side, not of this drawing.
    void Hide() override {
        ++hides;
        desktop->set_cloaked(Global::candidate_host_window(), true);
    }
};

// Members are declared in the order they depend on each other: clock, desktop, drawing, pinning,
// owner, windows. Later ones hold pointers or references to earlier ones, and destruction runs the
// other way round.
class CandidateHostTest : public ::testing::Test {
protected:
    CandidateHostTest()
        : desktop_(std::make_shared<HeadlessDesktop>([this] { return now_.load(); })),
          drawing_(std::make_shared<RecordingDrawing>()) {
        // The global records are reset before the windows exist, because creating the windows
        // stores the candidate window's handle there; resetting afterwards would lose what
        // `window_` is read from.
        testsupport::fresh_settings();
        testsupport::fresh_global_records();
        input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
        platform::desktop::install_desktop(desktop_);
        // Two monitors side by side, meeting at x = 1920, so a caret at x = 1925 is on the second
        // one. The same-line test relies on that edge.
        desktop_->set_monitors({Monitor{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true},
                                Monitor{.bounds = {1920, 0, 3840, 1080}, .work_area = {1920, 0, 3840, 1080}}});
        drawing_->desktop = desktop_.get();
        owner_.UseCandidateHost();
        windows_ = windows::CreateImeWindows(*desktop_, owner_);
        EXPECT_TRUE(windows_);
        // Valid only once the windows have been created. Page 1 and the caret at (100,100) follow,
        // so a test can post a show straight away and expect that anchor.
        window_ = Global::candidate_host_window();
        publish_page(1);
        set_caret(100, 100);
    }
    ~CandidateHostTest() override {
        // The windows go first, while their desktop is still installed; the global state is reset
        // last, so nothing the windows do as they close is left for the next test.
        windows_.reset();
        platform::desktop::install_desktop(nullptr);
        input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }

    // Makes a new one-item page per call, so a snapshot that a show already holds is not changed
    // under it. The caller picks the generation.
    static void publish_page(std::uint64_t generation, const std::string& text = "你好") {
        auto page = std::make_shared<Global::CandidatePageSnapshot>();
        Global::CandidatePageItem item;
        item.text = text;
        page->items.push_back(std::move(item));
        page->generation = generation;
        Global::store_page_snapshot(std::move(page));
    }
    static void set_caret(std::int32_t x, std::int32_t y) { Global::publish_caret({x, y}); }
    // Queues without delivering. The assertion returns from this helper alone, so the calling test
    // goes on after a failed post.
    void post(std::uint32_t message, std::uintptr_t wparam = 0) {
        ASSERT_TRUE(desktop_->post(window_, message, wparam, 0));
    }
    void show() { post(Global::show_main_window_message()); }
    // The message carries no coordinates, so the caret has to be published before it is served.
    // The pump delivers the move but leaves the clock still, so the settle time has yet to run.
    void move_to(std::int32_t x, std::int32_t y) {
        set_caret(x, y);
        post(Global::move_candidate_window_message());
        desktop_->pump();
    }
    // Moves the clock in steps of 10 ms, pumping the timers due on the way.
    void advance(std::uint64_t ms) {
        // Rounds up to whole steps: 40 takes four, 25 would take three and move the clock by 30.
        // Small steps let a timer fire near its due time instead of after one large jump, which is
        // what the checks just before and after 50 ms need.
        for (std::uint64_t done = 0; done < ms; done += 10) {
            now_ += 10;
            desktop_->pump();
        }
    }
    // Matches part of a line anywhere in the capture, which covers the whole test. In a table
    // test, a line logged by an earlier round still counts.
    bool logged(const std::string& text) const {
        const auto lines = log_.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    bool cloaked() const { return desktop_->window_info(window_)->cloaked; }

    testsupport::LogCapture log_;
    // Declared before the desktop, whose clock function reads it. The host's last show tick starts
    // at 0, so a first show at 10000 is far outside the 250 ms repeat window.
    std::atomic<std::uint64_t> now_{10000};
    std::shared_ptr<HeadlessDesktop> desktop_;
    std::shared_ptr<RecordingDrawing> drawing_;
    // The pinning sees the presenters bound once a test says so.
    struct SwitchedPresenters final : windows::PinnedPresenters {
        // Off by default, so the pinning finds nothing bound in the tests that are not about it.
        // The same switch answers for the menu.
        bool all_bound = false;
        bool AllBound() const override { return all_bound; }
        void PaintCandidate() override {}
        void PaintToolbar() override {}
        bool MenuBound() const override { return all_bound; }
        bool MenuVisible() const override { return false; }
        void RenderMenu() override {}
    } pinned_;
    // Takes raw pointers to the drawing and the pinning, so it must stay declared after both.
    windows::TestWindowOwner owner_{drawing_.get(), &pinned_};
    std::unique_ptr<windows::ImeWindows> windows_;
    platform::WindowHandle window_ = 0;
};

// A show copies the client's long text from the shared section into the server's input state.
TEST_F(CandidateHostTest, AShowReadsTheSectionsLongText) {
    testsupport::TempDir runtime;
    // Points the runtime directory at a temporary one before the section is created, so the test
    // does not meet a section belonging to a running server.
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    shared_memory::create_and_events();
    std::string error;
    const auto client = platform::SharedSection::open(ipc::kSharedSectionName, ipc::kSharedSectionSize, error);
    ASSERT_NE(client, nullptr) << error;
    auto& section = *static_cast<ipc::SharedInputState*>(client->data());
    const std::u16string text = u"客户端的长文本";
    std::copy(text.begin(), text.end(), section.candidate_text);
    // The copy above takes the characters without their terminator, so it is written by hand to
    // mark where the text ends.
    section.candidate_text[text.size()] = u'\0';
    show();
    desktop_->pump();
    // Read before the section is closed, and compared after, so a failed comparison cannot leave
    // the section open.
    const std::u16string read = input_state::snapshot().candidate_text;
    shared_memory::close();
    EXPECT_EQ(read, text);
    ASSERT_EQ(drawing_->shows.size(), 1u);
}

// Both shows are queued before the single pump, so the first finds a newer one behind it and gives
// way. One draw is enough because a show reads the newest published page and caret, not data from
// its own message.
TEST_F(CandidateHostTest, TwoQueuedShowsDrawOnceWithTheSecond) {
    show();
    show();
    desktop_->pump();
    EXPECT_TRUE(logged("candidate-frame path=superseded"));
    ASSERT_EQ(drawing_->shows.size(), 1U);
    EXPECT_EQ(drawing_->shows[0], (monitors::Point{100, 100}));
    EXPECT_TRUE(Global::candidate_window_visible());
}

TEST_F(CandidateHostTest, RepeatedShowWithinTheDedupWindowOnlyReportsThePage) {
    show();
    desktop_->pump();
    ASSERT_EQ(drawing_->shows.size(), 1U);

    // 100 ms after the draw, with the same page and caret, the show is a repeat. The painted
    // generation is set back to 0 first, so the 1 found below can come only from the dedup path.
    now_ += 100;
    Global::note_painted_generation(0);
    show();
    desktop_->pump();
    EXPECT_EQ(drawing_->shows.size(), 1U) << "same key within 250 ms";
    EXPECT_TRUE(logged("candidate-frame path=dedup page_gen=1"));
    {
        Global::RenderSync& sync = Global::render_sync();
        // The painted generation is read under its mutex, and the block releases the lock before
        // this thread pumps again.
        std::lock_guard lock(sync.mutex);
        EXPECT_EQ(sync.painted_generation, 1U) << "a waiting selection is released";
    }

    // This is 400 ms after the draw and 300 ms after the repeat, so the window has passed
    // whichever of the two it is counted from.
    now_ += 300;
    show();
    desktop_->pump();
    EXPECT_EQ(drawing_->shows.size(), 2U) << "drawn again after 250 ms";

    // Only 10 ms later, well inside the window, so this draw is due to the changed page and not to
    // elapsed time.
    now_ += 10;
    publish_page(2, "拟好");
    show();
    desktop_->pump();
    EXPECT_EQ(drawing_->shows.size(), 3U) << "another page is never a duplicate";
}

// A hide posted with wparam 1 waits out the grace, and one with 0 acts at once. Each round ends
// with an immediate hide; the second round's first show repeats the last page and caret within 250
// ms, so it draws only because that hide ended the repeat.
TEST_F(CandidateHostTest, HideGraceAndImmediateHide) {
    struct Case {
        const char* what;
        bool show_within_grace;
        bool hidden;
    };
    const Case cases[] = {
        {"a show within 50 ms cancels the deferred hide", true, false},
        {"the deferred hide runs 50 ms later", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show();
        desktop_->pump();
        // The drawing counts hides across rounds, so each round compares against its own starting
        // count.
        const int hides = drawing_->hides;
        post(Global::hide_main_window_message(), 1);
        desktop_->pump();
        EXPECT_TRUE(Global::candidate_window_visible()) << "still shown during the grace";
        if (c.show_within_grace) {
            // The show arrives 30 ms into the 50 ms grace. It carries a new page so that it cannot
            // pass as a repeat, and the 100 ms that follow run well past the moment the hide was
            // due.
            advance(30);
            publish_page(Global::latest_page_generation() + 1, "new");
            show();
        }
        advance(100);
        EXPECT_EQ(drawing_->hides - hides, c.hidden ? 1 : 0);
        EXPECT_EQ(Global::candidate_window_visible(), !c.hidden);
        if (c.show_within_grace) {
            EXPECT_TRUE(logged("hide cancelled by show within grace"));
        }
        post(Global::hide_main_window_message(), 0);
        desktop_->pump();
        EXPECT_FALSE(Global::candidate_window_visible());
        EXPECT_TRUE(cloaked());
    }
}

TEST_F(CandidateHostTest, LockedAnchorIgnoresMovesUntilAHide) {
    // Set before the first show, because that show captures the anchor, here (100,100), which then
    // holds until a hide.
    config::update_settings([](config::Settings& s) { s.appearance.candidate_window_follow_cursor = false; });
    show();
    desktop_->pump();
    move_to(400, 500);
    advance(100);
    EXPECT_TRUE(logged("candidate-position move-ignored locked_anchor=(100,100) reported=(400,500)"));
    ASSERT_EQ(drawing_->shows.size(), 1U);

    // The ignored move still published its caret, so the show after the hide captures (400,500)
    // without another move.
    post(Global::hide_main_window_message(), 0);
    desktop_->pump();
    show();
    desktop_->pump();
    ASSERT_EQ(drawing_->shows.size(), 2U);
    EXPECT_EQ(drawing_->shows[1], (monitors::Point{400, 500})) << "the hide released the anchor";
}

// Vertical distance from the last anchor decides: 48 px while the window is on screen, 12 px while
// it is not. From y = 100, a caret at 147 stays and one at 148 moves; off screen, 111 stays and
// 112 moves. Sideways travel counts for nothing unless it reaches another monitor, as x = 1925
// does.
TEST_F(CandidateHostTest, SameLineRuleSettlesMovesBeyondTheThreshold) {
    struct Case {
        const char* what;
        bool on_screen;
        monitors::Point to;
        bool moves;
    };
    const Case cases[] = {
        {"47 px down on screen", true, {100, 147}, false},
        {"48 px down on screen", true, {100, 148}, true},
        {"sideways only", true, {900, 100}, false},
        {"11 px off screen", false, {100, 111}, false},
        {"12 px off screen", false, {100, 112}, true},
        {"onto another monitor", true, {1925, 100}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Putting the caret back and then hiding and showing gives each round the last anchor
        // (100,100), whatever the round before did.
        set_caret(100, 100);
        post(Global::hide_main_window_message(), 0);
        show();
        desktop_->pump();
        // Cloaks the window behind the host's back: it stays logically shown but is no longer on
        // screen, which selects the smaller threshold.
        if (!c.on_screen) desktop_->set_cloaked(window_, true);
        const std::size_t before = drawing_->shows.size();
        move_to(c.to.x, c.to.y);
        // 40 ms is short of the 50 ms settle time, and the further 20 ms below make 60, past it.
        advance(40);
        EXPECT_EQ(drawing_->shows.size(), before) << "nothing before the move settles";
        advance(20);
        EXPECT_EQ(drawing_->shows.size(), before + (c.moves ? 1 : 0));
        if (c.moves) {
            EXPECT_EQ(drawing_->shows.back(), c.to);
        }
    }
}

TEST_F(CandidateHostTest, TakingAMoveLetsTheNextOnePost) {
    show();
    desktop_->pump();
    // Set by hand, as if a sender had marked its move as posted. While it stays set, further moves
    // are held back, so the host has to clear it on taking the message.
    lifecycle::move_in_flight().store(true);
    move_to(100, 300);
    EXPECT_FALSE(lifecycle::move_in_flight().load()) << "a queued move is taken first thing";
}

TEST_F(CandidateHostTest, BurstOfMovesMovesOnceAfterTheLast) {
    show();
    desktop_->pump();
    // The moves come 30 ms apart and each restarts the 50 ms settle time; otherwise the first
    // would fire during the second wait. After the last move, 30 ms pass in the loop and 30 more
    // below, which makes 60 and lets one move through.
    for (int y = 200; y <= 400; y += 100) {
        move_to(100, y);
        advance(30);
    }
    EXPECT_EQ(drawing_->shows.size(), 1U);
    advance(30);
    ASSERT_EQ(drawing_->shows.size(), 2U);
    EXPECT_EQ(drawing_->shows.back(), (monitors::Point{100, 400}));
    EXPECT_TRUE(logged("candidate-layout settled-move last=(100,100) caret=(100,400)"));
}

TEST_F(CandidateHostTest, DpiChangeAndColourChangeReshowAtOnce) {
    show();
    desktop_->pump();
    // Moves the caret by 10 px, below both same-line thresholds, so an ordinary move would be
    // ignored; the DPI change has to force this one. The clock stands still across the pumps, so
    // no timer can account for the draw.
    set_caret(100, 110);
    post(platform::wm::dpi_changed);
    desktop_->pump();
    desktop_->pump();
    ASSERT_EQ(drawing_->shows.size(), 2U) << "re-shown without waiting for the settle timer";
    EXPECT_EQ(drawing_->shows.back(), (monitors::Point{100, 110}));

    // Static because the message carries only a pointer, which must still be valid when the pump
    // delivers it. The odd case shows that the name is matched without regard to case, while the
    // longer name below shows that a mere prefix is not enough. The page, anchor and clock are
    // unchanged, so this redraw also bypasses the repeat check.
    static const char16_t kColours[] = u"immersivecolorset";
    ASSERT_TRUE(desktop_->post(window_, platform::wm::setting_change, 0, reinterpret_cast<std::intptr_t>(kColours)));
    desktop_->pump();
    EXPECT_EQ(drawing_->shows.size(), 3U) << "repainted in place";

    static const char16_t kOther[] = u"ImmersiveColorSetX";
    ASSERT_TRUE(desktop_->post(window_, platform::wm::setting_change, 0, reinterpret_cast<std::intptr_t>(kOther)));
    desktop_->pump();
    EXPECT_EQ(drawing_->shows.size(), 3U);

    post(Global::hide_main_window_message(), 0);
    desktop_->pump();
    post(platform::wm::dpi_changed);
    desktop_->pump();
    desktop_->pump();
    EXPECT_EQ(drawing_->shows.size(), 3U) << "a hidden window ignores a DPI change";
}

TEST_F(CandidateHostTest, ExclusiveFullScreenForegroundHidesUntilTheCacheSeesItGo) {
    show();
    desktop_->pump();
    ASSERT_EQ(drawing_->shows.size(), 1U);
    // Covers the primary monitor, where the caret is, and asks to bypass the compositor.
    const platform::WindowHandle game = desktop_->put_program_window(
        {.rect = {0, 0, 1920, 1080}, .mapped = true, .full_screen = true, .bypass_compositor = true});
    desktop_->set_foreground(game);
    now_ += 300;  // the answer of the first show has run out
    publish_page(2, "拟好");
    show();
    desktop_->pump();
    EXPECT_TRUE(logged("candidate-frame path=exclusive-fullscreen shown=true"));
    EXPECT_EQ(drawing_->hides, 1);
    EXPECT_FALSE(Global::candidate_window_visible());
    EXPECT_TRUE(cloaked());

    // The game leaves; the cached answer holds for 300 ms after the desktop was asked.
    desktop_->remove_program_window(game);
    struct Step {
        std::uint64_t after_query;
        bool drawn;
    };
    // The clock has not moved since the show that asked the desktop, so the steps count from that
    // query: at 0 and 299 ms the old answer still blocks the draw, and at 300 the desktop is asked
    // again and the show goes through.
    const std::uint64_t asked = now_;
    for (const Step& step : {Step{0, false}, Step{299, false}, Step{300, true}}) {
        SCOPED_TRACE(step.after_query);
        now_ = asked + step.after_query;
        show();
        desktop_->pump();
        EXPECT_EQ(drawing_->shows.size(), step.drawn ? 2U : 1U);
        EXPECT_EQ(Global::candidate_window_visible(), step.drawn);
    }
    EXPECT_TRUE(logged("candidate-frame path=exclusive-fullscreen shown=false"));
    EXPECT_EQ(drawing_->hides, 1) << "a hidden window is not hidden again";
}

TEST_F(CandidateHostTest, TheFirstShowStaggersTheTopmostPinning) {
    // Has to be set before the show, since the first show is what starts the staggered pinning.
    // The 1400 ms below reach the last of the three steps.
    pinned_.all_bound = true;
    show();
    desktop_->pump();
    const auto lines = log_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "topmost staggered from reason=show-candidate: candidate +1000ms, floating-toolbar +1200ms, "
                         "tray-menu +1400ms"),
              1);
    advance(1400);
    EXPECT_TRUE(owner_.Presenters().pinning.IsTopmostPinned());
    EXPECT_TRUE(desktop_->window_info(window_)->topmost);
}

// Posts each action message to the window and looks at the last task queued, so the lifecycle
// worker need not run.
TEST_F(CandidateHostTest, CandidateActionMessagesBecomeLifecycleTasks) {
    using lifecycle::LifecycleTaskType;
    struct Case {
        std::uint32_t message;
        std::uintptr_t wparam;
        std::intptr_t lparam;
        bool wheel_paging;
        std::optional<LifecycleTaskType> task;
        // Read as the page count for paging tasks and as the slot for the rest. Zero on a task
        // that is not paging means the slot is not checked.
        std::int32_t slot_or_count;
    };
    const Case cases[] = {
        {platform::kDeleteCandidateMessage, 3, 0, false, LifecycleTaskType::DeleteCandidate, 3},
        {platform::kMoveCandidateToTopMessage, 2, 0, false, LifecycleTaskType::MoveToTop, 2},
        {platform::kSelectCandidateMessage, 1, 0, false, LifecycleTaskType::SelectCandidate, 1},
        {platform::kFixCandidatePositionMessage, 2, 3, false, LifecycleTaskType::FixPosition, 2},
        {platform::kUnfixCandidatePositionMessage, 4, 0, false, LifecycleTaskType::UnfixPosition, 4},
        {platform::kPageArrowMessage, 1, 1, false, LifecycleTaskType::PageNext, 1},
        {platform::kPageArrowMessage, 0, 1, false, LifecycleTaskType::PagePrevious, 1},
        {platform::kWheelPageMessage, 1, 2, false, std::nullopt, 0},
        {platform::kWheelPageMessage, 0, 2, true, LifecycleTaskType::PagePrevious, 2},
        {platform::kLoadMoreCandidatesMessage, 0, 0, false, LifecycleTaskType::LoadMoreCandidates, 0},
        {platform::kMaintenanceKeyMessage, 0, 0, false, LifecycleTaskType::SessionMaintenance, 0},
    };
    app::server_running().store(true);
    Global::set_candidate_client(4, 5);
    const auto fresh_queue = [] {
        testsupport::empty_lifecycle_queue();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Emptied in each round so that the last queued task can only come from this message.
        // Without that, the wheel case with paging turned off would find the task of the case
        // before it.
        fresh_queue();
        config::update_settings([&](config::Settings& s) { s.general.paging_mouse_wheel = c.wheel_paging; });
        ASSERT_TRUE(desktop_->post(window_, c.message, c.wparam, c.lparam));
        desktop_->pump();
        const auto task = lifecycle::last_queued_task();
        ASSERT_EQ(task.has_value(), c.task.has_value());
        if (!task) continue;
        EXPECT_EQ(task->type, *c.task);
        if (c.task == LifecycleTaskType::PageNext || c.task == LifecycleTaskType::PagePrevious) {
            EXPECT_EQ(task->page_count, c.slot_or_count);
        } else if (c.slot_or_count != 0) {
            EXPECT_EQ(task->slot, c.slot_or_count);
        }
        if (c.task == LifecycleTaskType::FixPosition) {
            EXPECT_EQ(task->action_value, 3);
        }
    }
    // The text travels as a heap pointer in lparam and belongs to the receiver once posted, so the
    // test neither deletes it nor touches it again.
    fresh_queue();
    ASSERT_TRUE(desktop_->post(window_, platform::kSelectCandidateTextMessage, 7,
                               reinterpret_cast<std::intptr_t>(new std::u16string(u"候选"))));
    desktop_->pump();
    const auto task = lifecycle::last_queued_task();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->select_text, u"候选") << "the text is taken and freed (the sanitizer checks)";
    testsupport::empty_lifecycle_queue();
    app::server_running().store(false);
}

// The preedit and the digest are each prefixed with their length, "2:ni" here, so a separator
// inside the text cannot make two different pages share a key. The anchor 5,-7 follows, then the
// highlight 2 and the paging state 1,0,1. The digest's length is counted on the UTF-8 string,
// before it is converted.
TEST(CandidateShowKey, KeyAndDigestFollowTheirFormat) {
    Global::CandidatePageSnapshot page;
    Global::CandidatePageItem item;
    item.text = "a";
    item.has_alternatives = true;
    page.items.push_back(item);
    page.highlighted_index = 2;
    page.page_index = 1;
    page.has_next_page = true;
    const std::string digest = DigestPageItems(page);
    ASSERT_FALSE(digest.empty());
    EXPECT_EQ(digest.substr(digest.size() - 3), "100");
    const std::u16string key = MakeShowDedupKey(u"ni", page, {5, -7});
    const std::u16string digest_part = platform::utf8_to_utf16(std::to_string(digest.size()) + ":" + digest);
    EXPECT_EQ(key, u"2:ni|" + digest_part + u"|5,-7|2,1,0,1");
}

// The host drawing with the candidate window's presenter while a worker publishes pages as the
// lifecycle worker does, the caret first and then the page: every show draws one page, its
// preedit, rows and generation, at that page's caret.
class CandidateHostDrawingTest : public ::testing::Test {
protected:
    CandidateHostDrawingTest() {
        testsupport::fresh_settings({data_.path()});
        config::update_settings([](config::Settings& s) {
            s.appearance.theme_cand = "dark";
            s.appearance.font = "Noto Sans CJK SC";
            s.appearance.candidate_window_follow_cursor = true;
        });
        testsupport::fresh_global_records();
        input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
        platform::desktop::install_desktop(desktop_);
        owner_.UseCandidateHost();
        // Must be set before the windows are created, since binding happens during creation. It
        // picks the candidate window by name and leaves the others undrawn.
        owner_.bind = [this](platform::desktop::Desktop& desktop, std::string_view name, platform::WindowHandle window) {
            if (name == kCandidateWindowName) owner_.Presenter().Bind(desktop, window);
        };
        windows_ = windows::CreateImeWindows(*desktop_, owner_);
        EXPECT_TRUE(windows_);
    }
    ~CandidateHostDrawingTest() override {
        // The presenter lets go of its desktop window before that window is destroyed; the owner,
        // and the presenter with it, lives on until after this body.
        owner_.Presenter().Unbind();
        windows_.reset();
        platform::desktop::install_desktop(nullptr);
        input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }

    // Page g is shown at this caret; the page before it is republished there first.
    static std::int32_t caret_x(std::uint64_t g) { return 100 + static_cast<std::int32_t>(g % 8) * 150; }
    // Writes g into the row, the texts, the preedit and the generation, so a show that mixes two
    // pages gives itself away. The caret goes first: between the two stores a reader can see page
    // g with the caret of g + 1. For g = 7 the caret is at 1150, and for g = 8 it is back at 100.
    static void publish(std::uint64_t g) {
        Global::publish_caret({caret_x(g), 300});
        auto page = std::make_shared<Global::CandidatePageSnapshot>();
        Global::CandidatePageItem item;
        item.text = std::to_string(g);
        page->items.push_back(std::move(item));
        page->texts = {platform::utf8_to_utf16(std::to_string(g))};
        page->preedit = platform::utf8_to_utf16(std::to_string(g));
        page->generation = g;
        Global::store_page_snapshot(std::move(page));
    }

    testsupport::TempDir data_;
    std::shared_ptr<HeadlessDesktop> desktop_ = std::make_shared<HeadlessDesktop>();
    windows::TestWindowOwner owner_;
    std::unique_ptr<windows::ImeWindows> windows_;
};

TEST_F(CandidateHostDrawingTest, AShowDrawsOnePageWhileTheWorkerPublishes) {
    // Published before the worker starts, so even the first show has a page to draw.
    publish(1);
    const platform::WindowHandle window = Global::candidate_host_window();
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (std::uint64_t g = 2; !stop.load(); ++g) publish(g);
    });
    const CandidateWindowPresenter& presenter = owner_.Presenters().candidate;
    int mixed = 0, drawn = 0;
    std::string first_mixed;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(desktop_->post(window, Global::show_main_window_message(), 0, 0));
        desktop_->pump();
        const CandidateWindowPresenter::ShownPage& shown = presenter.LastShown();
        const CandidateView* view = presenter.View();
        // Skips rounds in which nothing has been drawn yet; the count of drawn rounds checked at
        // the end keeps the test from passing on skips alone.
        if (shown.generation == 0 || view == nullptr || view->MainList()->ItemAt(0) == nullptr) continue;
        ++drawn;
        const std::u16string page = platform::utf8_to_utf16(std::to_string(shown.generation));
        const std::u16string row = view->MainList()->ItemAt(0)->Text;
        const std::u16string preedit = view->Preedit()->Text();
        // For page 3 the card may start at 550, its own caret, or at 700, the caret of page 4
        // published just ahead of its page. Any other position means the caret and the page came
        // from different publications.
        const std::int32_t left = shown.card.left;
        // Drawn at the page's own caret, or at the next one republished with it.
        const bool one_page = row == page && preedit == page &&
                              (left == caret_x(shown.generation) || left == caret_x(shown.generation + 1));
        // Counts the mixed draws but describes just the first, which keeps the failure message
        // short.
        if (!one_page && mixed++ == 0)
            first_mixed = "generation " + std::to_string(shown.generation) + " row " + platform::utf16_to_utf8(row) +
                          " preedit " + platform::utf16_to_utf8(preedit) + " card at " + std::to_string(left);
    }
    // The worker loops until told to stop, and a thread still joinable when destroyed ends the
    // program, so the join comes before the final checks.
    stop = true;
    worker.join();
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(mixed, 0) << first_mixed;
}

}  // namespace
}  // namespace windows
