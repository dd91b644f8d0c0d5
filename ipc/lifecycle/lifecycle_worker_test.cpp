/*
 * Checks the lifecycle worker against a FakeHost that records posts, calls and indicators in place
 * of the real windows and composition. Most tests build a task and pass it straight to run_task,
 * then compare what the host recorded and what the log captured; others go through the queue, and
 * two start threads of their own. The queue, the client registry, the input state, the window
 * flags and the running flag are process-wide, so the fixture resets them around each test. Tables
 * of cases that need a clean record make a new host for each row.
 */
#include "ipc/lifecycle/lifecycle_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "app/server_running.h"
#include "config/config.h"
#include "ipc/clients/client_registry.h"
#include "ipc/clients/pipe_endpoint.h"
#include "ipc/protocol/shared_input.h"
#include "platform/message_pipe.h"
#include "platform/window_messages.h"
#include "session/view/window_requests.h"
#include "tests/support/fake_input_session.h"
#include "tests/support/fake_tsf_client.h"
#include "session/global/page_snapshot.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/lifecycle_queue_drain.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace lifecycle {
namespace {

using Type = LifecycleTaskType;

// Records what the worker asks of the rest of the server.
class FakeHost : public WorkerHost {
public:
    // Tests set its input, caret and composition directly, or make it null to stand for a server
    // without a session yet.
    std::shared_ptr<testsupport::FakeInputSession> session = std::make_shared<testsupport::FakeInputSession>();
    // One answer for all windows, so false also silences the caret indicator and the menu.
    bool windows = true;
    // When false, post fails and records nothing, which separates a failed post from a missing
    // window.
    bool post_succeeds = true;
    bool candidate_client = true;
    bool caps_lock = false;
    // A clock that stands still until a test changes it. It is well above 0 so that waits can be
    // subtracted from it without reaching tick 0, which the worker takes as no tick: a 24 ms wait
    // is enqueued at 9976.
    std::uint64_t now = 10'000;
    // At -1 an activation ends without posting a mode state.
    int mode_state_of_client = -1;

    std::vector<WindowPost> posts;
    // Holds host calls only; window messages go to posts, so the order between the two lists is
    // not recorded.
    std::vector<std::string> calls;  // in order
    std::vector<std::u16string> indicators;
    std::vector<char16_t> badges;
    std::vector<int> mode_states;
    std::vector<Type> page_tasks;
    std::vector<Type> result_tasks;
    int resets = 0;
    int stops = 0;
    std::size_t requests_taken = 0;

    bool window_exists(ImeWindow) override { return windows; }
    // Locked because the worker may post from its own thread while the test waits in
    // wait_for_posts.
    bool post(const WindowPost& message) override {
        if (!post_succeeds) return false;
        std::lock_guard lock(mutex);
        posts.push_back(message);
        posted.notify_all();
        return true;
    }
    bool caps_lock_active() override { return caps_lock; }
    void set_caps_lock_active(bool on) override { caps_lock = on; }
    void take_request(const ipc::ClientRequestPacket&) override { ++requests_taken; }
    bool is_candidate_client(std::uint64_t, std::uint64_t) override { return candidate_client; }
    std::shared_ptr<session::IInputSession> input_session() override { return session; }
    void build_candidates(std::uint64_t, std::uint64_t, std::u16string_view) override {
        calls.push_back("build");
    }
    void request_show_candidates() override { calls.push_back("show"); }
    void publish_empty_page() override { calls.push_back("empty page"); }
    void reset_composition_state() override {
        ++resets;
        calls.push_back("reset");
    }
    void set_ipa_mode(bool on) override { calls.push_back(on ? "ipa on" : "ipa off"); }
    void post_caret_indicator(const std::u16string& text, char16_t badge, std::int32_t, std::int32_t) override {
        indicators.push_back(text);
        badges.push_back(badge);
    }
    int lookup_client_mode_state(std::uint64_t) override { return mode_state_of_client; }
    void post_mode_state(int state) override { mode_states.push_back(state); }
    // As request dispatch does: the key goes to the session.
    void dispatch_request(std::uint64_t, std::uint64_t, const ipc::ClientRequestPacket&) override {
        calls.push_back("dispatch");
        // Throws when the session's throw_on_key is set, which is how a failing task is made.
        session->on_key(0x41, 0, u'a');
    }
    void run_result_task(LifecycleTask& task) override { result_tasks.push_back(task.type); }
    void run_page_or_session_task(LifecycleTask& task) override { page_tasks.push_back(task.type); }
    void stop_pipes() override { ++stops; }
    std::uint64_t now_ms() override { return now; }

