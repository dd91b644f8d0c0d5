/*
 * Pins down the chat request in two groups. The ChatBody tests build bodies in memory and compare
 * members, limits and time-outs with tables of provider, model and thinking option. The ChatPost
 * tests send a fixed body to a local HTTPS server whose reply is shaped by the case, then check
 * what the caller gets back or what the server received. Requests and well-formed replies come
 * from the shared aitest helpers, so a case states just what it varies.
 */
#include "services/ai/chat_request.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/ai/ai_test_support.h"
#include "tests/support/loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::LoopbackHttpServer;

// Each row fixes the whole set of options at once, because token member, limit, temperature,
// reasoning members and time-out have to change together.
TEST(ChatBody, OptionsFollowProviderModelAndThinking) {
    struct Case {
        const char* provider;
        const char* endpoint;
        const char* model;
        const char* thinking;
        const char* token_member;
        int tokens;
        bool temperature;
        json reasoning_effort;  // null: absent
        json thinking_member;   // null: absent
        std::chrono::milliseconds timeout;
    };
    const char* openai = "https://api.openai.com/v1/chat/completions";
    const char* deepseek = "https://api.deepseek.com/chat/completions";
    const char* silicon = "https://api.siliconflow.cn/v1/chat/completions";
    // The rows that look alike matter most. gpt-5 under the custom provider is treated as a plain
    // model, since the provider id decides. DeepSeek with high thinking keeps its temperature,
    // unlike the OpenAI reasoning models. The provider name deepseek on an unrelated host gets no
    // thinking member, and neither does SiliconFlow with high.
    const Case cases[] = {
        {"OpenAI", openai, "gpt-4o-mini", "disabled", "max_completion_tokens", 512, true, nullptr, nullptr, 8000ms},
        {"openai", openai, "GPT-5.1", "disabled", "max_completion_tokens", 8192, false, "low", nullptr, 30000ms},
        {"openai", openai, "gpt-5-mini", "disabled", "max_completion_tokens", 8192, false, "low", nullptr, 30000ms},
        {"openai", openai, "o3-mini", "disabled", "max_completion_tokens", 8192, false, "low", nullptr, 30000ms},
        {"custom", "https://example.org/v1", "gpt-5", "disabled", "max_tokens", 512, true, nullptr, nullptr, 8000ms},
        {"deepseek", deepseek, "deepseek-chat", "high", "max_tokens", 8192, true, "high", {{"type", "enabled"}},
         30000ms},
        {"deepseek", deepseek, "deepseek-chat", "disabled", "max_tokens", 512, true, nullptr, {{"type", "disabled"}},
         8000ms},
        {"siliconflow", silicon, "Qwen/Qwen3-8B", "high", "max_tokens", 512, true, nullptr, nullptr, 8000ms},
        {"deepseek", "https://llm.example.org/v1", "deepseek-chat", "high", "max_tokens", 512, true, nullptr, nullptr,
         8000ms},
    };
    for (const Case& c : cases) {
        const auto request = aitest::chat_request({"ni", "hao"}, "", c.provider, c.endpoint, c.model, c.thinking);
        const json body = ai_request::build_chat_body(request);
        const std::string what = std::string(c.provider) + " " + c.model + " " + c.thinking;
        // A missing member reads as 0, which matches no row, so a limit sent under the wrong name
        // fails here.
        EXPECT_EQ(body.value(c.token_member, 0), c.tokens) << what;
        // The other token member must be absent, so that the service never gets two limits.
        EXPECT_FALSE(body.contains(std::string(c.token_member) == "max_tokens" ? "max_completion_tokens" : "max_tokens"))
            << what;
        EXPECT_EQ(body.contains("temperature"), c.temperature) << what;
        // body is const, so temperature may be indexed only when the row says it is present.
        if (c.temperature) {
            EXPECT_EQ(body["temperature"], 0.2) << what;
        }
        // An absent member reads as a null json, which is how a null in the table stands for "not
        // sent".
        EXPECT_EQ(body.value("reasoning_effort", json()), c.reasoning_effort) << what;
        EXPECT_EQ(body.value("thinking", json()), c.thinking_member) << what;
        EXPECT_EQ(ai_request::chat_timeout(request.settings), c.timeout) << what;
        EXPECT_EQ(body["model"], c.model);
        EXPECT_EQ(body["stream"], false);
        EXPECT_EQ(body["response_format"], json({{"type", "json_object"}}));
    }
}

