/*
 * Checks how the built-in endpoint's question is built, posted and turned back into a candidate
 * text, using a local HTTPS server for the posts. The two helpers fit together: numbered() gives
 * each text the number of its option key, and answer_choosing() writes a reply that picks a key,
 * so c1 must come back as 候选1. A refused or failed post shows as an empty optional, an unusable
 * answer as an empty string.
 */
#include "services/ai/builtin_endpoint.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::LoopbackHttpServer;

std::vector<std::string> numbered(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back("候选" + std::to_string(i));
    return out;
}

// The type can be set apart from the choice, so that a case can hold a valid key under the wrong
// type.
std::string answer_choosing(const std::string& choice, const std::string& type = "choice") {
    return json({{"answers", {{"candidate", {{"type", type}, {"choice", choice}}}}}}).dump();
}

TEST(BuiltinEndpointBody, OffersTheFirst32AndNone) {
    // 40 candidates are more than are offered, so criteria must hold 32 + 1 = 33 members: c0 to
    // c31, and none.
    const json body = builtin_endpoint::build_body("ondrel-1.13.0", "前文", {"ni", "hao"}, numbered(40));
    EXPECT_EQ(body["model"], "ondrel-1.13.0");
    EXPECT_EQ(body["state"], json({{"preceding_text", "前文"}, {"segmented_pinyin", {"ni", "hao"}}}));
    const json& question = body["questions"]["candidate"];
    EXPECT_EQ(question["type"], "choice");
    EXPECT_TRUE(question["instructions"].get<std::string>().starts_with("Select the Chinese input-method candidate"));
    const json& criteria = question["criteria"];
    EXPECT_EQ(criteria.size(), 33u);
    EXPECT_EQ(criteria["c0"], "候选0");
    EXPECT_EQ(criteria["c31"], "候选31");
    // body is const, and operator[] on a const json must not be given a missing key, so absence is
    // checked with contains().
    EXPECT_FALSE(criteria.contains("c32"));
    EXPECT_EQ(criteria["none"], "None of these candidates fits the pinyin and preceding text.");
}

TEST(BuiltinEndpointAnswer, NamesAnOfferedOptionOrNothing) {
    struct Case {
        std::string reply;
        std::size_t candidates;
        std::string chosen;
    };
    // c3 is one past the end of three candidates. c35 exists among 40 but lies beyond the 32
    // offered. c01 shows that a key must match as text, not by its number. The malformed replies
    // must give an empty string rather than throw.
    const Case cases[] = {
        {answer_choosing("c1"), 3, "候选1"},
        {answer_choosing("c0"), 3, "候选0"},
        {answer_choosing("none"), 3, ""},
        {answer_choosing("c3"), 3, ""},
        {answer_choosing("c31"), 40, "候选31"},
        {answer_choosing("c35"), 40, ""},
        {answer_choosing("c01"), 3, ""},
        {answer_choosing("c1", "text"), 3, ""},
        {R"({"answers":{"candidate":{"type":"choice","choice":1}}})", 3, ""},
        {R"({"answers":{"candidate":{"type":"choice"}}})", 3, ""},
        {R"({"answers":[]})", 3, ""},
        {"[]", 3, ""},
        {"not json", 3, ""},
        {"", 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(builtin_endpoint::parse_answer(c.reply, numbered(c.candidates)), c.chosen) << c.reply;
}

TEST(BuiltinEndpointPost, SendsOnlyToTheExactBuiltInUrlWithAToken) {
    struct Case {
        const char* what;
        std::string endpoint_suffix;  // appended to the built-in URL ("!upper" upper-cases it)
        std::string token;
        bool stale;
        bool sent;
    };
    const Case cases[] = {
        {"exact", "", "tok", false, true},
        {"trailing slash", "/", "tok", false, false},
        {"letter case", "!upper", "tok", false, false},
        {"empty token", "", "", false, false},
        {"stale before sending", "", "tok", true, false},
    };
    for (const Case& c : cases) {
        // A fresh server for each case keeps the request count below from including earlier cases.
        testsupport::TrustedHttpsServer server([](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Response{200, "application/json", answer_choosing("c0")};
        });
        const std::string builtin = server.url("/v1/choose");
        std::string endpoint = builtin + (c.endpoint_suffix == "!upper" ? "" : c.endpoint_suffix);
        // Swaps the ten characters of the path for a copy with a capital V. Host and port stay the
        // same, so a request sent by mistake would still reach this server and be counted.
        if (c.endpoint_suffix == "!upper") endpoint.replace(endpoint.find("/v1/choose"), 10, "/V1/choose");
        const auto reply = builtin_endpoint::post_once(builtin, endpoint, c.token, "{}", [&] { return c.stale; });
        EXPECT_EQ(reply.has_value(), c.sent) << c.what;
        // The count at the server tells a call that was never sent from one that was sent and then
        // gave no reply.
        EXPECT_EQ(server->requests().size(), c.sent ? 1u : 0u) << c.what;
        if (c.sent) {
            const auto request = server->requests().at(0);
            EXPECT_EQ(request.header("Authorization"), "Bearer " + c.token);
            EXPECT_EQ(request.header("Content-Type"), "application/json");
            EXPECT_EQ(request.body, "{}");
        }
    }
}

TEST(BuiltinEndpointPost, FailuresGiveNoReply) {
    struct Case {
        const char* what;
        int status;
        std::size_t size;
    };
    const Case cases[] = {
        {"server error", 500, 0},
        {"exactly 1 MiB", 200, 1024 * 1024},
        {"over 1 MiB", 200, 1024 * 1024 + 1},
    };
    for (const Case& c : cases) {
        testsupport::TrustedHttpsServer server([&](const LoopbackHttpServer::Request&) {
            LoopbackHttpServer::Response response{c.status, "application/json", answer_choosing("c0")};
            // Sets the body size on both sides of the limit: 1048576 bytes must pass and 1048577
            // must not.
            response.size = c.size;
            return response;
        });
        const auto reply = builtin_endpoint::post_once(server.url(), server.url(), "tok", "{}", {});
        const bool expected = c.status == 200 && c.size <= 1024 * 1024;
        EXPECT_EQ(reply.has_value(), expected) << c.what;
        if (reply) {
            EXPECT_EQ(builtin_endpoint::parse_answer(*reply, numbered(2)), "候选0") << c.what;
        }
    }
}

TEST(BuiltinEndpointPost, GoingStaleEndsTheCallAtOnce) {
    testsupport::TrustedHttpsServer server([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response;
        response.hang = true;
        return response;
    });
    std::atomic<bool> stale{false};
    std::thread marker([&] {
        // Waits until the request has arrived, so that the call goes stale in flight. Setting the
        // flag earlier would test the refusal before sending instead.
        if (server->wait_for_requests(1, 30s)) stale.store(true);
    });
    builtin_endpoint::Client client;
    const auto reply = builtin_endpoint::post(client, server.url(), server.url(), "tok", "{}", [&] { return stale.load(); });
    // The thread uses server and stale by reference, and destroying a std::thread that is still
    // joinable ends the program.
    marker.join();
    EXPECT_FALSE(reply.has_value());
    EXPECT_TRUE(server->wait_for_abandoned(1, 30s));
}

}  // namespace