    std::size_t count_posts(std::uint32_t message) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count_if(posts.begin(), posts.end(), [&](const WindowPost& p) { return p.message == message; }));
    }
    // Waits for the worker thread's posts; bounded only so that a fault fails instead of hanging.
    bool wait_for_posts(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate is also checked before waiting, so posts made before the call are not
        // missed.
        return posted.wait_for(lock, std::chrono::seconds(30), [&] { return posts.size() >= n; });
    }

    std::mutex mutex;
    std::condition_variable posted;
};

// Builds a task without the queue, so a test that depends on waiting time sets enqueued_tick
// itself. With has_request set, run_task passes the packet to take_request if the task is
// accepted.
LifecycleTask request_task(Type type, std::uint64_t client, std::uint64_t epoch, std::int32_t request_type = 0) {
    LifecycleTask task;
    task.type = type;
    task.has_request = true;
    task.request = ipc::made_up_packet(request_type, client);
    task.client = client;
    task.epoch = epoch;
    return task;
}

// A text-services client connected to the registry over socket pairs.
using ConnectedClient = testsupport::FakeTsfClient;

class WorkerTest : public ::testing::Test {
protected:
    // State left by an earlier test would change results here: a set move flag would swallow the
    // first move, and a cleared running flag would keep take_task from handing out tasks.
    void SetUp() override {
        testsupport::empty_lifecycle_queue();
        activation_deferred().store(false);
        move_in_flight().store(false);
        client_registry::disconnect_all();
        testsupport::fresh_settings();
        input_state::load_from_section(ipc::SharedInputState{}, input_state::kAllFields);
        Global::page_snapshots().clear();
        app::server_running().store(true);
    }
    void TearDown() override {
        // The running flag goes down before the queue is emptied, so the process is in its
        // shut-down state between tests.
        app::server_running().store(false);
        testsupport::empty_lifecycle_queue();
        activation_deferred().store(false);
        move_in_flight().store(false);
        client_registry::disconnect_all();
    }
    FakeHost host;
};

