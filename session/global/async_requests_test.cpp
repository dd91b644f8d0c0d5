/*
 * Checks requests and tickets through a fixture that is itself the set of workers: it is passed to
 * the requests, keeps the AI and mixed queries it receives and counts the clears. The tests
 * prepare the session and settings, send requests, then ask for tickets by text and generation.
 * Cancels advance the generation too, so the expected numbers depend on the order of the calls.
 * The history filter and the pinyin split are tested without the fixture.
 */
#include "session/global/async_requests.h"

#include <gtest/gtest.h>

#include "engine/candidates/cloud/cloud_candidates.h"
#include "tests/support/global_state_fixture.h"

namespace {

using schemes::WordItem;
namespace Kind = schemes::CandidateKind;

// The overrides are private but still run, since the requests call them through an AsyncWorkers
// reference; worker calls not overridden here are left to QuietWorkers.
class AsyncRequests : public testsupport::GlobalStateTest, protected testsupport::QuietWorkers {
protected:
    // Gives the session a recognisable token: the cloud test looks for revision 3 again in the
    // ticket, to see that the session's own state was stored.
    AsyncRequests() {
        session->token = session::SessionStateToken{};
        session->token->revision = 3;
        session->token->input = "nihao";
    }

    void enable_ai(const std::string& provider) {
        settings([&](config::Settings& s) {
            s.ai_assistant.enabled = true;
            s.ai_assistant.provider = provider;
        });
    }

    // The workers every request here goes to: this fixture, which records them.
    Global::AsyncWorkers& recorded() { return *this; }

