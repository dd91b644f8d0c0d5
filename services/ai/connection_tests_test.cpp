/*
 * Drives run() and list_models() through tables of requests against a loopback HTTP server, and
 * checks the ok flag, the user's sentence and what went over the wire. Each row's reply is put
 * into one shared answer variable that the server's handler reads, so it must be assigned before
 * the call it serves. The server's request log grows over a whole test, which makes the counts and
 * the later look at single requests depend on row order. The chat probe body and the models URL
 * are plain functions of their arguments and are compared without a server.
 */
#include "services/ai/connection_tests.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/loopback_http_server.h"

namespace connection_test {
namespace {

using testsupport::LoopbackHttpServer;

ConnectionTestRequest make(std::string kind, std::unordered_map<std::string, std::string> fields) {
    return {std::move(kind), std::move(fields)};
}

// Covers three outcomes in one table: requests refused on their fields alone, replies taken as
// success, and replies turned into an error sentence. The server stays up throughout, so a refused
// row that still sent something to it would be noticed.
TEST(ConnectionTest, DispatchRefusalsAndReplies) {
    LoopbackHttpServer::Response answer;
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) { return answer; });
    const std::string url = server.base_url() + "/v1/audio/transcriptions";
    struct Case {
        ConnectionTestRequest request;
        LoopbackHttpServer::Response response;
        bool ok;
        std::string message;
        bool sends;
    };
    // Near pairs mark the borders. "translation" is unsupported, while "translation." with nothing
    // after the dot is tested as a custom endpoint. " <key> " is still a placeholder after
    // trimming. "Doubao" with a capital is expected to do the plain upload to the given endpoint.
    // An empty transcript with status 200 is a success, since silence holds no words. Error text
    // comes from error.message or errorMsg, and an empty body leaves only the HTTP status. The
    // ondrel row names this server as its endpoint, yet no request may arrive here.
    const Case cases[] = {
        {make("translation", {}), {}, false, "不支持的配置测试类型。", false},
        {make("translation.", {{"endpoint", "ftp://x"}}), {}, false, "请先填写有效的翻译接口地址。", false},
        {make("translation.tencent", {{"secretId", "id"}, {"secretKey", " <key> "}}), {}, false,
         "请先填写有效的 SecretId 和 SecretKey。", false},
        {make("translation.ai", {{"token", "ignored"}}), {}, false,
         "请先在「AI 与云联想」页面填写有效的接口地址、Token 和模型。", false},
        {make("translation.niutrans", {{"appId", "a"}}), {}, false, "请先填写有效的 APP ID 和 API Key。", false},
        {make("translation.deepl", {{"endpoint", url}, {"apiKey", "k"}}),
         {200, "application/json", R"({"translations":[{"text":"test"}]})"}, true, "连接成功，翻译服务配置有效。", true},
        {make("translation.deepl", {{"endpoint", url}, {"apiKey", "k"}}), {200, "application/json", "{}"}, false,
         "测试失败：服务未返回有效译文，请检查凭据、接口地址和网络。", true},
        {make("ai.assistant", {{"provider", "ondrel"}, {"endpoint", url}, {"token", "k"}, {"model", "m"}}), {}, false,
         "Ondrel 未返回有效选择，请检查 Key、模型、官方接口地址和网络。", false},
        {make("voice.asr",
              {{"provider", "openai"}, {"token", " \t\r\n"}, {"endpoint", url}, {"model", "m"}}),
         {},
         false,
         "请先填写有效的 API Key。",
         false},
        {make("voice.asr", {{"token", "<key>"}, {"endpoint", url}, {"model", "m"}}),
         {},
         false,
         "请先填写有效的 API Key。",
         false},
        {make("voice.asr", {{"token", "FAKESECRET_1"}, {"endpoint", url}, {"model", "m"}}),
         {},
         false,
         "请先填写有效的 API Key。",
         false},
        {make("voice.asr", {{"token", "k"}, {"endpoint", "ftp://x"}, {"model", "m"}}),
         {},
         false,
         "请填写有效的 HTTPS 接口地址和模型名。",
         false},
        {make("voice.asr", {{"provider", "doubao"}, {"authMode", "legacy"}, {"token", "k"}}),
         {},
         false,
         "请先填写有效的 App ID 和 Access Token。",
         false},
        {make("voice.asr", {{"provider", "doubao"}, {"token", ""}}),
         {},
         false,
         "请先填写有效的 API Key。",
         false},
        {make("voice.asr",
              {{"provider", "Doubao"}, {"token", "sk-1"}, {"endpoint", url}, {"model", "m"}}),
         {200, "application/json", R"({"text":""})"},
         true,
         "连接成功，API Key 和模型配置有效。",
         true},
        {make("voice.asr", {{"token", "sk-1"}, {"endpoint", url}, {"model", "m"}}),
         {401, "application/json", R"({"error":{"message":"Invalid key"}})"},
         false,
         "测试失败：Invalid key",
         true},
        {make("voice.polish", {{"token", "sk-1"}, {"endpoint", url}, {"model", "m"}}),
         {500, "text/plain", ""},
         false,
         "测试失败：HTTP 500",
         true},
        {make("ai.assistant", {{"token", "sk-1"}, {"endpoint", url}, {"model", "m"}}),
         {403, "application/json", R"({"errorMsg":"denied"})"},
         false,
         "测试失败：denied",
         true},
    };
    // Running total of the requests expected so far; adding the bool counts 1 for a row that sends
    // and 0 for one that does not.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        answer = c.response;
        const ConnectionTestResult result = run(c.request);
        EXPECT_EQ(result.ok, c.ok) << c.request.kind << " " << c.message;
        EXPECT_EQ(result.message, c.message) << c.request.kind;
        sent += c.sends;
        // Compared after each row, so a stray or repeated request is pinned to the row that caused
        // it.
        EXPECT_EQ(server.requests().size(), sent) << c.message;
    }
    // The upload probe: a second of silence, then the model, under the token.
    const auto requests = server.requests();
    // The first match is the upload of the "Doubao" row, the earliest transcription row that
    // sends.
    const auto upload = *std::find_if(requests.begin(), requests.end(), [](const auto& request) {
        return request.body.find("credential-test.wav") != std::string::npos;
    });
    EXPECT_EQ(upload.header("Authorization"), "Bearer sk-1");
    const auto file = upload.body.find(
        "name=\"file\"; filename=\"credential-test.wav\"\r\nContent-Type: audio/wav");
    ASSERT_NE(file, std::string::npos);
    // The file part has to come before the model part, whose whole content is the "m" of the row.
    EXPECT_LT(file, upload.body.find("name=\"model\"\r\n\r\nm\r\n"));
    EXPECT_NE(upload.body.find("RIFF"), std::string::npos);
    // Strictly greater, because the form's boundaries, part headers and model field come on top of
    // the audio.
    EXPECT_GT(upload.body.size(), 32044u);

}