// Activating the client twice with a deactivation between gives two real epochs, the older of
// which must be refused. The table then covers each way through the staleness check, including the
// exact log lines of a drop.
TEST_F(WorkerTest, StaleTasksAreDroppedByClientAndEpoch) {
    ConnectedClient a(0x100000001);
    const std::uint64_t old_epoch = a.activate();
    ASSERT_NE(old_epoch, 0u);
    client_registry::force_deactivate(a.id, a.main_token);
    const std::uint64_t epoch = a.activate();
    ASSERT_GT(epoch, old_epoch);

    struct Case {
        const char* name;
        LifecycleTask task;
        bool candidate_client;
        bool runs;
        std::vector<std::string> log;  // the lines of a drop
    };
    auto suspended = [&](std::uint64_t e) { return request_task(Type::ClientSuspended, a.id, e, 14); };
    LifecycleTask select = request_task(Type::SelectCandidate, a.id, epoch);
    const std::string old_number = std::to_string(old_epoch);
    // HideCaretIndicator stands for an ordinary task because its one effect is a post. The
    // deactivation row carries the current epoch and is still dropped, since a client is current.
    // The refused SelectCandidate expects no log line, because the host's refusal is silent.
    const Case cases[] = {
        {"suspension superseded by an activation", suspended(old_epoch), true, false,
         {"task ClientSuspended epoch=" + old_number + " rejected as stale",
          "candidate lifecycle task rejected stale type=suspended epoch=" + old_number}},
        {"deactivation while a client is current", request_task(Type::ClientDeactivated, a.id, epoch, 12), true,
         false,
         {"task ClientDeactivated epoch=" + std::to_string(epoch) + " rejected as stale",
          "candidate lifecycle task rejected stale type=deactivated epoch=" + std::to_string(epoch)}},
        {"key of an older epoch", request_task(Type::HideCaretIndicator, a.id, old_epoch), true, false,
         {"task stale-dropped type=2 client=" + std::to_string(a.id) + " task_epoch=" + old_number +
          " current_epoch=" + std::to_string(epoch)}},
        {"key of the current epoch", request_task(Type::HideCaretIndicator, a.id, epoch), true, true, {}},
        {"no client: always runs", request_task(Type::HideCaretIndicator, 0, 0), true, true, {}},
        {"candidate task of another build", select, false, false, {}},
        {"candidate task of this build", select, true, true, {}},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        host.candidate_client = c.candidate_client;
        // The host is shared by the rows, so a run is seen as growth of this sum: the caret task
        // adds a post, the candidate task a page task and a suspension a reset.
        const std::size_t before = host.posts.size() + host.page_tasks.size() + static_cast<std::size_t>(host.resets);
        const std::size_t taken = host.requests_taken;
        // A copy, since run_task takes the task by mutable reference and the rows are const.
        LifecycleTask task = c.task;
        run_task(host, task);
        const std::size_t after = host.posts.size() + host.page_tasks.size() + static_cast<std::size_t>(host.resets);
        EXPECT_EQ(after > before, c.runs) << c.name;
        // A dropped task's request (and its text) never becomes the request in hand.
        EXPECT_EQ(host.requests_taken > taken, c.runs) << c.name;
        // Compares the whole captured log, so a task that runs must also add no line of its own;
        // the two types that run here write none.
        EXPECT_EQ(log.lines(), c.log) << c.name;
    }

    // With no client current and the epoch unchanged, the suspension runs.
    const std::uint64_t now_epoch = client_registry::force_deactivate(a.id, a.main_token);
    ASSERT_NE(now_epoch, 0u);
    testsupport::LogCapture log;
    LifecycleTask current = suspended(now_epoch);
    // Cleared so that the count below belongs to this suspension alone. The posts are not cleared,
    // but no accepted task before this one hides the candidate window.
    host.resets = 0;
    run_task(host, current);
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(log.count("client suspended client="), 1u);
    EXPECT_EQ(host.count_posts(Global::hide_main_window_message()), 1u) << "the suspension hides the window";
}

// Both tasks are queued before the thread starts, so the throwing key is sure to run first. The
// second task then proves that the loop survived.
TEST_F(WorkerTest, ATaskThatThrowsCostsTheCompositionNotTheWorker) {
    testsupport::LogCapture log;
    host.session->throw_on_key = true;
    post_request_task(Type::ImeKeyEvent, ipc::made_up_packet(0, 0), 0);
    post_request_task(Type::HideCaretIndicator, ipc::made_up_packet(16, 0), 0);

    std::thread thread([this] { worker(host); });
    // The failing key posts nothing and the fake's reset only records a call, so the first post
    // can come only from the second task.
    ASSERT_TRUE(host.wait_for_posts(1)) << "the task after the throwing one ran";
    app::server_running().store(false);
    // The worker may be waiting on an empty queue by now and has to be woken to see the cleared
    // flag.
    notify_worker();
    // The fields below are read without the lock, which is sound only once the worker thread has
    // ended.
    thread.join();

    // One key means the failed task was not tried again.
    EXPECT_EQ(host.session->keys.size(), 1u);
    EXPECT_EQ(host.resets, 1) << "the composition is reset after the failure";
    EXPECT_EQ(log.count("lifecycle task type=4 client=0 epoch=0 failed: dictionary unavailable; composition reset"),
              1u);
    EXPECT_EQ(host.posts[0].message, platform::kHideCaretIndicatorMessage);
    EXPECT_EQ(host.stops, 1) << "the pipes are stopped when the loop ends";
}

// The flag is cleared before worker is called, so the loop ends at its first turn and the call can
// be made on the test's own thread.
TEST_F(WorkerTest, TasksQueuedAtShutDownNeverRun) {
    post_request_task(Type::HideCaretIndicator, ipc::made_up_packet(16, 0), 0);
    app::server_running().store(false);
    worker(host);
    EXPECT_TRUE(host.posts.empty());
    EXPECT_EQ(host.stops, 1);
}