    std::vector<ai_candidates::AiCandidateRequest> ai_requests;
    std::vector<english_ime::MixedQuery> mixed_queries;
    int pending_ai_clears = 0;

private:
    void submit_ai_request(ai_candidates::AiCandidateRequest&& r) override { ai_requests.push_back(std::move(r)); }
    void clear_pending_ai_candidate() override { ++pending_ai_clears; }
    void submit_mixed_query(english_ime::MixedQuery&& q) override { mixed_queries.push_back(std::move(q)); }
};

TEST_F(AsyncRequests, OnlyTheLatestCloudQueryMatches) {
    // The worker's count need not start at 0, so the expected generations are relative: "ni" gets
    // before + 1 and "nih" gets before + 2.
    const std::uint64_t before = cloud.current_generation();
    Global::request_cloud_candidates(recorded(), "ni", 1, 1);
    Global::request_cloud_candidates(recorded(), "nih", 1, 1);
    EXPECT_EQ(Global::cloud_ticket_if_current(recorded(), "ni", before + 1).generation, 0u) << "stale";
    const Global::AsyncCandidateTicket ticket = Global::cloud_ticket_if_current(recorded(), "nih", before + 2);
    EXPECT_EQ(ticket.generation, before + 2);
    EXPECT_EQ(ticket.text, "nih");
    ASSERT_TRUE(ticket.token.has_value());
    EXPECT_EQ(ticket.token->revision, 3u);
    EXPECT_EQ(Global::cloud_ticket_if_current(recorded(), "nih", before + 1).generation, 0u);
}

TEST_F(AsyncRequests, CloudQueriesStayHomeWhenOffOrPrivate) {
    struct Case {
        const char* name;
        bool cloud_on;
        bool suppressed;
        std::uint64_t client;
        bool matches;
    };
    const Case cases[] = {
        {"on", true, false, 1, true},
        {"setting off", false, false, 1, false},
        {"private field", true, true, 1, false},
        {"no client", true, false, 0, false},
    };
    for (const Case& c : cases) {
        settings([&](config::Settings& s) { s.general.cloud_candidates = c.cloud_on; });
        Global::set_commit_context(9, 9, c.suppressed);
        Global::request_cloud_candidates(recorded(), "nihao", c.client, c.client);
        // Read after the request, so the check uses the number of the query just made and a
        // refusal cannot come from a stale generation.
        const std::uint64_t generation = cloud.current_generation();
        EXPECT_EQ(Global::cloud_ticket_if_current(recorded(), "nihao", generation).generation != 0, c.matches) << c.name;
    }
}

TEST_F(AsyncRequests, EnglishAndMixedTicketsIgnoreTheClientAiNeedsOne) {
    Global::request_english_words(recorded(), "hello", 0, 0, true);
    EXPECT_EQ(Global::english_ticket_if_current("hello", 1).generation, 1u);
    // The same text is sent again, so only the generation, now 2, tells the two queries apart.
    Global::request_english_words(recorded(), "hello", 4, 4, true);
    EXPECT_EQ(Global::english_ticket_if_current("hello", 1).generation, 0u) << "a second query makes the first stale";
    EXPECT_EQ(Global::english_ticket_if_current("hello", 2).client_id, 4u);
    Global::request_english_words(recorded(), "", 0, 0, false);
    // The cancel was the third request, but the cleared ticket holds generation 0, so 3 does not
    // match even though both texts are empty.
    EXPECT_EQ(Global::english_ticket_if_current("", 3).generation, 0u) << "a cancel clears the ticket";

    english_ime::MixedQuery query;
    query.text = "ni";
    Global::request_mixed_candidates(recorded(), std::move(query), 0, 0);
    EXPECT_EQ(Global::mixed_ticket_if_current("ni", 1).generation, 1u);
    EXPECT_EQ(Global::mixed_ticket_if_current("nih", 1).generation, 0u);
    ASSERT_EQ(mixed_queries.size(), 1u);
    EXPECT_EQ(mixed_queries[0].text, "ni");

    enable_ai("deepseek");
    session->pinyin = "ni'hao";
    // This request applies and takes generation 1, yet its ticket is refused because client and
    // epoch are 0; the next one gets 2.
    Global::request_ai_candidates(recorded(), "nihao", 0, 0);
    EXPECT_EQ(Global::ai_ticket_if_current("nihao", 1).generation, 0u);
    Global::request_ai_candidates(recorded(), "nihao", 2, 3);
    const Global::AsyncCandidateTicket ai = Global::ai_ticket_if_current("nihao", 2);
    EXPECT_EQ(ai.generation, 2u);
    ASSERT_TRUE(ai.token.has_value());
    EXPECT_EQ(pending_ai_clears, 2);
}

TEST_F(AsyncRequests, AiRequestsThatDoNotApplyCancel) {
    struct Case {
        const char* name;
        schemes::SchemeType type;
        bool trailing_help_code;
        bool suppressed;
        bool enabled;
    };
    const Case cases[] = {
        {"wubi", schemes::SchemeType::Wubi, false, false, true},
        {"help code", schemes::SchemeType::Quanpin, true, false, true},
        {"suppressed history", schemes::SchemeType::Quanpin, false, true, true},
        {"disabled", schemes::SchemeType::Quanpin, false, false, false},
    };
    // Runs on across the rows because a request that does not apply still advances the AI counter:
    // the four rows ask for 1 to 4.
    std::uint64_t generation = 0;
    for (const Case& c : cases) {
        // Switched on first in each pass, and off again only for the last row, so the other rows
        // are refused for their own reason alone.
        enable_ai("deepseek");
        if (!c.enabled) settings([](config::Settings& s) { s.ai_assistant.enabled = false; });
        session->scheme = c.type;
        session->trailing_help_code = c.trailing_help_code;
        Global::set_commit_context(1, 1, c.suppressed);
        ai_requests.clear();
        Global::request_ai_candidates(recorded(), "nihao", 1, 1);
        ASSERT_EQ(ai_requests.size(), 1u) << c.name;
        EXPECT_TRUE(ai_requests[0].input.empty()) << c.name;
        EXPECT_TRUE(ai_requests[0].pinyin_segments.empty()) << c.name;
        EXPECT_FALSE(ai_requests[0].settings.enabled) << c.name;
        EXPECT_EQ(Global::ai_ticket_if_current("nihao", ++generation).generation, 0u) << c.name;
    }
}

TEST_F(AsyncRequests, TheDefaultProviderSeesEachFittingCandidateOnce) {
    session->pinyin = "ni'hao";
    Global::set_commit_context(1, 1, false);
    Global::remember_committed_text("hello abc123def world");
    // Literal is not an accepted kind, so only from_decoder can let this item through.
    WordItem sentence("nihao", "拟好", 0, Kind::Literal, "");
    sentence.from_decoder = true;
    // Each misfit has one cause: the second 你好 is a duplicate, 你 has one piece for two segments,
    // and 泥壕 has the kind Cloud.
    session->list = {WordItem("nihao", "你好", 0, Kind::Word, ""), WordItem("nihao", "你好", 0, Kind::Word, ""),
                     WordItem("nihao", "你", 0, Kind::Word, ""), WordItem("nihao", "泥壕", 0, Kind::Cloud, ""),
                     WordItem("nihao", "妮好", 0, Kind::NeuralK, ""), sentence};
    // i % 10 yields ten different texts of two pieces each, so 30 of the 40 are duplicates; with
    // the three accepted before them 13 texts remain, below the limit of 32.
    for (int i = 0; i < 40; ++i) session->list.emplace_back("nihao", "好" + std::to_string(i % 10), 0, Kind::Word, "");

    enable_ai(Global::kDefaultAiProvider);
    Global::request_ai_candidates(recorded(), "nihao", 1, 1);
    ASSERT_EQ(ai_requests.size(), 1u);
    const ai_candidates::AiCandidateRequest& request = ai_requests[0];
    EXPECT_EQ(request.pinyin_segments, (std::vector<std::string>{"ni", "hao"}));
    EXPECT_EQ(request.preceding_text, "hello  world");
    EXPECT_EQ(request.input, "nihao");
    EXPECT_EQ(request.candidate_texts,
              (std::vector<std::string>{"你好", "妮好", "拟好", "好0", "好1", "好2", "好3", "好4", "好5", "好6", "好7", "好8",
                                        "好9"}));

    enable_ai("deepseek");
    Global::request_ai_candidates(recorded(), "nihao", 1, 1);
    EXPECT_TRUE(ai_requests[1].candidate_texts.empty()) << "other providers see no candidates";
}

TEST_F(AsyncRequests, AtMostThirtyTwoCandidateTexts) {
    session->pinyin = "a";
    // Forty different one-character texts, from 'A' to 'h', each fit the single segment, so only
    // the limit can bring the count down to 32.
    for (int i = 0; i < 40; ++i) session->list.emplace_back("a", std::string(1, static_cast<char>('A' + i)), 0, Kind::Word, "");
    enable_ai(Global::kDefaultAiProvider);
    Global::set_commit_context(1, 1, false);
    Global::request_ai_candidates(recorded(), "a", 1, 1);
    ASSERT_EQ(ai_requests.size(), 1u);
    EXPECT_EQ(ai_requests[0].candidate_texts.size(), 32u);
}

TEST(PrecedingText, MixedRunsOfEightOrMoreAreDropped) {
    struct Case {
        std::string history;
        std::string expected;
    };
    // The rows vary length and mixture separately, since a run is dropped only when both
    // conditions hold. In the row with tab and newline, these split off x and y as runs of one,
    // and the eight-byte run between them goes.
    const Case cases[] = {
        {"hello abc123def world", "hello  world"},
        {"abcdefgh", "abcdefgh"},       // letters only
        {"12345678", "12345678"},       // digits only
        {"abc1234", "abc1234"},         // mixed, but seven
        {"a-b-c-d-", ""},               // letters and signs
        {"你好abc12345再见", "你好再见"},  // runs end at other bytes
        {"x\tabcd1234\ny", "x\t\ny"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Global::filter_preceding_text(c.history), c.expected) << c.history;
}

TEST(PinyinSegments, SplitAtApostrophesAndSpacesWithoutEmptyPieces) {
    EXPECT_EQ(Global::pinyin_segments("ni'hao ma"), (std::vector<std::string>{"ni", "hao", "ma"}));
    EXPECT_EQ(Global::pinyin_segments("ni''hao"), (std::vector<std::string>{"ni", "hao"}));
    // The apostrophe at the start meets an empty piece and the space at the end leaves one behind;
    // neither adds an entry.
    EXPECT_EQ(Global::pinyin_segments("'ni "), (std::vector<std::string>{"ni"}));
    EXPECT_TRUE(Global::pinyin_segments("").empty());
}

TEST_F(AsyncRequests, TranslationKeysNameProviderAndDirection) {
    settings([](config::Settings& s) { s.translation.provider = "niutrans"; });
    // The same text is asked in both directions: the keys must differ, or the two glosses would
    // share one cache entry.
    EXPECT_EQ(Global::translation_key({"apple", english_ime::kEnglishToChinese}), "niutrans:e:apple");
    EXPECT_EQ(Global::translation_key({"apple", english_ime::kChineseToEnglish}), "niutrans:z:apple");
}

}  // namespace