// Compares whole serialized strings. nlohmann::json keeps object keys sorted, so the expected
// bodies are in alphabetical order whatever order the builder sets them in. "OpenAI" and "openai"
// both get max_completion_tokens, the other two providers max_tokens. The reasoning model gets 32
// tokens and a low effort where the rest get 1, and deepseek and siliconflow each switch thinking
// off with a field of their own.
TEST(ConnectionTest, ChatProbeBody) {
    struct Case {
        std::string provider, model, endpoint, body;
    };
    const Case cases[] = {
        {"OpenAI", "gpt-5-mini", "https://api.openai.com/v1/chat/completions",
         R"({"max_completion_tokens":32,"messages":[{"content":"Reply OK","role":"user"}],"model":"gpt-5-mini","reasoning_effort":"low","stream":false})"},
        {"openai", "gpt-4o-mini", "https://api.openai.com/v1/chat/completions",
         R"({"max_completion_tokens":1,"messages":[{"content":"Reply OK","role":"user"}],"model":"gpt-4o-mini","stream":false})"},
        {"deepseek", "d", "https://api.deepseek.com/chat/completions",
         R"({"max_tokens":1,"messages":[{"content":"Reply OK","role":"user"}],"model":"d","stream":false,"thinking":{"type":"disabled"}})"},
        {"siliconflow", "s", "https://api.siliconflow.cn/v1/chat/completions",
         R"({"enable_thinking":false,"max_tokens":1,"messages":[{"content":"Reply OK","role":"user"}],"model":"s","stream":false})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_chat_probe(c.provider, c.model, c.endpoint), c.body);
}

// The query or fragment stays behind the new path, trailing slashes go, an endpoint already ending
// in /models is not doubled, and one without a known suffix just gets /models appended.
TEST(ConnectionTest, ModelsUrl) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://host/v1/audio/transcriptions?x=1", "https://host/v1/models?x=1"},
        {"https://host/v1/chat/completions/", "https://host/v1/models"},
        {"https://host/v1/speech_to_text#f", "https://host/v1/models#f"},
        {"https://host/v1/models//", "https://host/v1/models"},
        {"https://host/v1", "https://host/v1/models"},
    };
    for (const auto& [endpoint, url] : cases) EXPECT_EQ(models_url(endpoint), url) << endpoint;
}