// The window never handles its message during the first five moves, so the flag stays set after
// the first one. Each move still posts to the caret indicator, which is not coalesced.
TEST_F(WorkerTest, CaretMovesCoalesceToOneOutstandingMessage) {
    testsupport::LogCapture log;
    for (int i = 0; i < 5; ++i) {
        ipc::ClientRequestPacket request = ipc::made_up_packet(3, 0);
        request.body.caret_x = 10 * i;
        request.body.caret_y = 20;
        post_request_task(Type::MoveCandidate, request, 0);
    }
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run_next_task(host, app::server_running()));
    EXPECT_EQ(host.count_posts(Global::move_candidate_window_message()), 1u);
    EXPECT_EQ(host.count_posts(platform::kMoveCaretIndicatorMessage), 5u);
    EXPECT_EQ(log.count("move request coalesced"), 4u);
    // The last move is i = 4, so x is 10 * 4 = 40; the same point must then be in the published
    // snapshot although no message was posted for it.
    EXPECT_EQ(log.count("move request coalesced caret=(40,20)"), 1u);
    EXPECT_EQ(Global::load_page_snapshot()->caret, (Global::ScreenCaret{40, 20})) << "the window reads the newest caret";

    move_in_flight().store(false);  // the window handled its message
    LifecycleTask move = request_task(Type::MoveCandidate, 0, 0, 3);
    run_task(host, move);
    EXPECT_EQ(host.count_posts(Global::move_candidate_window_message()), 2u);

    move_in_flight().store(false);
    // The flag is clear at this point, so the move claims it, fails to post and has to give it
    // back.
    host.post_succeeds = false;
    run_task(host, move);
    EXPECT_FALSE(move_in_flight().load()) << "a failed post lets the next move post again";
}

// The menu opens at the point of the language bar's click; the input caret, where the candidate
// window is placed, stays where the client's last request put it.
TEST_F(WorkerTest, TheMenuOpensAtItsPointAndLeavesTheInputCaret) {
    ipc::ClientRequestPacket move = ipc::made_up_packet(3, 0);
    move.body.caret_x = 400;
    move.body.caret_y = 300;
    // Puts a known input caret in place first, so that a menu request leaking into the input state
    // would show as 1200, 40 instead of 400, 300.
    input_state::load_from_request(move, input_state::kCaret);
    LifecycleTask menu = request_task(Type::LangbarMenu, 0, 0, 4);
    menu.request.body.caret_x = 1200;
    menu.request.body.caret_y = 40;
    menu.request.body.key_code = 2;
    // The high bit is the uiless flag, which must not reach the menu, so the expected modifiers
    // are 3.
    menu.request.body.flags = 0x80000003u;
    run_task(host, menu);
    ASSERT_EQ(host.posts.size(), 1u);
    const WindowPost& post = host.posts[0];
    EXPECT_EQ(post.window, ImeWindow::Menu);
    EXPECT_EQ(post.message, platform::kOpenLangbarMenuMessage);
    EXPECT_EQ(std::tie(post.x, post.y, post.key_code, post.modifiers), std::make_tuple(1200, 40, 2u, 3u));
    const input_state::InputState now = input_state::snapshot();
    EXPECT_EQ(std::make_pair(now.caret_x, now.caret_y), std::make_pair(400, 300));
    // SetUp left the key code at 0; the menu's 2 here would mean that its request had been loaded
    // as input.
    EXPECT_EQ(now.key_code, 0u);
}

