/*
 * Checks the payload texts and the reply path with a fixture that plays the client side itself.
 * Replies, pushes and published texts are recorded instead of sent, and time moves only when a
 * reply is sent, so latencies are exact. A test sets the prepared reply, the outcome and the
 * current epoch, calls one function, and compares the records, the log or what is left of the
 * composition.
 */
#include "session/view/client_replies.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/text.h"
#include "config/config.h"
#include "platform/pipe_kinds.h"
#include "platform/utf16.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/view/page_texts.h"
#include "session/view/preedit.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using Global::ReplyOutcome;
using schemes::WordItem;

// One record for replies and pushes, holding the arguments as they arrived. The text is copied,
// because the calls pass only a view.
struct SentReply {
    std::uint64_t client, epoch;
    std::int32_t kind;
    std::uint64_t request;
    std::u16string text;
};

// The fixture derives from the client side privately and hands itself over in sides, so the code
// under test reaches the overrides while the test bodies work with the recorded values.
class ClientRepliesTest : public testsupport::GlobalStateTest, private Global::ClientSide {
protected:
    ReplyOutcome send_reply(std::uint64_t client, std::uint64_t epoch, std::int32_t kind, std::uint64_t request,
                            std::u16string_view text) override {
        // The clock advances inside the send, between the two readings of the code under test, so
        // the elapsed time equals reply_ms.
        clock += reply_ms;
        // Recorded whatever the outcome, so a failed send leaves an entry as well.
        replies.push_back({client, epoch, kind, request, std::u16string(text)});
        return outcome;
    }
    bool push_page_state(std::uint64_t client, std::uint64_t epoch, std::u16string_view text) override {
        // A push carries neither a kind nor a request, so these two places hold constants that no
        // test compares.
        pushes.push_back({client, epoch, 35, 0, std::u16string(text)});
        return true;
    }
    bool is_current_client(std::uint64_t client, std::uint64_t epoch) override {
        // Only client 7 at the current epoch counts; changing current_epoch is how a test makes a
        // client outdated.
        return client == 7 && epoch == current_epoch;
    }
    void publish_candidate_text(const std::u16string& text, std::uint64_t generation) override {
        published.emplace_back(text, generation);
    }
    std::uint64_t now_ms() override { return clock; }

    // Fills the list without a refresh, so no new page generation is taken.
    void show(std::vector<std::string> texts) {
        std::vector<WordItem> list;
        for (std::string& t : texts)
            list.push_back(WordItem("k", std::move(t), 0, schemes::CandidateKind::Word, ""));
        Global::candidate_list().replace_candidates(std::move(list));
    }

    std::uint64_t clock = 1000;
    std::uint64_t reply_ms = 0;
    std::uint64_t current_epoch = 3;
    ReplyOutcome outcome = ReplyOutcome::sent;
    std::vector<SentReply> replies;
    std::vector<SentReply> pushes;
    std::vector<std::pair<std::u16string, std::uint64_t>> published;
    candidate_view::PageViewServices page_view;
    // Replies and pushes reach this fixture.
    const Global::SessionSides sides{{window_side, workers}, *this, page_view};
};

// Numbers are written as given, also a negative index and the largest 64-bit counter. Limiting the
// index to the page is left to the payload builder.
TEST_F(ClientRepliesTest, StateFields) {
    EXPECT_EQ(Global::join_state_fields(u"ni", u"你,拟", 0, 42), u"ni\t你,拟\t0\t42");
    EXPECT_EQ(Global::join_state_fields(u"", u"", -3, 0), u"\t\t-3\t0");
    EXPECT_EQ(Global::join_state_fields(u"", u"", 0, 18446744073709551615u),
              u"\t\t0\t18446744073709551615");
}

