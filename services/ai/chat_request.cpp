/*
 * Turns the assistant settings and the typed pinyin into a chat completions body, and separately
 * posts a finished body and digs the answer text out of the reply. The two halves don't call each
 * other: a caller serialises build_chat_body(), picks the wait with chat_timeout() and hands both
 * to post_chat_completion(). Token limit, temperature, reasoning members and time-out all hang on
 * the same few provider and model checks, so a change to one check must be followed through the
 * others.
 */
#include "services/ai/chat_request.h"

#include <nlohmann/json.hpp>

#include "config/network_proxy.h"
#include "config/voice_providers.h"
#include "platform/ascii.h"
#include "platform/http.h"

namespace ai_request {

namespace {

constexpr double kTemperature = 0.2;
constexpr int kPlainTokens = 512;
// Reasoning tokens count against the output limit, so a model that thinks first needs far more
// room than the short answer itself.
constexpr int kReasoningTokens = 8192;
constexpr std::chrono::milliseconds kPlainTimeout{8000};
constexpr std::chrono::milliseconds kReasoningTimeout{30000};

bool is_digit_1_to_9(char c) { return c >= '1' && c <= '9'; }

}  // namespace

bool is_openai_provider(std::string_view provider_id) { return platform::ascii_lowercase_copy(provider_id) == "openai"; }

bool is_reasoning_model_id(std::string_view model_id) {
    const std::string id = platform::ascii_lowercase_copy(model_id);
    if (id == "gpt-5" || id == "gpt-6") return true;
    // The size check makes id[5] valid. The separator keeps longer numbers out: gpt-5.1 passes,
    // gpt-50 and gpt-5x do not.
    if (id.size() > 5 && (id.starts_with("gpt-5") || id.starts_with("gpt-6")) && (id[5] == '-' || id[5] == '.'))
        return true;
    // For o3-mini, id[1] is 3 and id[2] is "-", so it passes. o10 fails because id[2] is 0, and
    // o1mini because it is m.
    return id.size() >= 2 && id[0] == 'o' && is_digit_1_to_9(id[1]) && (id.size() == 2 || id[2] == '-');
}

bool uses_openai_reasoning_model(std::string_view provider_id, std::string_view model_id) {
    return is_openai_provider(provider_id) && is_reasoning_model_id(model_id);
}

bool deepseek_thinking_on(const config::AiAssistantConfig& settings) {
    return config::detect_chat_provider_family(settings.provider, settings.endpoint) == config::kChatFamilyDeepseek &&
           config::is_known_reasoning_effort(settings.thinking) && settings.thinking != "disabled";
}

std::chrono::milliseconds chat_timeout(const config::AiAssistantConfig& settings) {
    // Must give the long wait wherever build_chat_body() grants the reasoning token limit, or a
    // thinking model would be cut off before it answers.
    if (config::reasoning_effort_supported(settings.provider, settings.endpoint, settings.thinking) ||
        uses_openai_reasoning_model(settings.provider, settings.model))
        return kReasoningTimeout;
    return kPlainTimeout;
}

std::string user_text(const ai_candidates::AiCandidateRequest& request) {
    nlohmann::json user = nlohmann::json::object();
    user["candidate_limit"] = request.settings.candidate_limit;
    user["context"] = request.preceding_text;
    user["segmented_pinyin"] = request.pinyin_segments;
    // The result is itself a string inside the message, so its quotes are escaped once more when
    // the whole body is serialised.
    return user.dump();
}

nlohmann::json build_chat_body(const ai_candidates::AiCandidateRequest& request) {
    const config::AiAssistantConfig& settings = request.settings;
    const bool thinking = deepseek_thinking_on(settings);
    const bool openai_reasoning = uses_openai_reasoning_model(settings.provider, settings.model);
    nlohmann::json body = nlohmann::json::object();
    body["model"] = settings.model;
    body["stream"] = false;
    body["response_format"] = {{"type", "json_object"}};
    body["messages"] = nlohmann::json::array({
        {{"role", "system"}, {"content", settings.prompt}},
        {{"role", "user"}, {"content", user_text(request)}},
    });
    if (!openai_reasoning) body["temperature"] = kTemperature;
    // The member name follows the provider alone, while the amount follows the reasoning checks:
    // openai with gpt-4o-mini sends max_completion_tokens 512.
    body[is_openai_provider(settings.provider) ? "max_completion_tokens" : "max_tokens"] =
        thinking || openai_reasoning ? kReasoningTokens : kPlainTokens;
    // Thinking comes first because it carries the user's chosen effort, while an OpenAI reasoning
    // model gets a fixed low one. A DeepSeek endpoint with thinking off is told so explicitly;
    // other providers get neither member.
    if (thinking) {
        body["thinking"] = {{"type", "enabled"}};
        body["reasoning_effort"] = settings.thinking;
    } else if (openai_reasoning) {
        body["reasoning_effort"] = "low";
    } else if (config::detect_chat_provider_family(settings.provider, settings.endpoint) ==
               config::kChatFamilyDeepseek) {
        body["thinking"] = {{"type", "disabled"}};
    }
    return body;
}

}  // namespace ai_request

namespace ai_http {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{2500};

std::optional<std::string> content_of(const std::string& reply) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends
    // here. Each later level is type-checked before it is searched or indexed.
    const nlohmann::json root = nlohmann::json::parse(reply, nullptr, false);
    if (!root.is_object()) return std::nullopt;
    const auto choices = root.find("choices");
    if (choices == root.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        return std::nullopt;
    const auto message = (*choices)[0].find("message");
    if (message == (*choices)[0].end() || !message->is_object()) return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

}  // namespace

std::optional<std::string> post_chat_completion(const std::string& endpoint, const std::string& token,
                                                const std::string& body, std::chrono::milliseconds timeout,
                                                platform::HttpClient* client) {
    platform::HttpRequest request = net::json_post(endpoint, token, body, "application/json; charset=utf-8");
    request.connect_timeout = kConnectTimeout;
    // A reasoning model may think in silence for most of the time-out.
    request.stall_timeout = timeout;
    // Equal to the stall limit, so silence alone can't end the call before the total time is up.
    request.total_timeout = timeout;
    platform::HttpClient own;
    const platform::HttpReply reply = (client != nullptr ? *client : own).send(request);
    // Comes before the body is read, so a 500 reply that holds a well-formed answer still counts
    // as a failure.
    if (!reply.succeeded()) return std::nullopt;
    return content_of(reply.body);
}

}  // namespace ai_http
