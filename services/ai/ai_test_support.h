#pragma once
// Requests and replies shaped like the real ones, for the tests of the AI services.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/global/async_requests.h"

namespace aitest {

inline ai_candidates::AiCandidateRequest chat_request(std::vector<std::string> segments, std::string context,
                                                      std::string provider, std::string endpoint, std::string model,
                                                      std::string thinking = "disabled") {
    ai_candidates::AiCandidateRequest request;
    request.pinyin_segments = std::move(segments);
    request.preceding_text = std::move(context);
    request.input = "key";
    request.settings.enabled = true;
    request.settings.provider = std::move(provider);
    request.settings.endpoint = std::move(endpoint);
    request.settings.model = std::move(model);
    request.settings.thinking = std::move(thinking);
    request.settings.token = "tok-1";
    return request;
}

// A chat-completions reply whose first choice says `content`.
inline std::string chat_reply(const std::string& content) {
    return nlohmann::json({{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}).dump();
}

}  // namespace aitest
