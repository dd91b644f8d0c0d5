#include "ipc/lifecycle/session_replies.h"

#include <gtest/gtest.h>

#include "ipc/protocol/shared_input.h"
#include "session/global/global_state.h"
#include "session/view/client_replies.h"
#include "tests/support/fresh_global_records.h"

namespace {

TEST(SessionReplies, RefusesOverlongRepliesBeforeThePipeAndKeepsThePageText) {
    testsupport::fresh_global_records();
    lifecycle::PipeClientSide client_side;
    Global::start_client_side(client_side);
    lifecycle::PublishingWindowSide window_side;
    Global::start_window_side(window_side);
    EXPECT_EQ(client_side.send_reply(1, 1, 0, 1, std::u16string(200, u'x')), Global::ReplyOutcome::text_too_long);
    EXPECT_EQ(client_side.send_reply(1, 1, 0, 1, std::u16string(199, u'x')), Global::ReplyOutcome::not_current);
    client_side.publish_candidate_text(u"你好,拟好", 1);
    EXPECT_EQ(input_state::snapshot().candidate_text, u"你好,拟好");
    Global::publish_empty_page();
    EXPECT_EQ(input_state::snapshot().candidate_text, u"");
    Global::stop_client_side();
    testsupport::fresh_global_records();
}

}  // namespace