TEST(ConnectionTest, ModelLists) {
    LoopbackHttpServer::Response answer;
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) { return answer; });
    // Names no model: listing has to work before one is chosen. The query is there to be found
    // again in the request target below.
    const auto request =
        make("voice.asr",
             {{"token", "sk-1"}, {"endpoint", server.base_url() + "/v1/audio/transcriptions?x=1"}});
    struct Case {
        LoopbackHttpServer::Response response;
        bool ok;
        std::string message;
        std::vector<std::string> models;
    };
    // A bare array may mix strings and objects with an id, but under "data" only objects with a
    // string id count, so "plain" and {"id":1} drop out. A 200 reply that leaves no usable name is
    // a failure. The last row's body is a good list; its 16777217, which is 2^24 + 1, must make
    // the fetch fail all the same.
    const Case cases[] = {
        {{200, "application/json", R"(["b","a",{"id":"c"},"b",3])"},
         true,
         "获取成功",
         {"a", "b", "c"}},
        {{200, "application/json", R"({"data":[{"id":"z"},{"id":"y"},"plain",{"id":1}]})"},
         true,
         "获取成功",
         {"y", "z"}},
        {{200, "application/json", R"({"data":["plain"]})"},
         false,
         "获取成功但未解析到可用模型。",
         {}},
        {{200, "application/json", "not json"}, false, "解析服务返回的模型列表失败。", {}},
        {{401, "application/json", R"({"error":"bad token"})"},
         false,
         "获取模型列表失败：bad token",
         {}},
        {{200, "application/json", R"(["a"])", false, "", {}, 16777217},
         false,
         "获取模型列表失败：",
         {}},
    };
    for (const auto& c : cases) {
        answer = c.response;
        const ModelListResult result = list_models(request);
        EXPECT_EQ(result.ok, c.ok) << c.response.body;
        EXPECT_EQ(result.message.substr(0, c.message.size()), c.message);
        // Together with the prefix check this demands an exact message from all rows but the last.
        // There some reason must follow the prefix, and its wording is left open.
        EXPECT_EQ(result.message.size() > c.message.size(), c.message == "获取模型列表失败：")
            << result.message;
        EXPECT_EQ(result.models, c.models);
    }
    EXPECT_EQ(server.requests().at(0).target, "/v1/models?x=1");
    EXPECT_EQ(server.requests().at(0).method, "GET");

    // This list comes back with neither endpoint nor token given.
    EXPECT_EQ(list_models(make("ai.assistant", {{"provider", "ondrel"}})).models,
              std::vector<std::string>{"ondrel-1.13.0"});
    // run() tests translation.ai, but list_models() does not serve it.
    EXPECT_EQ(list_models(make("translation.ai", {})).message, "不支持的模型列表类型。");
    EXPECT_EQ(list_models(make("voice.polish", {{"token", "k"}, {"endpoint", "host/v1"}})).message,
              "请先填写以 http:// 或 https:// 开头的接口地址。");
}

}  // namespace
}  // namespace connection_test
