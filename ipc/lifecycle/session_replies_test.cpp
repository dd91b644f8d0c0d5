/*
 * Checks that a reply is refused for its length before currency is looked at, and that page text
 * published to shared memory can be read back and then emptied through the window side.
 */
#include "ipc/lifecycle/session_replies.h"

#include <gtest/gtest.h>

#include "ipc/protocol/shared_input.h"
#include "session/global/global_state.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/quiet_sides.h"

namespace {

TEST(SessionReplies, RefusesOverlongRepliesBeforeThePipeAndKeepsThePageText) {
    testsupport::fresh_global_records();
    lifecycle::PipeClientSide client_side;
    const candidate_view::PageViewServices page_view{};
    testsupport::QuietWorkers workers;
    lifecycle::PublishingWindowSide window_side(client_side, page_view, workers);
    // Client 1 was never activated here, so 199 units pass the length test and stop at the
    // currency test.
    EXPECT_EQ(client_side.send_reply(1, 1, 0, 1, std::u16string(200, u'x')), Global::ReplyOutcome::text_too_long);
    EXPECT_EQ(client_side.send_reply(1, 1, 0, 1, std::u16string(199, u'x')), Global::ReplyOutcome::not_current);
    client_side.publish_candidate_text(u"你好,拟好", 1);
    EXPECT_EQ(input_state::snapshot().candidate_text, u"你好,拟好");
    Global::publish_empty_page(window_side);
    EXPECT_EQ(input_state::snapshot().candidate_text, u"");
    // Resets the global records again, so nothing set here carries over into another test.
    testsupport::fresh_global_records();
}

}  // namespace
