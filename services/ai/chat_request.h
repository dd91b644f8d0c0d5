#pragma once
// AI candidate requests over chat completions: the body with the provider's token limit,
// temperature and reasoning options, its time-out, and the POST that returns the reply content.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "session/global/async_requests.h"

namespace platform {
class HttpClient;
}

namespace ai_request {

// The provider id, A-Z lowered, is "openai" (the endpoint is not looked at).
bool is_openai_provider(std::string_view provider_id);
// gpt-5, gpt-6 and their "-"/"." variants, and o1..o9 alone or followed by "-" (any case).
bool is_reasoning_model_id(std::string_view model_id);
bool uses_openai_reasoning_model(std::string_view provider_id, std::string_view model_id);
// A DeepSeek-family endpoint with a known thinking option other than "disabled".
bool deepseek_thinking_on(const config::AiAssistantConfig& settings);
std::chrono::milliseconds chat_timeout(const config::AiAssistantConfig& settings);

// {"candidate_limit":N,"context":"...","segmented_pinyin":[...]}, compact.
std::string user_text(const ai_candidates::AiCandidateRequest& request);
// Throws the JSON library's error on text that is not UTF-8 when serialised.
nlohmann::json build_chat_body(const ai_candidates::AiCandidateRequest& request);

}  // namespace ai_request

namespace ai_http {

// POSTs `body` to the endpoint as typed, with the token as a bearer; the message content of
// the first choice, or nothing on any failure (status outside 2xx, more than 1 MiB, time-out,
// no string content). Uses `client` when given, else one of its own.
std::optional<std::string> post_chat_completion(const std::string& endpoint, const std::string& token,
                                                const std::string& body, std::chrono::milliseconds timeout,
                                                platform::HttpClient* client = nullptr);

}  // namespace ai_http
