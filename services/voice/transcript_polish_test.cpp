/*
 * Checks polishing at two levels. The prompt and request-body tests call the builders directly and
 * compare text, while the wire tests run polish_text against a loopback HTTP server and look at
 * the returned text, the log and the requests received. The settings come from one helper, so a
 * case changes only what it is about. The wire tests polish the word "raw", so getting "raw" back
 * means the transcript was kept and other text means the reply was used.
 */
#include "services/voice/transcript_polish.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/voice/voice_error.h"
#include "tests/support/invisible_answers.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"

namespace voice {
namespace {

using testsupport::LoopbackHttpServer;

// The view points into the mode's own text rather than a copy. An id that matches no mode gives an
// empty view.
std::string_view prompt_of(std::string_view id) {
    for (const auto& mode : polish_modes())
        if (mode.id == id) return mode.prompt;
    return {};
}

// Polishing needs the switch, an endpoint and a token together, so the helper fills them all and a
// test then breaks one at a time. Thinking defaults to "disabled", which keeps the short 3 s
// deadline.
config::VoiceInputConfig polish_settings(const std::string& provider, const std::string& endpoint,
                                         const std::string& thinking = "disabled") {
    config::VoiceInputConfig settings;
    settings.polish_text = true;
    settings.polish_provider = provider;
    settings.polish_endpoint = endpoint;
    settings.polish_model = "pm";
    settings.polish_thinking = thinking;
    // Tokens are kept by provider name, so the key has to match polish_provider for the token to
    // be found.
    settings.polish_tokens[provider] = "sk-polish";
    return settings;
}

TEST(TranscriptPolish, BuiltInPromptsAndTheirChoice) {
    // Sizes in bytes, not characters. They pin the built-in prompts: an edit that changes a
    // prompt's length must change its number here too.
    const std::size_t lengths[] = {636, 531, 394, 551};
    ASSERT_EQ(polish_modes().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(polish_modes()[i].prompt.size(), lengths[i]) << i;

    struct Case {
        std::string id, prompt, custom_1, custom_2;
        std::string expected;
    };
    const std::string cleanup(prompt_of("cleanup"));
    // A custom slot's own text wins over polish_prompt: "custom" with P and C1 gives C1. With its
    // slot empty, custom_1 falls back to P, but custom_2 does not and gets the cleanup prompt. A
    // built-in id takes P when it is set and its own prompt otherwise.
    const Case cases[] = {
        {"faithful", "", "", "", std::string(prompt_of("faithful"))},
        {"faithful", "P", "", "", "P"},
        {"custom_2", "P", "", "", cleanup},
        {"custom_2", "", "", "C2", "C2"},
        {"custom_1", "P", "", "", "P"},
        {"custom", "P", "C1", "", "C1"},
        {"", "", "", "", cleanup},
        {"unknown", "", "", "", cleanup},
    };
    for (const auto& c : cases) {
        config::VoiceInputConfig settings;
        settings.polish_prompt_id = c.id;
        settings.polish_prompt = c.prompt;
        settings.polish_prompt_custom_1 = c.custom_1;
        settings.polish_prompt_custom_2 = c.custom_2;
        EXPECT_EQ(polish_system_prompt(settings), c.expected) << c.id;
    }
}

TEST(TranscriptPolish, RequestBodyFollowsTheProviderFamily) {
    struct Case {
        std::string provider, endpoint, thinking;
        std::string members;  // what follows "stream":false
        int timeout_ms;
    };
    // The family depends on the endpoint as well as the provider: deepseek at another host gets no
    // thinking member and keeps 3000 ms although thinking is "high". SiliconFlow ignores "max" in
    // the same way, with its thinking switched off at the front of the body.
    const Case cases[] = {
        {"siliconflow", "https://api.siliconflow.cn/v1/chat/completions", "max", "", 3000},
        {"deepseek", "https://api.deepseek.com/chat/completions", "high",
         R"(,"thinking":{"type":"enabled"})", 30000},
        {"deepseek", "https://api.deepseek.com/chat/completions", "disabled",
         R"(,"thinking":{"type":"disabled"})", 3000},
        {"deepseek", "https://llm.example.net/v1/chat/completions", "high", "", 3000},
        {"openai", "https://api.openai.com/v1/chat/completions", "high", "", 3000},
    };
    for (const auto& c : cases) {
        const auto settings = polish_settings(c.provider, c.endpoint, c.thinking);
        const std::string body = build_polish_request_body("嗯那个明天三点开会", settings);
        // Members come out in name order, so enable_thinking stands before messages and must be
        // looked for at the very start. Within a message, content precedes role for the same
        // reason.
        const std::string expected_start =
            std::string(c.provider == "siliconflow" ? R"({"enable_thinking":false,)" : "{") +
            R"("messages":[{"content":")";
        EXPECT_EQ(body.rfind(expected_start, 0), 0u) << body.substr(0, 60);
        EXPECT_NE(
            body.find(
                R"({"content":"<asr_text>\n嗯那个明天三点开会\n</asr_text>","role":"user"}],"model":"pm",)"),
            std::string::npos);
        // The word "disabled" does not contain "enabled", so this search picks out just the
        // reasoning case.
        const bool reasons = c.members.find("enabled") != std::string::npos;
        // In name order reasoning_effort falls between model and stream, so it is expected right
        // in front of stream.
        EXPECT_EQ(body.find(R"("reasoning_effort":"high","stream":false)") != std::string::npos,
                  reasons)
            << body;
        // The 14 is the length of "stream":false with its quotes. What remains is the thinking
        // member, if there is one, and the closing brace.
        EXPECT_EQ(body.substr(body.find(R"("stream":false)") + 14), c.members + "}")
            << c.provider << c.thinking;
        EXPECT_EQ(polish_timeout(settings).count(), c.timeout_ms) << c.provider << c.thinking;
    }
    // Empty content and bytes that are not UTF-8 must both surface as VoiceError, not as the JSON
    // library's own exception type.
    EXPECT_THROW(polish_request_json("m", "p", ""), VoiceError);
    EXPECT_THROW(polish_request_json("m", "p", "\xff"), VoiceError);
}

TEST(TranscriptPolish, RepliesAndFailuresOverTheWire) {
    struct Case {
        LoopbackHttpServer::Response response;
        std::string result;
        std::string logged;  // part of the log line, or "" for none
    };
    // A 200 reply that cannot be used keeps the transcript and logs one line. An error status
    // keeps it without logging, and the 429 case shows that its body is not used even when it
    // holds well-formed content.
    const Case cases[] = {
        {{200, "application/json",
          R"({"choices":[{"message":{"content":"<think>x</think>\n\n明天三点开会。"}}]})"},
         "明天三点开会。",
         ""},
        {{200, "application/json", R"({"choices":[{"message":{"content":"<think>unclosed"}}]})"},
         "raw",
         "voice: polish failed (Missing polished text), committing original asr text"},
        {{200, "application/json", R"({"choices":[]})"}, "raw", "voice: polish failed ("},
        {{200, "text/plain", "not json"}, "raw", "voice: polish failed (Invalid voice response)"},
        {{429, "application/json", R"({"choices":[{"message":{"content":"x"}}]})"}, "raw", ""},
        {{500, "application/json", ""}, "raw", ""},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) { return c.response; });
        EXPECT_EQ(polish_text("raw", polish_settings("custom", server.base_url())), c.result)
            << c.response.body;
        const auto lines = log.lines();
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty()) << c.response.body;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.response.body;
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        }
        const auto requests = server.requests();
        // One request even after a 429 or 500: polishing does not try again. The assertion also
        // guards the indexing below.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-polish");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    }

    LoopbackHttpServer unused(
        [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response{}; });
    auto off = polish_settings("custom", unused.base_url());
    off.polish_text = false;
    auto no_token = polish_settings("custom", unused.base_url());
    no_token.polish_tokens.clear();
    for (const auto& settings : {off, no_token}) EXPECT_EQ(polish_text("raw", settings), "raw");
    EXPECT_EQ(polish_text("", polish_settings("custom", unused.base_url())), "");
    // A failed exchange would return "raw" as well, so only the empty request list proves that
    // these settings and the empty transcript stopped before the network.
    EXPECT_TRUE(unused.requests().empty());
}

