/*
 * Drives the candidate service against a loopback HTTPS server, with a stepped clock in place of
 * real waiting, so quiet periods end exactly where a test puts them. In the worker tests a
 * submission travels through the quiet period, the cache or the server, and the result callback
 * into a recorder; the tests then compare the recorded text, input key and generation with the
 * number of requests the server saw. Other tests call query() directly, without a worker, to check
 * what is refused before sending and how a reply becomes a candidate. The cache key and the result
 * cache are tested alone at the end.
 */
#include "services/ai/ai_candidates.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/ai/ai_test_support.h"
#include "tests/support/invisible_answers.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::LoopbackHttpServer;
using Calls = aitest::Recorder<std::string, std::string, std::uint64_t>;

// The context a chat request carried, from its user message.
std::string context_of(const LoopbackHttpServer::Request& request) {
    // The user message's content is itself a JSON document held in a string, hence the second
    // parse.
    const json body = json::parse(request.body);
    return json::parse(body["messages"][1]["content"].get<std::string>())["context"];
}

std::string candidates_reply(const std::string& text) {
    // Two layers of JSON: {"candidates":[{"text":...,"type":"chinese"}]} is dumped to a string,
    // which then becomes the content of the chat message. The service has to unpack both.
    return aitest::chat_reply(json({{"candidates", {{{"text", text}, {"type", "chinese"}}}}}).dump());
}

// A chat fake that answers each request with its context made into a candidate ("AI:" + context),
// once `go` is ready when given one.
LoopbackHttpServer::Handler echo_context(std::shared_future<void> go = {}) {
    return [go](const LoopbackHttpServer::Request& request) {
        // A default-constructed future has no state to wait on, so valid() comes first. The 30 s
        // limit keeps a test that never releases the reply from holding the server forever.
        if (go.valid()) go.wait_for(30s);
        return LoopbackHttpServer::Response{200, "application/json", candidates_reply("AI:" + context_of(request))};
    };
}

// The built-in endpoint choosing the second candidate.
LoopbackHttpServer::Response choose_second(const LoopbackHttpServer::Request&) {
    // "c1" names the candidate at index 1, so with 你好 and 拟好 offered the answer is 拟好.
    return {200, "application/json", R"({"answers":{"candidate":{"type":"choice","choice":"c1"}}})"};
}

class AiServiceTest : public testing::Test {
protected:
    ai_candidates::AiCandidateRequest request(const std::string& context, const std::string& input,
                                              const std::string& provider = "custom") {
        // The endpoint must be the same URL the service gets as its built-in URL:
        // builtin_endpoint::post() refuses any other.
        auto made = aitest::chat_request({"ni", "hao"}, context, provider, server_.url("/v1/chat"), "m1");
        made.input = input;
        // query() sends nothing to the built-in endpoint for fewer than two candidates.
        if (provider == "ondrel") made.candidate_texts = {"你好", "拟好"};
        return made;
    }
    void start(LoopbackHttpServer::Handler handler) {
        handler_ = std::move(handler);
        // Runs on the service's worker thread, which is why results go through the recorder and
        // its lock.
        service_.start([this](const std::string& text, const std::string& input, std::uint64_t generation) {
            calls_.add(text, input, generation);
        });
    }
    // Submits and waits until the worker has taken it into its quiet period.
    void submit(ai_candidates::AiCandidateRequest made) {
        service_.submit(std::move(made));
        // The count runs over the whole life of the clock, so waits_ must grow by one for each
        // quiet period begun. A submission answered from the cache begins none: pass it to
        // service_.submit() directly, or this wait fails.
        ASSERT_TRUE(clock_.wait_for_waits(++waits_));
    }

    testsupport::SteppedClock clock_;
    LoopbackHttpServer::Handler handler_;
    // Looks handler_ up at each request, so a test can change the replies after the server has
    // started. handler_ must be set before the first request arrives.
    testsupport::TrustedHttpsServer server_{[this](const LoopbackHttpServer::Request& r) { return handler_(r); }};
    ai_candidates::CandidateService service_{{&clock_, server_.url("/v1/chat")}};
    Calls calls_;
    std::size_t waits_ = 0;
};

