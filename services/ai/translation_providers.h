#pragma once
// The four translation providers: a user's own HTTP endpoint, NiuTrans, Tencent machine
// translation and the AI assistant's chat model. Each returns one entry per text in text order,
// empty where no translation came; providers that send one request per text stop after a time
// budget and may return fewer entries. None throws, logs, or lets a key out of its headers,
// form or signature.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/worker_clock.h"

namespace translation {

// Where the fixed providers live; tests aim them at fakes.
struct ProviderHosts {
    std::string niutrans_url = "https://api.niutrans.com/v2/text/translate";
    // Signed and sent as Host; the request goes to tencent_url.
    std::string tencent_host = "tmt.tencentcloudapi.com";
    std::string tencent_url = "https://tmt.tencentcloudapi.com/";
};

// Providers that send one request per text stop starting new ones after this, on the clock
// they are given.
inline constexpr std::chrono::seconds kPerTextBudget{6};

struct TencentSettings {
    std::string secret_id;
    std::string secret_key;
    std::string region = "ap-guangzhou";
};
struct CustomSettings {
    std::string endpoint;
    std::string api_key;
};
struct NiuTransSettings {
    std::string app_id;
    std::string apikey;
};
struct ChatSettings {
    std::string provider;
    std::string endpoint;
    std::string token;
    std::string model;
};

// Without leading and trailing spaces, tabs, CRs and LFs.
std::string trim_ascii_whitespace(const std::string& text);
// Not empty, not "<...>" and not "FAKESECRET_..." once trimmed.
bool credential_is_configured(const std::string& value);

// Custom endpoint.
bool is_valid_custom_endpoint(const CustomSettings& settings);
std::string json_text_value(const nlohmann::json& value);
std::string parse_custom_reply(const std::string& body);
std::vector<std::string> translate_custom(const CustomSettings& settings, const std::vector<std::string>& texts,
                                          const std::string& source, const std::string& target,
                                          const app::WorkerClock& clock = app::steady_worker_clock());

// NiuTrans.
bool niutrans_credentials_configured(const NiuTransSettings& settings);
// MD5 (hex) of the raw, unescaped values in the service's order, the apikey first; "" where
// MD5 is refused, and then no form is sent.
std::string niutrans_auth_str(const NiuTransSettings& settings, const std::string& source, const std::string& target,
                              const std::string& timestamp, const std::string& text);
// The form of one text.
std::string niutrans_form(const NiuTransSettings& settings, const std::string& source, const std::string& target,
                          const std::string& timestamp, const std::string& text);
std::string parse_niutrans_reply(const std::string& body);
std::vector<std::string> translate_niutrans(const NiuTransSettings& settings, const std::vector<std::string>& texts,
                                            const std::string& source, const std::string& target,
                                            const ProviderHosts& hosts = {},
                                            const app::WorkerClock& clock = app::steady_worker_clock());

// Tencent (TC3-HMAC-SHA256 signing).
struct Tc3Request {
    std::string service;
    std::string method;
    std::string query;
    // Lower-case names with their values, in the order signed.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string payload;
};
std::string utc_date(std::int64_t seconds);
// The signature's 64 hex digits; "" where hashing is refused.
std::string tc3_signature(const std::string& secret_key, const Tc3Request& request, std::int64_t timestamp);
// "TC3-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=..."; "" without a signature,
// and then nothing is sent.
std::string tc3_authorization(const std::string& secret_id, const std::string& secret_key, const Tc3Request& request,
                              std::int64_t timestamp);
std::string tencent_body(const std::vector<std::string>& texts, const std::string& source, const std::string& target);
std::vector<std::string> translate_tencent(const TencentSettings& settings, const std::vector<std::string>& texts,
                                           const std::string& source, const std::string& target,
                                           const ProviderHosts& hosts = {});

// Chat model.
bool chat_settings_usable(const ChatSettings& settings);
std::string language_display_name(const std::string& code);
std::string chat_system_prompt(const std::string& source, const std::string& target);
nlohmann::json chat_request_body(const ChatSettings& settings, const std::vector<std::string>& texts,
                                 const std::string& source, const std::string& target);
std::string trim_spaces(const std::string& text);
std::string strip_code_fences(const std::string& reply);
std::vector<std::string> parse_chat_translations(const std::string& reply, std::size_t count);
std::vector<std::string> translate_with_chat_model(const ChatSettings& settings, const std::vector<std::string>& texts,
                                                   const std::string& source, const std::string& target);

}  // namespace translation
