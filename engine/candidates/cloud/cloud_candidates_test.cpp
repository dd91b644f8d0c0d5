/*
 * Tests the cloud request path, the reply parser and the worker that sends typed text to a server
 * and passes answers to a callback. The worker tests use a loopback HTTP server, and all but the
 * last count the quiet period on a stepped clock moved by the test. A query waits out that period,
 * is fetched, and comes back through Delivered as one string. A request that must not happen
 * leaves nothing to wait for, so such tests submit a further query and count the requests once its
 * answer is in.
 */
#include "engine/candidates/cloud/cloud_candidates.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <mutex>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "engine/candidates/cloud/cloud_ticket.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/invisible_answers.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/stepped_clock.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;

TEST(CloudRequest, RequestPath) {
    // The flag changes only the itc value, and a space in the text has to come out as %20.
    EXPECT_EQ(cloud_candidates::request_path("ni hao", false),
              "/request?text=ni%20hao&itc=zh-t-i0-pinyin&num=1&ie=utf-8&oe=utf-8");
    EXPECT_EQ(cloud_candidates::request_path("kana", true), "/request?text=kana&itc=ja-t-i0-und&num=1&ie=utf-8&oe=utf-8");
}

TEST(CloudRequest, ParseReply) {
    struct Case {
        std::string body;
        std::string candidate;
    };
    // The parser takes the first candidate of the first result, and the status must match SUCCESS
    // in exact case. A run of tabs, line breaks and separators becomes one space, so U+0085, CR
    // and LF at the end leave a single trailing space, while NUL and U+202E vanish. The escapes
    // stand in raw strings, so they reach parse_reply undecoded.
    for (const Case& c : {
             Case{R"(["SUCCESS",[["nihao",["你好","拟好"],[],{}]]])", "你好"},
             Case{R"(["SUCCESS",[["nihao",["你好"]],["x",["y"]]]])", "你好"},
             Case{R"(["SUCCESS",[["nihao",["你\u0000好\u202e"]]]])", "你好"},
             Case{R"(["SUCCESS",[["nihao",["妮\t好\u0085\r\n"]]]])", "妮 好 "},
             Case{R"(["SUCCESS",[["nihao",["妮\u2028好\u2029x"]]]])", "妮 好 x"},
             Case{R"(["SUCCESS",[["nihao",["\t\r\n\u0085\u007f"]]]])", ""},  // blank: no candidate
             Case{R"(["FAILED_TO_PROCESS_REQUEST",[["nihao",["你好"]]]])", ""},
             Case{R"(["success",[["nihao",["你好"]]]])", ""},
             Case{R"(["SUCCESS"])", ""},
             Case{R"(["SUCCESS",[]])", ""},
             Case{R"(["SUCCESS",[["nihao"]]])", ""},  // the first result has no candidate list
             Case{R"(["SUCCESS",[["nihao",[]]]])", ""},
             Case{R"(["SUCCESS",[["nihao",[7]]]])", ""},
             Case{R"(["SUCCESS",[["nihao","你好"]]])", ""},
             Case{R"({"status":"SUCCESS"})", ""},
             Case{R"(["SUCCESS",[["nihao",["你好"])", ""},  // cut short
             Case{"", ""},
         }) {
        EXPECT_EQ(cloud_candidates::parse_reply(c.body), c.candidate) << c.body;
    }
}

TEST(CloudRequest, AnAnswerThatShowsNothingIsNoCandidate) {
    // Built through the JSON library, so that a candidate with control characters or quotes still
    // gives a well-formed body.
    const auto reply = [](const std::string& candidate) {
        using nlohmann::json;
        return json::array({"SUCCESS", json::array({json::array({"nihao", json::array({candidate})})})}).dump();
    };
    for (const auto& [name, text] : testsupport::invisible_answers())
        EXPECT_EQ(cloud_candidates::parse_reply(reply(text)), "") << name;
    // Here the text must come back unchanged, so the parser cannot pass by stripping every
    // character of the invisible kind.
    for (const auto& [name, text] : testsupport::visible_among_invisible())
        EXPECT_EQ(cloud_candidates::parse_reply(reply(text)), text) << name;
}