TEST(ChatBody, MessagesCarryPromptAndUserText) {
    auto request = aitest::chat_request({"ni", "hao"}, "", "deepseek", "https://api.deepseek.com/chat/completions",
                                        "deepseek-chat", "disabled");
    request.settings.prompt = "system words";
    // Checked before the request is changed: an empty context is still sent as an empty string
    // rather than left out, and the limit of 3 comes from the helper.
    EXPECT_EQ(ai_request::user_text(request), R"({"candidate_limit":3,"context":"","segmented_pinyin":["ni","hao"]})");
    request.preceding_text = "我说";
    request.settings.candidate_limit = 7;
    const json body = ai_request::build_chat_body(request);
    // The user content is a string that holds JSON, not a nested object, so it is compared as raw
    // text.
    const json expected = json::array({{{"role", "system"}, {"content", "system words"}},
                                       {{"role", "user"},
                                        {"content", R"({"candidate_limit":7,"context":"我说","segmented_pinyin":["ni","hao"]})"}}});
    EXPECT_EQ(body["messages"], expected);
    // Compact, members sorted, UTF-8 as is.
    EXPECT_NE(body.dump().find(R"("max_tokens":512,"messages":[{"content":"system words","role":"system"})"),
              std::string::npos);
}

TEST(ChatBody, ReasoningModelIds) {
    for (const char* id : {"gpt-5", "GPT-6", "gpt-5.1", "gpt-5-mini", "o1", "o3-mini", "O9"})
        EXPECT_TRUE(ai_request::is_reasoning_model_id(id)) << id;
    // Near misses on each side of the rule: a longer number (gpt-50, o10), a missing separator
    // (gpt-5x, o1mini), a zero, and ids too short to index.
    for (const char* id : {"gpt-50", "gpt-4o", "o1mini", "o10", "omni", "o0", "", "gpt-5x", "o"})
        EXPECT_FALSE(ai_request::is_reasoning_model_id(id)) << id;
}

TEST(ChatPost, ReadsTheFirstChoiceContentOnly) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::size_t size;  // padded to, 0: as is
        std::optional<std::string> content;
    };
    const std::string good = aitest::chat_reply("hello");
    // The two failing statuses differ on purpose: 401 carries no content, while 500 carries a good
    // answer that must still be ignored. The 1 MiB pair shows that the limit itself is allowed and
    // one byte more is not.
    const Case cases[] = {
        {"ok", 200, good, 0, "hello"},
        {"exactly 1 MiB", 200, good, 1024 * 1024, "hello"},
        {"one byte more", 200, good, 1024 * 1024 + 1, std::nullopt},
        {"unauthorised with an error body", 401, R"({"error":{"message":"bad key"}})", 0, std::nullopt},
        {"server error with content", 500, good, 0, std::nullopt},
        {"empty choices", 200, R"({"choices":[]})", 0, std::nullopt},
        {"content not a string", 200, R"({"choices":[{"message":{"content":5}}]})", 0, std::nullopt},
        {"no message", 200, R"({"choices":[{}]})", 0, std::nullopt},
        {"not JSON", 200, "<html>", 0, std::nullopt},
        {"root not an object", 200, "[1]", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // The handler holds the row by reference, which is sound because the server is destroyed
        // at the end of each pass, before the row changes.
        testsupport::TrustedHttpsServer server([&](const LoopbackHttpServer::Request&) {
            LoopbackHttpServer::Response response{c.status, "application/json", c.body};
            response.size = c.size;
            return response;
        });
        EXPECT_EQ(ai_http::post_chat_completion(server.url("/v1/chat"), "tok-1", "{}", 8000ms), c.content) << c.what;
    }
}

TEST(ChatPost, SendsBodyAndBearerToTheEndpointAsTyped) {
    testsupport::TrustedHttpsServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response{200, "application/json", aitest::chat_reply("x")};
    });
    // Mixed case and a query string would reveal a URL that was normalised or cut on the way.
    ASSERT_TRUE(ai_http::post_chat_completion(server.url("/Some/Path?q=1"), "tok-1", R"({"a":1})", 8000ms));
    const auto requests = server->requests();
    // Stops the test unless there is exactly one request, since the lines below index the first.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/Some/Path?q=1");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
}

TEST(ChatPost, ATimeOutGivesNoReply) {
    testsupport::TrustedHttpsServer server([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response{200, "application/json", aitest::chat_reply("late")};
        // The reply would be valid if it arrived, so an empty result can come only from the 200 ms
        // time-out.
        response.hang = true;
        return response;
    });
    EXPECT_EQ(ai_http::post_chat_completion(server.url(), "t", "{}", 200ms), std::nullopt);
}

}  // namespace
