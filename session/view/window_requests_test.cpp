/*
 * Checks which messages reach the candidate, caret and toolbar windows when code asks Global to
 * show, hide or update them. Each test drives the Global functions and then reads the posts from a
 * recording channel that stands in for real windows. A window's handle has to be given to Global
 * before posts go to it, so a test sets the handle first unless its absence is the case at hand.
 * Show requests share one queued flag, which a successful post sets and take_show_request clears,
 * so the order of requests and takes decides how many posts are recorded.
 */
#include "session/view/window_requests.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/pipe_kinds.h"
#include "platform/window_messages.h"
#include "session/global/global_state.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "session/view/preedit.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_window_channel.h"

namespace {

using testsupport::PostedMessage;

// Distinct and nonzero, because 0 tells the setters that there is no window, as the caret and
// toolbar tests use it.
constexpr platform::WindowHandle kRequestHost = 11;
constexpr platform::WindowHandle kCaret = 12;
constexpr platform::WindowHandle kToolbar = 13;

class WindowRequestsTest : public testsupport::GlobalStateTest {
protected:
    WindowRequestsTest() {
        // The channel must know a handle before it records posts to it; the toolbar test relies on
        // this when it removes one.
        for (platform::WindowHandle w : {kRequestHost, kCaret, kToolbar}) windows->add_window(w);
    }

    // Counts show posts alone, in the order they were made, so that a hide message to the same
    // window cannot pass for one.
    std::vector<PostedMessage> shows() const {
        std::vector<PostedMessage> out;
        for (const PostedMessage& p : windows->posts_to(kRequestHost))
            if (p.message == Global::show_main_window_message()) out.push_back(p);
        return out;
    }