TEST_F(AiServiceTest, OneRequestAfterTheQuietPeriodOfTheLastSubmission) {
    struct Case {
        const char* provider;
        std::chrono::milliseconds quiet;
        std::string answer;
    };
    // The text expected also tells the two paths apart: the chat fake echoes the context of the
    // request that was sent, the built-in one picks the second candidate.
    const Case cases[] = {{"custom", 650ms, "AI:second"}, {"ondrel", 200ms, "拟好"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        // Clock, server and service are made anew for each provider, so waits, requests and
        // generations count from the start again.
        testsupport::SteppedClock clock;
        std::vector<LoopbackHttpServer::Request> seen;
        testsupport::TrustedHttpsServer server([&](const LoopbackHttpServer::Request& r) {
            return std::string(c.provider) == "ondrel" ? choose_second(r) : echo_context()(r);
        });
        ai_candidates::CandidateService service({&clock, server.url("/v1/chat")});
        Calls calls;
        service.start([&](const std::string& t, const std::string& i, std::uint64_t g) { calls.add(t, i, g); });
        auto first = aitest::chat_request({"ni", "hao"}, "first", c.provider, server.url("/v1/chat"), "m1");
        first.candidate_texts = {"你好", "拟好"};
        auto second = first;
        second.preceding_text = "second";
        second.input = "key2";
        service.submit(first);
        ASSERT_TRUE(clock.wait_for_waits(1));
        clock.advance(100ms);
        service.submit(second);
        ASSERT_TRUE(clock.wait_for_waits(2));
        // For the chat provider the first request came at 0 ms and the second at 100 ms, so the
        // answer is due at 750 ms. This step stops at 749 ms, past the 650 ms at which the first
        // request alone would have gone out; an empty request list therefore also shows that the
        // first was replaced.
        clock.advance(c.quiet - 1ms);
        ASSERT_TRUE(clock.wait_for_still_waiting());
        EXPECT_TRUE(server->requests().empty()) << "sent before the quiet period ended";
        clock.advance(1ms);
        ASSERT_TRUE(calls.wait_for(1));
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].body.find("second"), std::string::npos);
        // Generation 2, as each submit() adds one, and the input key of the second request.
        EXPECT_EQ(calls.calls()[0], std::make_tuple(c.answer, std::string("key2"), std::uint64_t{2}));
    }
}

