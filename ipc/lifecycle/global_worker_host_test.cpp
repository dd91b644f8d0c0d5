/*
 * Tests the host over the global records, with quiet sides and, for the window tests, a channel
 * that records posts. State is often changed through the host and read through the globals, or the
 * other way round, so a host that kept its own copy would fail. A show request is also run as a
 * whole task, to cover taking the request and building the list together.
 */
#include "ipc/lifecycle/global_worker_host.h"

#include <gtest/gtest.h>

#include "ipc/protocol/pipe_messages.h"
#include "platform/pipe_kinds.h"
#include "platform/window_messages.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/view/window_requests.h"
#include "tests/support/fake_input_session.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/quiet_sides.h"
#include "tests/support/recording_window_channel.h"

namespace lifecycle {
namespace {

class GlobalWorkerHostTest : public ::testing::Test {
protected:
    GlobalWorkerHostTest() { testsupport::fresh_global_records(); }
    // Handles left set would name windows of a channel that no longer exists. The toolbar is not
    // among them, so a test that attaches one detaches it itself.
    ~GlobalWorkerHostTest() override {
        Global::set_candidate_host_window(0);
        Global::set_caret_state_window(0);
        Global::set_menu_window(0);
        testsupport::fresh_global_records();
    }

    // Declared before the host, which keeps a reference to the sides and must not outlive them.
    testsupport::QuietSessionSides quiet;
    GlobalWorkerHost host{quiet.sides};
};

TEST_F(GlobalWorkerHostTest, ReadsAndChangesTheServerWideState) {
    EXPECT_EQ(host.input_session(), nullptr);
    auto session = std::make_shared<testsupport::FakeInputSession>();
    Global::input_session() = session;
    EXPECT_EQ(host.input_session(), session);

    Global::composition().raw_input = "ni好";
    EXPECT_EQ(host.raw_input_units(), 3u) << "UTF-16 units, not bytes";

    // Client and epoch count as a pair: the same client with epoch 6 is no longer the one the
    // candidates belong to.
    Global::set_candidate_client(4, 5);
    EXPECT_TRUE(host.is_candidate_client(4, 5));
    EXPECT_FALSE(host.is_candidate_client(4, 6));

    // An activation request with key code 1 switches uiless mode on, which shows that taking a
    // request does more than store its text.
    ipc::ClientRequestPacket activation = ipc::fresh_packet();
    activation.type = platform::kRequestActivation;
    activation.body.key_code = 1;
    host.take_request(activation);
    EXPECT_TRUE(Global::is_uiless());

    // Each request brings its own text, an empty one too.
    ipc::ClientRequestPacket key = ipc::fresh_packet();
    ipc::set_body_text(key.body, u"xq");
    host.take_request(key);
    EXPECT_EQ(host.request_text(), u"xq");
    host.take_request(ipc::fresh_packet());
    EXPECT_EQ(host.request_text(), u"");

    host.store_client_mode_state(7, 3);
    EXPECT_EQ(host.lookup_client_mode_state(7), 3);
    // -1 is the answer for a client that has stored no state.
    EXPECT_EQ(host.lookup_client_mode_state(8), -1);
}

// A show request builds the list for the text it carries: with nothing else to offer, the list
// is that text; a request without text offers nothing.
TEST_F(GlobalWorkerHostTest, TheBuildOffersTheTextOfTheRequestItAnswers) {
    auto session = std::make_shared<testsupport::FakeInputSession>();
    session->input = session->composition_text = "iii";
    Global::input_session() = session;
    const auto offered = [] {
        const auto& list = Global::candidate_list().candidates;
        return list.size() == 1 ? list[0].text : std::string("<none>");
    };
    // The order counts: the empty text comes second, so a text kept from the first round would
    // show up in the list and fail the test.
    for (const std::u16string text : {u"iii", u""}) {
        LifecycleTask show;
        show.type = LifecycleTaskType::ShowCandidate;
        show.has_request = true;
        show.request = ipc::fresh_packet();
        show.request.type = platform::kRequestShowCandidate;
        ipc::set_body_text(show.request.body, text);
        run_task(host, show);
        EXPECT_EQ(offered(), text.empty() ? "<none>" : "iii");
        EXPECT_EQ(host.request_text(), text);
    }
}

TEST_F(GlobalWorkerHostTest, PostsReachTheWindowsThatExist) {
    EXPECT_FALSE(host.window_exists(ImeWindow::Candidate)) << "no desktop, no window";
    EXPECT_FALSE(
        host.post({.window = ImeWindow::Candidate, .message = platform::kClientActivatedMessage}));

    // The expectations above need a state without any window, so the channel is created only now.
    testsupport::RecordingWindowChannel channel;
    channel->add_window(21);
    channel->add_window(22);
    Global::set_candidate_host_window(21);
    Global::set_caret_state_window(22);
    EXPECT_TRUE(host.window_exists(ImeWindow::Candidate));
    EXPECT_FALSE(host.window_exists(ImeWindow::Menu));
    EXPECT_TRUE(host.post({.window = ImeWindow::CaretState,
                           .message = platform::kMoveCaretIndicatorMessage,
                           .x = -3,
                           .y = 7}));
    const auto posts = channel->posts_to(22);
    ASSERT_EQ(posts.size(), 1u);
    // As 32 bits, -3 is 0xFFFFFFFD. Its sign must not spread upwards: widened to 64 bits with its
    // sign, x would fill the high half with ones, and y would read -1 instead of 7.
    EXPECT_EQ(posts[0].lparam & 0xFFFFFFFF, 0xFFFFFFFDu) << "x in the low half";
    EXPECT_EQ(posts[0].lparam >> 32, 7) << "y in the high half";

    // The menu request carries its caret the same way.
    channel->add_window(23);
    Global::set_menu_window(23);
    EXPECT_TRUE(host.window_exists(ImeWindow::Menu));
    EXPECT_TRUE(host.post({.window = ImeWindow::Menu, .message = platform::kOpenLangbarMenuMessage, .x = 640, .y = -20}));
    const auto menu_posts = channel->posts_to(23);
    ASSERT_EQ(menu_posts.size(), 1u);
    // Reads the position back with the platform's own helpers, which have to restore the sign of
    // -20 from the high half.
    EXPECT_EQ(platform::caret_x(menu_posts[0].lparam), 640);
    EXPECT_EQ(platform::caret_y(menu_posts[0].lparam), -20);
}

TEST_F(GlobalWorkerHostTest, MenuAndToolbarAreReachedAndTheMenuGetsTheCaretAlone) {
    testsupport::RecordingWindowChannel channel;
    channel->add_window(31);
    channel->add_window(32);
    Global::set_menu_window(31);
    Global::attach_toolbar_window(32);
    EXPECT_TRUE(host.window_exists(ImeWindow::Toolbar));
    // Key code and modifiers are given non-zero values so that either would be noticed in the
    // posted parameters. No wparam is set, so 0 is expected there.
    EXPECT_TRUE(host.post({.window = ImeWindow::Menu,
                           .message = platform::kOpenLangbarMenuMessage,
                           .x = 600,
                           .y = 400,
                           .key_code = 0x5D,
                           .modifiers = 3}));
    const auto posts = channel->posts_to(31);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].lparam, platform::caret_param(600, 400)) << "key code and flags stay behind";
    EXPECT_EQ(posts[0].wparam, 0u);
    // Done here because the channel goes away at the end of this body, and the fixture's clean-up
    // does not cover the toolbar.
    Global::attach_toolbar_window(0);
    Global::set_menu_window(0);
}