TEST_F(WorkerTest, HideWaitsOutARemainderCommit) {
    struct Case {
        const char* name;
        std::int32_t suppressions;
        std::uint64_t suppression_epoch;
        std::uint64_t since_commit_ms;
        std::string composition;
        std::uint64_t queued_ms;
        bool hides;
        std::uint64_t wparam;
        std::int32_t suppressions_left;
    };
    // The rows sit on both limits: 23 and 24 ms of waiting for the slow mark, 1000 and 1001 ms
    // since the commit for the suppression. The last column shows when a count is used up: a
    // matching client and epoch spend one even if the hide goes through, while the row with epoch
    // 6 leaves it at 1.
    const Case cases[] = {
        {"no suppression", 0, 5, 0, "ni", 23, true, 0, 0},
        {"waited 24 ms", 0, 5, 0, "ni", 24, true, 1, 0},
        {"remainder alive", 1, 5, 1000, "ni", 0, false, 0, 0},
        {"too late", 2, 5, 1001, "ni", 0, true, 0, 1},
        {"no remainder", 1, 5, 10, "", 0, true, 0, 0},
        {"other epoch", 1, 6, 10, "ni", 0, true, 0, 1},
    };
    for (const Case& c : cases) {
        host.posts.clear();
        host.calls.clear();
        host.session->composition_text = c.composition;
        hide_suppression() = {.client = 0, .epoch = c.suppression_epoch, .count = c.suppressions,
                              .tick = host.now - c.since_commit_ms};
        // Client 0 lets the task pass the staleness check although epoch 5 was not issued by the
        // registry; the epoch matters only for matching the suppression.
        LifecycleTask task = request_task(Type::HideCandidate, 0, 5, 1);
        task.enqueued_tick = host.now - c.queued_ms;
        run_task(host, task);
        if (c.hides) {
            ASSERT_EQ(host.posts.size(), 1u) << c.name;
            // The window is left at its default, Candidate, so the comparison covers the target as
            // well as the message and its wparam.
            EXPECT_EQ(host.posts[0], (WindowPost{.message = Global::hide_main_window_message(), .wparam = c.wparam})) << c.name;
            EXPECT_EQ(host.calls, std::vector<std::string>{"reset"}) << c.name;
        } else {
            EXPECT_TRUE(host.posts.empty()) << c.name;
            // The list must hold "show" alone: a "reset" beside it would mean that the remainder
            // was lost.
            EXPECT_EQ(host.calls, std::vector<std::string>{"show"}) << c.name;
        }
        EXPECT_EQ(hide_suppression().count, c.suppressions_left) << c.name;
    }
}

TEST_F(WorkerTest, ShowBuildsUnlessTheCaretStandsBeforeTheInput) {
    struct Case {
        const char* name;
        bool session;
        std::string input;
        std::size_t caret;
        std::vector<std::string> calls;
    };
    // Caret 0 appears with and without input, since only the pair of caret 0 and non-empty input
    // leads to the empty page.
    const Case cases[] = {
        {"caret inside the input", true, "nihao", 2, {"build", "show"}},
        {"caret before the input", true, "nihao", 0, {"empty page"}},
        {"no input", true, "", 0, {"build", "show"}},
        {"no session yet", false, "", 0, {"build", "show"}},
    };
    for (const Case& c : cases) {
        FakeHost fresh;
        if (!c.session) fresh.session = nullptr;
        else fresh.session->input = c.input, fresh.session->caret = c.caret;
        LifecycleTask task = request_task(Type::ShowCandidate, 0, 0, 2);
        run_task(fresh, task);
        EXPECT_EQ(fresh.calls, c.calls) << c.name;
    }
}

TEST_F(WorkerTest, ActivationBeforeTheWindowIsReplayedOnce) {
    host.windows = false;
    LifecycleTask activated = request_task(Type::ClientActivated, 0, 0);
    run_task(host, activated);
    EXPECT_TRUE(activation_deferred().load());
    // Even the caret indicator's hide is missing, because the fake reports no window of any kind.
    EXPECT_TRUE(host.posts.empty());

    host.windows = true;
    replay_deferred_activation(host);
    // The second call finds the flag already taken, so the two posts expected below are those of
    // one replay.
    replay_deferred_activation(host);
    ASSERT_EQ(host.posts.size(), 2u);
    EXPECT_EQ(host.posts[0].message, platform::kClientActivatedMessage);
    EXPECT_EQ(host.posts[1], (WindowPost{.message = Global::hide_main_window_message()}));

    host.posts.clear();
    host.windows = false;
    // Defers an activation again, this time to have it cancelled.
    run_task(host, activated);
    // No client current, and the registry at its present epoch, as after a deactivation.
    LifecycleTask deactivated =
        request_task(Type::ClientDeactivated, 0, client_registry::current_client().epoch, 12);
    // Accepted because no client is current and the epoch is the registry's own; a stale
    // deactivation would return early and leave the flag set.
    run_task(host, deactivated);
    host.windows = true;
    replay_deferred_activation(host);
    EXPECT_TRUE(host.posts.empty()) << "a deactivation in between cancels the replay";
}