TEST(TranscriptPolish, APolishedTextThatShowsNothingLeavesTheTranscript) {
    // The reply whose content is `text`, polished from "raw".
    const auto polished = [](const std::string& text) {
        // The JSON library reads a list of name and value pairs as an object, and the additional
        // brace level makes the one-element choices array:
        // {"choices":[{"message":{"content":text}}]}.
        const std::string body = nlohmann::json({{"choices", {{{"message", {{"content", text}}}}}}}).dump();
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::Response{200, "application/json", body};
        });
        return polish_text("raw", polish_settings("custom", server.base_url()));
    };
    for (const auto& [name, text] : testsupport::invisible_answers()) EXPECT_EQ(polished(text), "raw") << name;
    // Text that mixes visible and invisible characters must come back whole: invisibility decides
    // whether to accept a reply, not what to cut from it.
    for (const auto& [name, text] : testsupport::visible_among_invisible()) EXPECT_EQ(polished(text), text) << name;
    // Controls are taken out before the reply is judged: what is left decides.
    const std::pair<std::string, std::string> with_controls[] = {
        {"\a", "raw"}, {"\x01\u3164", "raw"}, {"\u202E \r\n\x7F", "raw"}, {"\aok\r\n", "ok\r\n"}};
    for (const auto& [reply, result] : with_controls) EXPECT_EQ(polished(reply), result) << testing::PrintToString(reply);
}

}  // namespace
}  // namespace voice