// The candidates delivered by the worker, in order.
class Delivered {
public:
    cloud_candidates::Callback callback() {
        // The lambda keeps a bare pointer to this object, so a Delivered must outlive the worker
        // that calls it. An item reads query=candidate@generation, such as "hao=好@7".
        return [this](const std::string& candidate, const std::string& query, std::uint64_t generation) {
            {
                std::lock_guard lock(mutex_);
                items_.push_back(query + "=" + candidate + "@" + std::to_string(generation));
            }
            // Notifying after the lock is released lets the woken test take the mutex at once.
            changed_.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Accepts more items than asked for, so a surplus delivery shows up in the later
        // comparison of items() and not as a time-out here.
        return changed_.wait_for(lock, 30s, [&] { return items_.size() >= count; });
    }
    std::vector<std::string> items() {
        // The copy is made under the lock because the worker may still be adding items from its
        // own thread.
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> items_;
};

std::string success_reply(const std::string& input, const std::string& candidate) {
    // Both strings are pasted in without escaping, so they must not hold a quote or a backslash.
    return R"(["SUCCESS",[[")" + input + R"(",[")" + candidate + R"("],[],{}]]])";
}

// The query text of a recorded request.
std::string query_text(const LoopbackHttpServer::Request& request) {
    // In "/request?text=ni&itc=..." the label is found at 9, so the text starts at 14 and ends at
    // the first "&", at 16. The result is still percent-encoded, which makes no difference to the
    // plain words used here.
    const std::size_t start = request.target.find("text=") + 5;
    return request.target.substr(start, request.target.find('&') - start);
}

class CloudWorker : public ::testing::Test {
protected:
    void SetUp() override { testsupport::fresh_settings(); }
    void TearDown() override {
        // The worker is stopped before the settings are reset, so it does not run across that
        // change.
        worker.stop();
        testsupport::fresh_settings();
    }
    void start(const LoopbackHttpServer& server) {
        // The endpoint is set before the start, so that even the first request goes to the
        // loopback server.
        worker.set_endpoint(server.base_url());
        worker.start(delivered.callback());
    }
    // Submits and lets the quiet period pass.
    std::uint64_t query(const std::string& text, bool japanese = false) {
        const std::uint64_t generation = worker.submit_query(text, japanese);
        clock.advance(cloud_candidates::kQuietPeriod);
        return generation;
    }
    testsupport::SteppedClock clock;
    Delivered delivered;
    // Declared last and so destroyed first, while the clock and the Delivered object it uses still
    // exist.
    cloud_candidates::CloudWorker worker{clock};
};

TEST_F(CloudWorker, OneRequestForABurstOfTyping) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
        return LoopbackHttpServer::Response{200, "application/json", success_reply(query_text(request), "你好")};
    });
    start(server);
    std::uint64_t generation = 0;
    std::size_t waits = 0;
    for (const char* input : {"n", "ni", "nih", "niha", "nihao"}) {
        generation = worker.submit_query(input, false);
        // The worker must have begun waiting on this input before the clock moves, or the step
        // would not count towards the wait under test.
        ASSERT_TRUE(clock.wait_for_waits(++waits)) << input;
        clock.advance(100ms);
    }
    // Sent only once the input has been still for the quiet period.
    clock.advance(cloud_candidates::kQuietPeriod - 101ms);
    // Since the last key the clock has moved 100 ms plus the quiet period less 101 ms, which is 1
    // ms short. The worker must still be waiting, and the 1 ms step below completes the period.
    ASSERT_TRUE(clock.wait_for_still_waiting());
    EXPECT_TRUE(server.requests().empty());
    clock.advance(1ms);
    ASSERT_TRUE(delivered.wait_for(1));
    // Nothing more comes for the same burst: the next query is the next request.
    const std::uint64_t next = query("hao");
    ASSERT_TRUE(delivered.wait_for(2));
    const auto requests = server.requests();
    // Six submissions make two requests: one for the five keys of the burst and one for "hao".
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/request?text=nihao&itc=zh-t-i0-pinyin&num=1&ie=utf-8&oe=utf-8");
    EXPECT_NE(requests[0].head.find("User-Agent: TarnwickImeServer/1.0"), std::string::npos);
    EXPECT_EQ(delivered.items(), (std::vector<std::string>{"nihao=你好@" + std::to_string(generation),
                                                           "hao=你好@" + std::to_string(next)}));
}

