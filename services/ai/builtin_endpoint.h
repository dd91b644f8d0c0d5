#pragma once
// The built-in AI endpoint: asked to choose, among the candidates already shown, the one that
// best continues the text before the caret, or none. Short time-outs; abandoned within about
// 50 ms once the answer is no longer wanted.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/ai_assistant_config.h"
#include "platform/http.h"

namespace builtin_endpoint {

// At most this many candidates are offered, as options c0 ... c31, besides "none".
inline constexpr std::size_t kMaxOptions = 32;

// Keeps its connections from one request to the next; one thread at a time.
struct Client {
    platform::HttpClient http;
};

using StalenessCheck = std::function<bool()>;

nlohmann::json build_body(const std::string& model, const std::string& context,
                          const std::vector<std::string>& pinyin_segments, const std::vector<std::string>& candidates);

// POSTs the body to `builtin_url` with the token as a bearer, but only when `endpoint` equals
// it byte for byte, the token is not empty and the answer is still wanted. The reply body, or
// nothing on any failure, on cancellation, or when the answer went stale meanwhile.
std::optional<std::string> post(Client& client, const std::string& builtin_url, const std::string& endpoint,
                                const std::string& token, const std::string& body, const StalenessCheck& stale);
std::optional<std::string> post_once(const std::string& builtin_url, const std::string& endpoint,
                                     const std::string& token, const std::string& body, const StalenessCheck& stale);

// The chosen candidate, or "" for "none", an option not offered, or an unreadable answer.
std::string parse_answer(const std::string& reply, const std::vector<std::string>& candidates);

}  // namespace builtin_endpoint