// Both sides of the limit are tried: with the clock at 10000, a tick of 9993 is a 7 ms wait and
// gives no latency line, while 9992 is 8 ms and gives one. The dispatch line appears in either
// case.
TEST_F(WorkerTest, QueueStageIsLoggedFromEightMilliseconds) {
    for (const auto& [waited, lines] : {std::pair<std::uint64_t, std::size_t>{7, 0}, {8, 1}, {40, 1}}) {
        testsupport::LogCapture log;
        LifecycleTask key = request_task(Type::ImeKeyEvent, 0, 0);
        key.request.request_id = 12;
        key.request.body.key_code = 0x41;
        key.request.body.character = u'a';
        key.enqueued_tick = host.now - waited;
        run_task(host, key);
        EXPECT_EQ(log.count("[key-latency] side=server stage=queue request=12 client=0 epoch=0 elapsed_ms=" +
                            std::to_string(waited)),
                  lines)
            << waited;
        EXPECT_EQ(log.count("task ImeKeyEvent dispatch request=12 keycode=0x41 wch=U+0061 epoch=0"), 1u);
    }
}

TEST_F(WorkerTest, ClientRequestsMeetBackPressure) {
    // Fills the queue exactly to the limit, which the test thread can still do without being held.
    for (std::size_t i = 0; i < kRequestBacklogLimit; ++i)
        post_request_task(Type::ImeKeyEvent, ipc::made_up_packet(0, 0), 0);
    // Posted from another thread because the call blocks until there is room, and only this test
    // thread takes tasks out.
    std::thread flood([] { post_request_task(Type::ImeKeyEvent, ipc::made_up_packet(0, 0), 0); });
    ASSERT_TRUE(testsupport::poll_until([] { return held_posters() > 0; }));
    EXPECT_EQ(queued_count(), kRequestBacklogLimit) << "the next key waits for room";
    post_rerank_done();
    // A worker's result is let in above the limit, so the queue now stands one over it.
    EXPECT_EQ(queued_count(), kRequestBacklogLimit + 1) << "only client requests are held";
    ASSERT_TRUE(run_next_task(host, app::server_running()));
    // The first turn only brings the count from the limit plus one back to the limit. The second
    // makes room, the held key enters, and the count is at the limit again.
    EXPECT_EQ(held_posters(), 1u) << "still no room below the limit";
    ASSERT_TRUE(run_next_task(host, app::server_running()));
    flood.join();
    EXPECT_EQ(queued_count(), kRequestBacklogLimit);

    // Shut-down releases a held poster.
    std::thread held([] { post_request_task(Type::ImeKeyEvent, ipc::made_up_packet(0, 0), 0); });
    ASSERT_TRUE(testsupport::poll_until([] { return held_posters() > 0; }));
    app::server_running().store(false);
    // The flag alone does not wake a poster that is waiting; the notification makes it look again,
    // and the join shows that it returned.
    notify_worker();
    held.join();
}