TEST_F(ClientRepliesTest, PageStatePayload) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::int32_t highlighted;
        std::u16string index;
    };
    // Index 5 on a page of three becomes 2, -1 becomes 0, and a page without texts reports 0
    // whatever the index was.
    const Case cases[] = {
        {"in range", {"你好", "拟好"}, 0, u"0"},
        {"beyond the page", {"a", "b", "c"}, 5, u"2"},
        {"negative", {"a", "b"}, -1, u"0"},
        {"no texts", {}, 4, u"0"},
    };
    while (Global::latest_page_generation() < 42) Global::next_page_generation();
    for (const Case& c : cases) {
        show(c.texts);
        Global::candidate_list().highlighted_index = c.highlighted;
        const std::u16string payload = Global::build_page_state_payload(sides, u"");
        // The generation was brought up to 42 before the loop, and every row ends in 42 because
        // building a payload takes no new number.
        const std::u16string tail = u"\t" + c.index + u"\t42";
        EXPECT_TRUE(payload.size() >= tail.size() && payload.ends_with(tail)) << c.name;
    }
    show({"你好", "拟好"});
    // The rows above published too; clearing leaves just the entry of the next call to compare.
    published.clear();
    EXPECT_EQ(Global::build_page_state_payload(sides, u""), u"\t你好,拟好\t0\t42");
    EXPECT_EQ(published, (std::vector<std::pair<std::u16string, std::uint64_t>>{{u"你好,拟好", 42}}));
}

TEST_F(ClientRepliesTest, RepliesAreTracedWhenSlowOrUnsent) {
    struct Case {
        const char* name;
        std::uint64_t ms;
        ReplyOutcome outcome;
        bool result;
        std::vector<std::string> lines;
    };
    // The rows at 7 and 8 ms stand on either side of the slow limit. Both failures take 0 ms and
    // still produce a line, and the reason for the failure does not appear in it.
    const Case cases[] = {
        {"fast", 7, ReplyOutcome::sent, true, {}},
        {"slow",
         8,
         ReplyOutcome::sent,
         true,
         {"[key-latency] side=server stage=reply-send request=5 client=7 epoch=3 elapsed_ms=8 "
          "sent=true"}},
        {"failed",
         0,
         ReplyOutcome::write_failed,
         false,
         {"[key-latency] side=server stage=reply-send request=5 client=7 epoch=3 elapsed_ms=0 "
          "sent=false"}},
        {"too long",
         0,
         ReplyOutcome::text_too_long,
         false,
         {"[key-latency] side=server stage=reply-send request=5 client=7 epoch=3 elapsed_ms=0 "
          "sent=false"}},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        reply_ms = c.ms;
        outcome = c.outcome;
        Global::reply_kind() = platform::kReplySelectionPartial;
        // The outcome comes from the fixture, not from the length. The long text only makes the
        // row resemble its case and shows that the log line does not carry it.
        Global::candidate_list().reply_text =
            c.outcome == ReplyOutcome::text_too_long ? std::u16string(200, u'x') : u"x";
        EXPECT_EQ(Global::send_reply_traced(sides, 7, 3, 5), c.result) << c.name;
        EXPECT_EQ(log.lines(), c.lines) << c.name;
    }
}

TEST_F(ClientRepliesTest, ACommitReplyEndsTheCompositionOfTheCurrentClient) {
    struct Case {
        const char* name;
        std::int32_t kind;
        std::uint64_t epoch_now;  // the client's epoch once the reply is out
        ReplyOutcome outcome;
        bool ended;
    };
    // Kinds 0 and 10 end the composition, but only if the reply was sent and the client is still
    // at epoch 3. The third row differs from the first in the epoch alone, the last in the outcome
    // alone.
    const Case cases[] = {
        {"commit", 0, 3, ReplyOutcome::sent, true},
        {"commit and key", 10, 3, ReplyOutcome::sent, true},
        {"client no longer current", 0, 4, ReplyOutcome::sent, false},
        {"not a commit", 3, 3, ReplyOutcome::sent, false},
        {"not sent", 0, 3, ReplyOutcome::write_failed, false},
    };
    for (const Case& c : cases) {
        // Set up anew in each row, because a commit that succeeds empties both the input and the
        // list.
        Global::composition().raw_input = "nihao";
        show({"你好"});
        outcome = c.outcome;
        // The fixture's send ignores the epoch, so this value matters only to the check made after
        // the send, as if the client had changed in between.
        current_epoch = c.epoch_now;
        Global::reply_kind() = c.kind;
        Global::send_reply_traced(sides, 7, 3, 1);
        EXPECT_EQ(Global::composition().raw_input.empty(), c.ended) << c.name;
        EXPECT_EQ(Global::candidate_list().candidates.empty(), c.ended) << c.name;
        current_epoch = 3;
    }
}