    testsupport::RecordingWindowChannel windows;
};

// Takes requests through each outcome in turn. The steps build on the state left by the ones
// before and cannot be reordered.
TEST_F(WindowRequestsTest, ShowRequestsAreSkippedDeferredOrCoalesced) {
    testsupport::LogCapture log;
    Global::request_show_candidates();  // no host window yet
    Global::set_candidate_host_window(kRequestHost);
    // This activation turns uiless mode on, so the next request is skipped although the host
    // window is now set; the deactivation turns it off again.
    Global::update_uiless_mode(record_sides, {.type = platform::kRequestActivation, .key_code = 1});
    Global::request_show_candidates();
    Global::update_uiless_mode(record_sides, {.type = platform::kRequestDeactivation});
    EXPECT_TRUE(shows().empty());

    // The accessor returns a reference, so this sets the flag itself. It stays set to the end of
    // the test, and the later posts go out in spite of it.
    Global::english_query_pending() = true;
    Global::request_show_candidates();
    EXPECT_TRUE(shows().empty());
    Global::composition().partial.active = true;  // a partial selection shows at once
    Global::request_show_candidates();
    Global::request_show_candidates();
    EXPECT_EQ(shows().size(), 1u);
    // Taking the request clears the queued flag, as the window would on receiving the message; the
    // next request therefore posts again, making two posts out of three requests.
    EXPECT_TRUE(Global::take_show_request());
    Global::request_show_candidates();
    EXPECT_EQ(shows().size(), 2u);
    EXPECT_EQ(shows()[0], (PostedMessage{kRequestHost, Global::show_main_window_message(), 0, 0}));

    // One line for each of the six requests, skipped and coalesced ones included, which the posts
    // alone could not tell apart.
    const std::vector<std::string> expected = {
        "show request skipped uiless=false hwnd_present=false",
        "show request skipped uiless=true hwnd_present=true",
        "show request deferred to english query raw_units=0",
        "show request posted raw_units=0 candidate_count=0",
        "show request coalesced raw_units=0 candidate_count=0",
        "show request posted raw_units=0 candidate_count=0",
    };
    EXPECT_EQ(log.lines(), expected);
}

// The flag may be set only when the post went out. If it stayed set after a refused post, later
// requests would coalesce with a message that never arrives and the window would not show.
TEST_F(WindowRequestsTest, AFailedShowPostLeavesNothingQueued) {
    Global::set_candidate_host_window(kRequestHost);
    windows->refuse_posts(true);
    Global::request_show_candidates();
    EXPECT_FALSE(Global::show_request_queued());
    windows->refuse_posts(false);
    Global::request_show_candidates();
    EXPECT_TRUE(Global::show_request_queued());
    EXPECT_EQ(shows().size(), 1u);
}

TEST_F(WindowRequestsTest, ClearingThePageHidesTheWindow) {
    Global::ClientSide client;
    const candidate_view::PageViewServices page_view{};
    Global::WindowRequests requests(client, page_view, workers);
    Global::set_candidate_host_window(kRequestHost);
    Global::set_caret_state_window(kCaret);
    // Set to true first, so that the check below proves the empty page changed it.
    Global::set_candidate_window_visible(true);
    Global::publish_empty_page(requests);
    EXPECT_FALSE(Global::candidate_window_visible());
    // The whole list is compared, so this also shows that the caret window gets nothing from an
    // empty page although it is set.
    EXPECT_EQ(windows->posts(),
              (std::vector<PostedMessage>{{kRequestHost, Global::hide_main_window_message(), 0, 0}}));
    windows->clear_posts();
    // Entering uiless mode hides the candidate and caret-state windows once.
    Global::update_uiless_mode(requests.sides(), {.type = platform::kRequestActivation, .key_code = 1});
    // The mode is already on at this key event. If hiding followed each update instead of the
    // switch into the mode, four posts would be recorded, not two.
    Global::update_uiless_mode(requests.sides(), {.type = platform::kRequestKeyEvent});
    EXPECT_EQ(windows->posts(),
              (std::vector<PostedMessage>{{kRequestHost, Global::hide_main_window_message(), 0, 0},
                                          {kCaret, platform::kHideCaretIndicatorMessage, 0, 0}}));
}

// The window reads the composition from the published page, never from the worker's record: a
// show request publishes it as it stands, also when the request is coalesced with one queued.
TEST_F(WindowRequestsTest, AShowRequestPublishesTheCompositionForTheWindow) {
    Global::set_candidate_host_window(kRequestHost);
    // Writes the composition fields directly and publishes nothing, so a new page can come only
    // from the show request after it. The caret lands behind the last letter: 2 for "ni".
    const auto typed = [](const std::string& text) {
        Global::composition().raw_input = text;
        Global::composition().preedit = text;
        Global::composition().caret = text.size();
    };
    typed("ni");
    Global::request_show_candidates();
    // Copied, because the second request publishes another page and the last check compares that
    // one with this text.
    const std::u16string first = Global::load_page_snapshot()->preedit;
    EXPECT_EQ(first, preedit::display_with_caret());
    EXPECT_NE(first.find(u"ni"), std::u16string::npos);
    typed("nih");
    Global::request_show_candidates();  // coalesced: the first is still queued
    EXPECT_EQ(shows().size(), 1u);
    EXPECT_EQ(Global::load_page_snapshot()->preedit, preedit::display_with_caret());
    EXPECT_NE(Global::load_page_snapshot()->preedit, first);
}

TEST_F(WindowRequestsTest, CaretIndicatorPositions) {
    Global::set_caret_state_window(kCaret);
    struct Case {
        std::int32_t x, y;
        bool posted;
    };
    // The point (0, 0) and a y of -10000 or -10001 count as no position and post nothing. A y of
    // -9999 still posts, as does a point with one zero coordinate or a negative x.
    const Case cases[] = {{0, 0, false}, {10, -10000, false}, {10, -10001, false},
                          {0, 5, true},  {10, -9999, true},   {-5, 0, true}};
    for (const Case& c : cases) {
        windows->clear_posts();
        Global::post_caret_indicator({u"中", u'，'}, c.x, c.y);
        const auto posts = windows->posts();
        // ASSERT ends the test on a wrong count, since posts[0] below would otherwise read from an
        // empty vector.
        ASSERT_EQ(posts.size(), c.posted ? 1u : 0u) << c.x << "," << c.y;
        if (!c.posted) continue;
        EXPECT_EQ(posts[0].message, platform::kShowCaretIndicatorMessage);
        // The receiver owns the record.
        std::unique_ptr<Global::CaretIndicatorMessage> record(
            reinterpret_cast<Global::CaretIndicatorMessage*>(posts[0].lparam));
        EXPECT_EQ(record->text, u"中");
        EXPECT_EQ(record->mark, u'，');
        EXPECT_EQ(record->x, c.x);
        EXPECT_EQ(record->y, c.y);
        EXPECT_FALSE(record->uiless);
    }
    // A refused post frees the record here (the leak check would catch it otherwise).
    windows->clear_posts();
    windows->refuse_posts(true);
    // Tries two reasons for silence one at a time: first a window that is set but a channel that
    // refuses, then a channel that accepts but no window.
    Global::post_caret_indicator({u"英"}, 3, 4);
    Global::set_caret_state_window(0);
    windows->refuse_posts(false);
    Global::post_caret_indicator({u"英"}, 3, 4);
    EXPECT_TRUE(windows->posts().empty());
}

// Attaching sends the toolbar the state it missed. The first attach sends only the IPA mode, as no
// mode state or caps lock has been set yet.
TEST_F(WindowRequestsTest, TheToolbarIsBroughtUpToDateWhenAttached) {
    Global::attach_toolbar_window(kToolbar);
    EXPECT_EQ(windows->posts(),
              (std::vector<PostedMessage>{{kToolbar, platform::kToolbarIpaModeMessage, 0, 0}}));
    windows->clear_posts();

    // Handle 0 detaches the toolbar. The changes made meanwhile post nothing but are remembered,
    // and the next attach sends them: mode state 9, IPA 1, caps lock 1.
    Global::attach_toolbar_window(0);
    Global::post_mode_state(9);
    Global::post_toolbar_ipa_mode(true);
    EXPECT_TRUE(Global::set_caps_lock_active(true));
    EXPECT_TRUE(windows->posts().empty());
    Global::attach_toolbar_window(kToolbar);
    EXPECT_EQ(windows->posts(),
              (std::vector<PostedMessage>{{kToolbar, platform::kToolbarModeStateMessage, 9, 0},
                                          {kToolbar, platform::kToolbarIpaModeMessage, 1, 0},
                                          {kToolbar, platform::kToolbarCapsLockMessage, 1, 0}}));
    windows->clear_posts();
    Global::post_mode_state(2);
    // Global still holds the handle here, so the post of 3 is dropped because the window is gone,
    // not because the toolbar was detached.
    windows->remove_window(kToolbar);  // a toolbar that is gone is not posted to
    Global::post_mode_state(3);
    EXPECT_EQ(windows->posts(),
              (std::vector<PostedMessage>{{kToolbar, platform::kToolbarModeStateMessage, 2, 0}}));
}

// Each window side refreshes the page with the client and page view it was made with: two in
// one process share neither.
TEST_F(WindowRequestsTest, ARefreshReachesOnlyTheClientItsWindowSideWasMadeWith) {
    // Keeps each text it is given, so a test can tell how often its client was reached as well as
    // with what.
    struct Published final : Global::ClientSide {
        void publish_candidate_text(const std::u16string& text, std::uint64_t) override { texts.push_back(text); }
        std::vector<std::u16string> texts;
    };
    Published first_client;
    Published second_client;
    const candidate_view::PageViewServices page_view{};
    Global::WindowRequests first(first_client, page_view, workers);
    Global::WindowRequests second(second_client, page_view, workers);
    Global::set_candidate_host_window(kRequestHost);
    // The candidate list is shared, so both sides publish the same text and only the client that
    // receives it differs.
    Global::candidate_list().replace_candidates({schemes::WordItem("ni", "你", 0, 0, "")});

    first.refresh_page();
    EXPECT_EQ(first_client.texts, std::vector<std::u16string>{u"你"});
    EXPECT_TRUE(second_client.texts.empty());
    EXPECT_EQ(Global::load_page_snapshot()->texts, std::vector<std::u16string>{u"你"});
    EXPECT_TRUE(shows().empty()) << "a refresh does not ask the window to show";

    second.refresh_page();
    // Still one text, from the first refresh: the second side did not reach this client.
    EXPECT_EQ(first_client.texts.size(), 1u);
    EXPECT_EQ(second_client.texts, std::vector<std::u16string>{u"你"});
}

}  // namespace