TEST_F(WorkerTest, CaretIndicators) {
    struct Case {
        const char* name;
        Type type;
        std::uint32_t key_code;
        char16_t character;
        std::uint32_t flags;
        bool caps_lock;
        std::u16string text;  // empty: nothing shown
        char16_t badge;
    };
    // The two reported rows pass only if these are the bits that caret_indicator reads: without
    // them the host's Caps Lock state would decide, and both rows would come out differently.
    constexpr std::uint32_t kReported = 1u << 30, kCapsOn = 1u << 29;
    // The first reported row has the host's Caps Lock off and the second has it on, each the
    // opposite of the report, so the text shows which one won. The plain Chinese rows expect the
    // Chinese character, and the focus row expects nothing, under the fresh settings of SetUp.
    const Case cases[] = {
        {"Caps Lock key in Chinese mode", Type::StateIndicator, 1, 20, 0, false, u"中", 0},
        {"Caps Lock key in English mode", Type::StateIndicator, 0, 20, 0, false, u"", 0},
        {"focus without the setting", Type::StateIndicator, 1, 1, 0, false, u"", 0},
        {"other trigger, Caps Lock off", Type::StateIndicator, 1, 5, 0, false, u"中", 0},
        {"other trigger, Caps Lock on", Type::StateIndicator, 1, 5, 0, true, u"", 0},
        {"reported Caps Lock on wins", Type::StateIndicator, 1, 20, kReported | kCapsOn, false, u"英", 0},
        {"reported Caps Lock off wins", Type::StateIndicator, 1, 5, kReported, true, u"中", 0},
        {"Chinese punctuation", Type::PunctuationIndicator, 1, 1, 0, false, u"，。", u'中'},
        {"English punctuation", Type::PunctuationIndicator, 0, 0, 0, false, u",.", u'英'},
        {"full width", Type::WidthIndicator, 1, 0, 0, false, u"全", 0},
        {"half width", Type::WidthIndicator, 0, 0, 0, false, u"半", 0},
    };
    for (const Case& c : cases) {
        FakeHost fresh;
        fresh.caps_lock = c.caps_lock;
        LifecycleTask task = request_task(c.type, 0, 0, 7);
        task.request.body.key_code = c.key_code;
        task.request.body.character = c.character;
        task.request.body.flags = c.flags;
        run_task(fresh, task);
        // An empty text stands for the early return of a state indicator that is not to be shown,
        // so there is no entry to compare.
        if (c.text.empty()) {
            EXPECT_TRUE(fresh.indicators.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(fresh.indicators.size(), 1u) << c.name;
        EXPECT_EQ(fresh.indicators[0], c.text) << c.name;
        EXPECT_EQ(fresh.badges[0], c.badge) << c.name;
    }
}

TEST_F(WorkerTest, InputStateReportsBuildTheModeWord) {
    struct Case {
        const char* name;
        std::uint32_t chinese, fullwidth, punctuation;
        bool caps_lock;
        int word;
        bool ends_composition;
    };
    // The words add up from the bits: 1 + 2 + 4 = 7 for the first row, 4 + 8 = 12 for Chinese with
    // Caps Lock, and punctuation alone gives 1.
    const Case cases[] = {
        {"Chinese, full width, Chinese punctuation", 1, 1, 1, false, 7, false},
        {"Chinese with Caps Lock", 1, 0, 0, true, 12, false},
        {"English ends the composition", 0, 0, 1, false, 1, true},
    };
    for (const Case& c : cases) {
        // A new host has a new WorkerState with no earlier mode client, so the reported language
        // is taken as it is in either scope.
        FakeHost fresh;
        fresh.caps_lock = c.caps_lock;
        LifecycleTask task = request_task(Type::InputStateReport, 0, 0, 13);
        task.request.body.key_code = c.chinese;
        task.request.body.flags = c.fullwidth;
        task.request.body.text_length = c.punctuation;
        run_task(fresh, task);
        EXPECT_EQ(fresh.mode_states, std::vector<int>{c.word}) << c.name;
        EXPECT_EQ(fresh.resets, c.ends_composition ? 1 : 0) << c.name;
    }
}

TEST_F(WorkerTest, TasksOfOtherLayersReachTheirHandlers) {
    // A worker's result reaches the result handler by its record, under the record's number.
    for (WorkerResult result : {WorkerResult{CloudCandidateResult{}}, WorkerResult{GlossBatchResult{}},
                                WorkerResult{RerankFinished{}}}) {
        // Goes through the real queue, because the type number under test is the one given to the
        // record on posting.
        post_result(std::move(result));
        std::optional<LifecycleTask> task = take_task(app::server_running());
        ASSERT_TRUE(task.has_value());
        run_task(host, *task);
    }
    // These carry no result record, so they pass on to the switch and its range test; RuleChanged
    // is the upper end of that range.
    for (Type type : {Type::PageNext, Type::RuleChanged}) {
        LifecycleTask task;
        task.type = type;
        run_task(host, task);
    }
    EXPECT_EQ(host.result_tasks, (std::vector<Type>{Type::CloudResult, Type::GlossResults, Type::RerankDone}));
    EXPECT_EQ(host.page_tasks, (std::vector<Type>{Type::PageNext, Type::RuleChanged}));

    LifecycleTask learn;
    learn.type = Type::LearnWord;
    learn.learn_code = "ni'hao";
    learn.learn_text = "你好";
    learn.learn_pinyin = true;
    // The task holds the session itself, and the word must arrive there. With learn_pinyin set it
    // goes in as a pinyin word, followed by one clearing of the caches.
    learn.learn_session = host.session;
    run_task(host, learn);
    EXPECT_EQ(host.session->added_pinyin_words, (std::vector<std::pair<std::string, std::string>>{{"ni'hao", "你好"}}));
    EXPECT_EQ(host.session->cache_clears, 1);
}

}  // namespace
}  // namespace lifecycle
