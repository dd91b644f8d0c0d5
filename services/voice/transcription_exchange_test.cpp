/*
 * Runs transcribe_upload against a loopback HTTP server and checks both ends: the request the
 * server received and the text or Chinese message the caller gets. A pause callback records the
 * wait before a retry instead of sleeping, so the retry case stays quick. Refused input is checked
 * by its message and by the server having seen no request. Byte-level details of the form and the
 * reply parsers are tested apart from the network elsewhere.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "services/voice/transcription_upload.h"
#include "tests/support/loopback_http_server.h"

namespace voice {
namespace {

using testsupport::LoopbackHttpServer;
using namespace std::chrono_literals;

config::VoiceInputConfig upload_settings(const std::string& provider, const std::string& endpoint) {
    config::VoiceInputConfig settings;
    settings.asr_provider = provider;
    settings.asr_endpoint = endpoint;
    settings.asr_model = "m";
    // The token is filed under the same provider name that selects it; clearing the map is how a
    // test takes it away.
    settings.asr_tokens[provider] = "sk-secret";
    return settings;
}

TEST(TranscriptionExchange, RepliesBecomeTextOrTheUsersMessage) {
    struct Case {
        std::string provider;
        LoopbackHttpServer::Response response;
        std::size_t requests;
        std::string text;
        std::string error;
    };
    // The error text comes from the body when it has a message and from the status when the body
    // is empty. A 200 whose text is a number counts as unreadable, not as an empty transcript. The
    // same 503 costs openai one request and siliconflow two, and the trace id AbC is shown as abc
    // because the header line is lower-cased before it is read.
    const Case cases[] = {
        {"openai", {200, "application/json", R"({"text":"你好"})"}, 1, "你好", ""},
        {"openai",
         {200, "application/json", R"({"text":123})"},
         1,
         "",
         "语音识别返回了无法解析的结果。"},
        {"openai",
         {401, "application/json", R"({"error":{"message":"M"}})"},
         1,
         "",
         "语音识别失败：M"},
        {"openai",
         {400, "application/json", R"({"message":"M","code":20012,"data":"D"})"},
         1,
         "",
         "语音识别失败：M（code 20012） D"},
        {"openai", {404, "text/plain", ""}, 1, "", "语音识别失败：HTTP 404"},
        {"openai", {503, "text/plain", ""}, 1, "", "语音识别失败：HTTP 503"},
        {"siliconflow",
         {503, "text/plain", "", false, "", 0ms, 0, 0, {"X-SiliconCloud-Trace-Id: AbC"}},
         2,
         "",
         "语音识别失败：HTTP 503。这是硅基流动服务端内部错误，模型名 m 本身是官方支持的。 追踪 "
         "ID：abc。"},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) { return c.response; });
        const std::vector<float> recording(8000, 0.1f);
        std::vector<std::chrono::milliseconds> pauses;
        // Passing a callback replaces the real sleep, and the list it fills shows both how often
        // and how long the upload would have waited.
        const auto result = transcribe_upload(recording, upload_settings(c.provider, server.base_url() + "/v1/t"),
                                              [&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
        EXPECT_EQ(result.text, c.text) << c.response.status;
        EXPECT_EQ(result.error, c.error) << c.response.status;
        const auto requests = server.requests();
        // Stops the test here on a wrong count, since the lines below read requests[0].
        ASSERT_EQ(requests.size(), c.requests) << c.response.status;
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/v1/t");
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-secret");
        // Only the start is compared, because the number that ends the boundary depends on how
        // many were drawn earlier in the process.
        EXPECT_EQ(requests[0]
                      .header("Content-Type")
                      .rfind("multipart/form-data; boundary=----TarnwickVoice", 0),
                  0u);
        EXPECT_NE(requests[0].body.find("name=\"model\"\r\n\r\nm\r\n"), std::string::npos);
        // The second attempt waits 400 ms first.
        EXPECT_EQ(pauses, c.requests == 2 ? std::vector<std::chrono::milliseconds>{400ms}
                                          : std::vector<std::chrono::milliseconds>{})
            << c.response.status;
    }
}

TEST(TranscriptionExchange, RefusalsSendNothing) {
    // The server would answer with a valid text, so a request sent by mistake would give an empty
    // error and fail the comparison as well.
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response{200, "application/json", R"({"text":"x"})"};
    });
    std::vector<float> with_nan(100, 0.0f);
    // A single NaN among valid samples is enough for the encoder to refuse the recording.
    with_nan[3] = std::nanf("");
    auto no_token = upload_settings("openai", server.base_url());
    no_token.asr_tokens.clear();
    auto no_model = upload_settings("custom", server.base_url());
    no_model.asr_model.clear();
    // A header line cannot carry a line break: the request cannot be set up.
    auto broken_token = upload_settings("openai", server.base_url());
    // This token is not empty, so it passes the settings checks and fails only when the request is
    // set up. That failure carries no transport error text, which selects the last message in the
    // table.
    broken_token.asr_tokens["openai"] = "sk\r\nX-Injected: 1";
    struct Case {
        config::VoiceInputConfig settings;
        std::vector<float> recording;
        std::string error;
    };
    // The one-sample recordings are valid audio, so the settings alone cause those refusals. The
    // NaN case has complete settings, so it gets past the token and model checks.
    const Case cases[] = {
        {upload_settings("openai", server.base_url()), with_nan,
         "录音数据无效或超过 20 MiB 上传限制。"},
        {no_token, {0.1f}, "ASR Token 或接口地址为空。"},
        {upload_settings("openai", ""), {0.1f}, "ASR Token 或接口地址为空。"},
        {no_model, {0.1f}, "ASR 模型名为空。"},
        {broken_token, {0.1f}, "无法初始化网络请求。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transcribe_upload(c.recording, c.settings).error, c.error);
    EXPECT_TRUE(server.requests().empty());
}

TEST(TranscriptionExchange, AnOversizedReplyFailsTheTransfer) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response{200, "application/json", R"({"text":"x"})"};
        // One byte past the limit, the smallest reply that must be cut off.
        response.size = kVoiceReplyLimit + 1;
        return response;
    });
    const auto result = transcribe_upload(std::vector<float>(10, 0.0f),
                                          upload_settings("openai", server.base_url()));
    EXPECT_EQ(result.error.rfind("语音识别请求失败：", 0), 0u) << result.error;
    // Something must follow the prefix: the transport's own description of the failure.
    EXPECT_GT(result.error.size(), std::string("语音识别请求失败：").size());
    // The message is shown to the user, so the token must not appear in it.
    EXPECT_EQ(result.error.find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace voice