TEST_F(CloudWorker, FailedRepliesYieldNothing) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
        const std::string query = query_text(request);
        // Three kinds of failure: a status other than SUCCESS, an HTTP error, and a reply that is
        // well formed and differs from a good one only in its length.
        if (query == "bad") return LoopbackHttpServer::Response{200, "application/json", R"(["FAILED",[["bad",["x"]]]])"};
        if (query == "oops") return LoopbackHttpServer::Response{500, "text/plain", "server error"};
        if (query == "huge") return LoopbackHttpServer::Response{200, "application/json", success_reply("huge", std::string(100000, 'x'))};
        return LoopbackHttpServer::Response{200, "application/json", success_reply(query, "好")};
    });
    start(server);
    // The worker takes one query at a time, so once the last is delivered the others are done.
    std::size_t sent = 0;
    for (const char* input : {"bad", "oops", "huge"}) {
        query(input);
        // Waiting for each request to arrive keeps the next query from replacing this one during
        // its quiet period, which would leave its reply untested.
        ASSERT_TRUE(server.wait_for_requests(++sent, 30s)) << input;
    }
    const std::uint64_t good = query("hao", true);
    ASSERT_TRUE(delivered.wait_for(1));
    EXPECT_EQ(delivered.items(), std::vector<std::string>{"hao=好@" + std::to_string(good)});
    EXPECT_NE(server.requests().back().target.find("&itc=ja-t-i0-und&"), std::string::npos);
}

TEST_F(CloudWorker, CancelledQueryIsNeverSent) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
        return LoopbackHttpServer::Response{200, "application/json", success_reply(query_text(request), "好")};
    });
    start(server);
    worker.submit_query("ni", false);
    // Empty text cancels. The clock has not moved since "ni" was submitted, so "ni" is still in
    // its quiet period when this replaces it.
    query("");
    ASSERT_TRUE(clock.wait_for_deadlines(1)) << "the cancel's quiet period ran out";
    // The worker takes queries in order: the next one is sent after anything the cancelled one was.
    query("hao");
    ASSERT_TRUE(delivered.wait_for(1));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(query_text(requests[0]), "hao");
}

TEST_F(CloudWorker, HangingServerIsAbandonedAtTheTimeOut) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Response response{200, "application/json", success_reply(query_text(request), "好")};
        // Only "slow" hangs, so the same server can answer the query that follows.
        response.hang = query_text(request) == "slow";
        return response;
    });
    start(server);
    query("slow");
    ASSERT_TRUE(server.wait_for_requests(1, 30s));
    // The server sees the worker give up the connection, which shows that the time-out ended the
    // request and not a reply.
    ASSERT_TRUE(server.wait_for_abandoned(1, 30s));
    // The worker is free again for the next query.
    const std::uint64_t next = query("hao");
    ASSERT_TRUE(delivered.wait_for(1));
    EXPECT_EQ(delivered.items(), std::vector<std::string>{"hao=好@" + std::to_string(next)});
}