// The page state becomes the prepared text: a later reply that sets only its kind repeats it.
TEST_F(ClientRepliesTest, PreeditReplyCarriesThePageState) {
    show({"你好", "拟好"});
    Global::composition().preedit = "ni'hao";
    Global::composition().raw_input = "nihao";
    // In raw mode the first field stays empty although a preedit exists; after the switch to
    // pinyin the same state yields ni'hao.
    config::store_tsf_preedit_mode("raw");
    EXPECT_TRUE(Global::send_preedit_reply(sides, 7, 3, 9));
    config::store_tsf_preedit_mode("pinyin");
    EXPECT_TRUE(Global::send_preedit_reply(sides, 7, 3, 10));
    // Only the kind is replaced here, so the third reply has to repeat the text of the second.
    Global::reply_kind() = platform::kReplySelectionNone;
    EXPECT_TRUE(Global::send_reply_traced(sides, 7, 3, 11));
    ASSERT_EQ(replies.size(), 3u);
    // One value serves the replies compared below, since sending a reply does not advance the page
    // generation.
    const std::u16string generation =
        u"\t" + platform::utf8_to_utf16(std::to_string(Global::latest_page_generation()));
    EXPECT_EQ(replies[0].kind, platform::kReplyPageState);
    EXPECT_EQ(replies[0].text, u"\t你好,拟好\t0" + generation);
    EXPECT_EQ(replies[1].text, u"ni'hao\t你好,拟好\t0" + generation);
    EXPECT_EQ(replies[2].kind, platform::kReplySelectionNone);
    EXPECT_EQ(replies[2].text, replies[1].text);
}

TEST_F(ClientRepliesTest, UilessPageStateGoesToTheCandidateClientOnly) {
    show({"你好"});
    // The client is recorded before uiless mode is on, so the first push is dropped because of the
    // mode and not for lack of a client.
    Global::set_candidate_client(7, 3);
    Global::push_uiless_page_state(sides);
    EXPECT_TRUE(pushes.empty());  // not uiless
    Global::update_uiless_mode(record_sides, {.type = platform::kRequestActivation, .key_code = 1});
    Global::push_uiless_page_state(sides);
    ASSERT_EQ(pushes.size(), 1u);
    // An empty first field, then the only text: tab, two characters, tab make the four units
    // compared.
    EXPECT_EQ(pushes[0].text.substr(0, 4), u"\t你好\t");
    // The recorded client still has epoch 3, so it is no longer current and the count must stay at
    // one.
    current_epoch = 4;
    Global::push_uiless_page_state(sides);
    EXPECT_EQ(pushes.size(), 1u);
}

TEST_F(ClientRepliesTest, CompositionTextPayload) {
    // The inline preedit is taken from the composition, not from the arguments alone, so it is set
    // to match the raw input.
    Global::composition().preedit = "hao";
    EXPECT_EQ(Global::build_client_text_payload("hao", "你"), u"hao\t你\t你hao");
    Global::composition().preedit.clear();
    // Both tabs remain when all three fields are empty.
    EXPECT_EQ(Global::build_client_text_payload("", ""), u"\t\t");
}

}  // namespace