TEST_F(AiServiceTest, TheCacheAnswersAtOnceButNeverAnEmptyInputKey) {
    start(echo_context());
    submit(request("ctx", "nihao"));
    clock_.advance(650ms);
    ASSERT_TRUE(calls_.wait_for(1));

    // Same cache key, new input key: answered without a wait or a request.
    service_.submit(request("ctx", "ni'hao"));
    // Comes without the clock being advanced, which only a cache hit can do.
    ASSERT_TRUE(calls_.wait_for(2));
    EXPECT_EQ(calls_.calls()[1], std::make_tuple(std::string("AI:ctx"), std::string("ni'hao"), std::uint64_t{2}));

    // An empty input key: neither the cache nor a request answers; a later request is answered
    // after whatever its quiet period's end would have brought.
    submit(request("ctx", ""));
    clock_.advance(650ms);
    // The keyless request must reach the end of its quiet period before the next submission.
    // Otherwise it would merely be overtaken, and the check that an empty input key sends nothing
    // would not be made.
    ASSERT_TRUE(clock_.wait_for_deadlines(2));
    submit(request("later", "k4"));
    clock_.advance(650ms);
    ASSERT_TRUE(calls_.wait_for(3));
    EXPECT_EQ(std::get<0>(calls_.calls()[2]), "AI:later");
    EXPECT_EQ(calls_.calls().size(), 3u);
    // Four submissions, two requests: the first "ctx" and "later".
    EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(AiServiceTest, ARequestThatOvertookAnotherInItsQuietPeriodSkipsTheCache) {
    start(echo_context());
    submit(request("ctx", "k1"));
    clock_.advance(650ms);
    ASSERT_TRUE(calls_.wait_for(1));
    submit(request("other", "k2"));
    submit(request("ctx", "k3"));  // cached, yet it waits out its quiet period and is sent
    clock_.advance(650ms);
    ASSERT_TRUE(calls_.wait_for(2));
    EXPECT_EQ(calls_.calls()[1], std::make_tuple(std::string("AI:ctx"), std::string("k3"), std::uint64_t{3}));
    // The echoed text is the same whether cached or sent, so only this count shows that k3 went
    // out: one request for k1, one for k3, none for k2.
    EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(AiServiceTest, AReplyOvertakenByANewerSubmissionIsDropped) {
    std::promise<void> let_go;
    start(echo_context(let_go.get_future().share()));
    submit(request("old", "k1"));
    clock_.advance(650ms);
    // The request has to be in flight before the next submission; any earlier and it would be
    // overtaken in its quiet period, with no reply to drop.
    ASSERT_TRUE(server_->wait_for_requests(1, 30s));
    // The fixture's submit() would wait here for a quiet period that cannot begin while the worker
    // is held by the first reply.
    service_.submit(request("new", "k2"));  // while the first reply is held back
    let_go.set_value();
    ASSERT_TRUE(clock_.wait_for_waits(2));
    clock_.advance(650ms);
    // The worker answers in order: the overtaken reply was dealt with before this one came.
    ASSERT_TRUE(calls_.wait_for(1));
    ASSERT_EQ(calls_.calls().size(), 1u);
    EXPECT_EQ(calls_.calls()[0], std::make_tuple(std::string("AI:new"), std::string("k2"), std::uint64_t{2}));
}

// A chat request cannot be abandoned: its reply, come while the service stops, is still the
// answer, handed on before the stop returns.
TEST_F(AiServiceTest, AChatReplyThatComesWhileTheServiceStopsIsHandedOn) {
    std::promise<void> let_go;
    start(echo_context(let_go.get_future().share()));
    submit(request("ctx", "k1"));
    clock_.advance(650ms);
    ASSERT_TRUE(server_->wait_for_requests(1, 30s));
    // stop() joins the worker, which is blocked on the held reply, so it needs a thread of its own
    // while this one releases the reply.
    auto stopping = std::async(std::launch::async, [&] { service_.stop(); });
    // running() turns false before the join, so from here on the reply is sure to arrive during
    // the stop.
    ASSERT_TRUE(testsupport::poll_until([&] { return !service_.running(); }));
    let_go.set_value();
    stopping.get();
    // No waiting needed: the worker has been joined, so its callback has already returned.
    ASSERT_EQ(calls_.calls().size(), 1u);
    EXPECT_EQ(calls_.calls()[0], std::make_tuple(std::string("AI:ctx"), std::string("k1"), std::uint64_t{1}));
}

TEST_F(AiServiceTest, StopDuringTheQuietPeriodSendsNothingAndStartServesAgain) {
    start(echo_context());
    submit(request("a", "k1"));
    service_.stop();
    EXPECT_TRUE(server_->requests().empty());
    start(echo_context());
    // The pending request is taken again, its quiet period counted from its submission.
    ASSERT_TRUE(clock_.wait_for_waits(++waits_));
    // The clock has not moved since the submission, so the whole 650 ms are still to run.
    clock_.advance(650ms);
    ASSERT_TRUE(calls_.wait_for(1));
    EXPECT_EQ(std::get<0>(calls_.calls()[0]), "AI:a");
}

TEST_F(AiServiceTest, NothingIsSentWithoutWhatARequestNeeds) {
    struct Case {
        const char* what;
        void (*spoil)(ai_candidates::AiCandidateRequest&);
    };
    const Case cases[] = {
        {"disabled", [](auto& r) { r.settings.enabled = false; }},
        {"no token", [](auto& r) { r.settings.token.clear(); }},
        {"no endpoint", [](auto& r) { r.settings.endpoint.clear(); }},
        {"no model", [](auto& r) { r.settings.model.clear(); }},
        {"no pinyin", [](auto& r) { r.pinyin_segments.clear(); }},
        {"built-in with one candidate",
         [](auto& r) {
             r.settings.provider = "ondrel";
             r.candidate_texts = {"你好"};
         }},
    };
    // Would answer "AI:ctx" if a request did get out, so a missing check shows up in the result as
    // well as in the request count.
    handler_ = echo_context();
    builtin_endpoint::Client client;
    for (const Case& c : cases) {
        auto made = request("ctx", "k");
        c.spoil(made);
        // The empty last argument means no generation: the answer cannot go stale, and no worker
        // has to run.
        EXPECT_EQ(service_.query(made, client, {}), "") << c.what;
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(AiServiceTest, TheFirstCandidateOfTheReplyAsWritten) {
    struct Case {
        std::string content;
        std::string candidate;
    };
    const Case cases[] = {
        {R"({"candidates":[{"text":"  你好 ","type":"chinese"},{"text":"b"}]})", "  你好 "},
        {"<think>hmm</think>\n" + json({{"candidates", {{{"text", "你好"}}}}}).dump(), "你好"},
        {R"({"candidates":[]})", ""},
        // Controls that would cut or garble the page or the commit go; tabs and line ends are
        // a blank, so the candidate stays one line.
        {R"({"candidates":[{"text":"事\u0000实\u001b\u009b\u202e\t好\r\n"}]})", "事实 好 "},
        {R"({"candidates":[{"text":"\u0000"}]})", ""},
        {R"({"candidates":[{"text":"妮\u2028好\u2029x"}]})", "妮 好 x"},
        // Nothing visible left: no candidate, rather than one that commits a space.
        {R"({"candidates":[{"text":"\t\r\n\u0085\u007f"}]})", ""},
        {R"({"candidates":[{"text":" \u3000\u2029"},{"text":"b"}]})", ""},
        {R"({"candidates":[{"type":"chinese"}]})", ""},
        {R"({"candidates":{"text":"x"}})", ""},
        {R"({"candidates":["x"]})", ""},
        {R"(["x"])", ""},
        {"plain words", ""},
    };
    builtin_endpoint::Client client;
    for (const Case& c : cases) {
        handler_ = [&](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Response{200, "application/json", aitest::chat_reply(c.content)};
        };
        EXPECT_EQ(service_.query(request("ctx", "k"), client, {}), c.candidate) << c.content;
    }
}

TEST_F(AiServiceTest, AnAnswerThatShowsNothingIsNoCandidate) {
    std::string answer;
    handler_ = [&](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response{200, "application/json", candidates_reply(answer)};
    };
    builtin_endpoint::Client client;
    for (const auto& [name, text] : testsupport::invisible_answers()) {
        answer = text;
        EXPECT_EQ(service_.query(request("ctx", "k"), client, {}), "") << name;
    }
    // The counterpart: text with something visible must come back unchanged, invisible characters
    // included.
    for (const auto& [name, text] : testsupport::visible_among_invisible()) {
        answer = text;
        EXPECT_EQ(service_.query(request("ctx", "k"), client, {}), text) << name;
    }
}

TEST(AiCacheKey, LeavesOutTokenEnabledAndInputKey) {
    auto a = aitest::chat_request({"ni"}, "c", "custom", "https://e/", "m");
    auto b = a;
    b.settings.token = "other";
    b.settings.enabled = false;
    b.input = "other";
    EXPECT_EQ(ai_candidates::request_cache_key(a), ai_candidates::request_cache_key(b));
    // The thinking setting is part of the key, so changing it must not bring back an answer made
    // under the old one.
    b.settings.thinking = "high";
    EXPECT_NE(ai_candidates::request_cache_key(a), ai_candidates::request_cache_key(b));
    a.preceding_text = "\xff";  // not UTF-8: replaced, not refused
    // These bytes are U+FFFD in UTF-8, put in place of the bad byte. The JSON library's default
    // handling would throw instead.
    EXPECT_NE(ai_candidates::request_cache_key(a).find("\xef\xbf\xbd"), std::string::npos);
}

TEST(AiResultCache, ClearsWholeWhenANewKeyFindsItFull) {
    ai_candidates::ResultCache cache;
    for (int i = 0; i < 128; ++i) cache.store("k" + std::to_string(i), "v");
    EXPECT_EQ(cache.size(), 128u);
    cache.store("k5", "again");  // an existing key replaces its value
    EXPECT_EQ(cache.size(), 128u);
    EXPECT_EQ(*cache.find("k5"), "again");
    // The key is new and the cache full, so the empty result must be refused before the capacity
    // check, or it would wipe the 128 entries.
    cache.store("k-new", "");  // empty results are not kept
    EXPECT_EQ(cache.size(), 128u);
    cache.store("k128", "v");
    // Only k128 is left: the 128 older entries went first, then it was stored.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_NE(cache.find("k128"), nullptr);
}

}  // namespace