TEST_F(CloudWorker, ResultOfAnOverriddenQueryIsDropped) {
    // The reply of the first query is held back until a newer query exists.
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open = false;
    // Declared after the mutex, condition and flag that its handler captures by reference, so the
    // server is destroyed before them.
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
        const std::string query = query_text(request);
        if (query == "ni") {
            std::unique_lock lock(gate_mutex);
            // The predicate covers a gate opened before the wait begins, and the limit lets the
            // handler finish if the test fails before opening it.
            gate.wait_for(lock, 30s, [&] { return open; });
        }
        return LoopbackHttpServer::Response{200, "application/json", success_reply(query, "你")};
    });
    start(server);
    query("ni");
    // "ni" has to be at the server before "nin" is submitted. Otherwise it would just be replaced
    // in the quiet period, and no late reply would be tested.
    ASSERT_TRUE(server.wait_for_requests(1, 30s));
    const std::uint64_t newer = query("nin");
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate.notify_all();
    ASSERT_TRUE(delivered.wait_for(1));
    // The worker handles one query at a time, so a delivered "ni" would have come ahead of "nin"
    // and be in this list.
    EXPECT_EQ(delivered.items(), std::vector<std::string>{"nin=你@" + std::to_string(newer)});
}

TEST_F(CloudWorker, TypedTextStaysHomeWhenNotAllowed) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
        return LoopbackHttpServer::Response{200, "application/json", success_reply(query_text(request), "好")};
    });
    start(server);
    // Each request's quiet period runs out before the next; the last is sent after anything the
    // others were.
    worker.request_cloud_candidates("secret", 4, 9, {false, true});
    clock.advance(cloud_candidates::kQuietPeriod);
    ASSERT_TRUE(clock.wait_for_deadlines(1));
    config::update_settings([](config::Settings& s) { s.general.cloud_candidates = false; });
    worker.request_cloud_candidates("private", 4, 9, {});
    clock.advance(cloud_candidates::kQuietPeriod);
    // The count of deadlines is cumulative: the first was the private field's, the second is that
    // of the query refused by the setting.
    ASSERT_TRUE(clock.wait_for_deadlines(2));
    config::update_settings([](config::Settings& s) { s.general.cloud_candidates = true; });
    worker.request_cloud_candidates("hao", 4, 9, {});
    clock.advance(cloud_candidates::kQuietPeriod);
    ASSERT_TRUE(delivered.wait_for(1));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(query_text(server.requests()[0]), "hao");
}

TEST_F(CloudWorker, QueriesMadeWhileStoppedAreNotSent) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
        return LoopbackHttpServer::Response{200, "application/json", success_reply(query_text(request), "好")};
    });
    worker.submit_query("early", false);
    start(server);
    // Were "early" kept for the start, its quiet period would be over now and it would be sent
    // ahead of "hao".
    clock.advance(cloud_candidates::kQuietPeriod);
    // The first query the worker takes is sent first.
    query("hao");
    ASSERT_TRUE(delivered.wait_for(1));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(query_text(server.requests()[0]), "hao");
}

TEST_F(CloudWorker, StopFromTheCallbackLetsTheThreadGo) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
        return LoopbackHttpServer::Response{200, "application/json", success_reply(query_text(request), "好")};
    });
    // Counts the quiet period on the steady clock.
    cloud_candidates::CloudWorker steady;
    steady.set_endpoint(server.base_url());
    // Shared with the callback, so the promise lives until both the test and the worker have let
    // go of it.
    auto threw = std::make_shared<std::promise<bool>>();
    steady.start([threw, &steady](const std::string&, const std::string&, std::uint64_t) {
        try {
            // The callback runs on the worker's own thread, which cannot join itself, so stop is
            // expected to throw here.
            steady.stop();
            threw->set_value(false);
        } catch (const std::system_error& e) {
            // Yields true only for the self-join error. Any other system error, or a stop that
            // returns normally, makes the test fail.
            threw->set_value(e.code() == std::errc::resource_deadlock_would_occur);
        }
    });
    steady.submit_query("ni", false);
    std::future<bool> outcome = threw->get_future();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(outcome.get());
    // Already stopped: a stop from here has nothing left to join.
    EXPECT_NO_THROW(steady.stop());
}

}  // namespace