TEST_F(GlobalWorkerHostTest, CapsLockChangesReachTheToolbarOnce) {
    testsupport::RecordingWindowChannel channel;
    channel->add_window(32);
    Global::attach_toolbar_window(32);
    // Filters by message, so that other posts to the toolbar do not disturb the count.
    const auto caps_posts = [&] {
        std::vector<std::uintptr_t> out;
        for (const auto& p : channel->posts_to(32))
            if (p.message == platform::kToolbarCapsLockMessage) out.push_back(p.wparam);
        return out;
    };
    // Of the four calls in this test, on, on, on and off, only the first and the last change the
    // state, so the toolbar gets 1 and then 0. The setter's result says whether anything changed,
    // which is why the third call returns false.
    host.set_caps_lock_active(true);
    host.set_caps_lock_active(true);
    EXPECT_TRUE(host.caps_lock_active());
    EXPECT_TRUE(Global::caps_lock_active()) << "one state for clients' reports and the key hook";
    EXPECT_FALSE(Global::set_caps_lock_active(true));
    EXPECT_TRUE(Global::set_caps_lock_active(false));
    EXPECT_EQ(caps_posts(), (std::vector<std::uintptr_t>{1, 0}));
    Global::attach_toolbar_window(0);
}

}  // namespace
}  // namespace lifecycle
