/*
 * Answers questions about speech and chat providers from fixed tables and lists: default models
 * and endpoints, token key names, usable tokens, the Doubao authentication mode and the request
 * dialect of an endpoint. Most lookups lower the provider id first and then compare it with
 * lower-case entries, without trimming. The helpers that take a VoiceInputConfig pick out its
 * provider and pass it to the string functions, so they share the same fallbacks. Nothing here
 * changes after initialization, and results are mostly returned as new strings.
 */
#include "config/voice_providers.h"

#include <array>

#include "config/settings_schema.h"
#include "platform/ascii.h"

namespace config {

// Uses the same CONFIG_REASONING_EFFORTS list as the check of the polish_thinking key, so both
// accept the same options.
bool is_known_reasoning_effort(std::string_view option) {
    for (std::string_view effort : {CONFIG_REASONING_EFFORTS})
        if (option == effort) return true;
    return false;
}

}  // namespace config

namespace {

// The id must be written in lower case, because defaults_row lowers only the id it is asked for.
// An empty model or endpoint means the provider has no default and the user has to supply one.
struct ProviderDefaults {
    std::string_view id;
    std::string_view model;
    std::string_view endpoint;
};

// Rows are tried in order; the last row answers every other id.
constexpr std::array<ProviderDefaults, 8> kAsrDefaults{{
    {"custom", "", ""},
    {"openai", "whisper-1", "https://api.openai.com/v1/audio/transcriptions"},
    {"doubao", "", voice::kDoubaoStreamingEndpoint},
    {"groq", "whisper-large-v3-turbo", "https://api.groq.com/openai/v1/audio/transcriptions"},
    {"zhipu", "glm-asr", "https://open.bigmodel.cn/api/paas/v4/audio/transcriptions"},
    {"minimax", "asr-1.0", "https://api.minimax.chat/v1/speech_to_text"},
    {"siliconflow", "FunAudioLLM/SenseVoiceSmall", voice::kSiliconflowTranscriptionEndpoint},
    {"", "FunAudioLLM/SenseVoiceSmall", voice::kSiliconflowTranscriptionEndpoint},
}};

// The last row is found by position, so new rows go before it and the array size must grow with
// them. A size larger than the number of rows would add blank rows at the end, and a blank one
// would become the fallback.
constexpr std::array<ProviderDefaults, 12> kPolishDefaults{{
    {"custom", "", ""},
    {"openai", "gpt-4o-mini", "https://api.openai.com/v1/chat/completions"},
    {"siliconflow", "Qwen/Qwen3-8B", voice::kSiliconflowChatEndpoint},
    {"deepseek", "deepseek-v4-flash", "https://api.deepseek.com/chat/completions"},
    {"groq", "llama-3.3-70b-versatile", "https://api.groq.com/openai/v1/chat/completions"},
    {"minimax", "MiniMax-M3.1-Flash-Preview", "https://api.minimax.chat/v1/chat/completions"},
    {"moonshot", "kimi-k2-0905-preview", "https://api.moonshot.cn/v1/chat/completions"},
    {"zhipu", "glm-4-flash", "https://open.bigmodel.cn/api/paas/v4/chat/completions"},
    {"dashscope", "qwen-plus", "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions"},
    {"volcengine", "doubao-seed-1.6-flash", "https://ark.cn-beijing.volces.com/api/v3/chat/completions"},
    {"openrouter", "openrouter/auto", "https://openrouter.ai/api/v1/chat/completions"},
    {"", "Qwen/Qwen3-8B", voice::kSiliconflowChatEndpoint},
}};

template <std::size_t N>
const ProviderDefaults& defaults_row(const std::array<ProviderDefaults, N>& table, std::string_view id) {
    const std::string lowered = platform::ascii_lowercase_copy(id);
    // The loop stops before the fallback row. "doubao" has no row in kPolishDefaults, for example,
    // so it falls through to table[11] and gets the SiliconFlow values.
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (table[i].id == lowered) return table[i];
    return table[N - 1];
}

// Builds a key only for a listed id: "OpenAI" with prefix "asr_token_" gives "asr_token_openai".
// "openai " with its trailing space is not listed and gives an empty string, which callers must
// treat as "no such key".
std::string token_key(const std::vector<std::string_view>& ids, std::string_view prefix, std::string_view id) {
    const std::string lowered = platform::ascii_lowercase_copy(id);
    for (std::string_view known : ids)
        if (known == lowered) return std::string(prefix) + lowered;
    return {};
}

// Public API domains of the families that take their own request dialect, in match order.
constexpr std::array<std::pair<std::string_view, config::ChatProviderFamily>, 4> kFamilyDomains{{
    {"deepseek.com", config::kChatFamilyDeepseek},
    {"siliconflow.cn", config::kChatFamilySiliconflow},
    {"groq.com", config::kChatFamilyGroq},
    {"openai.com", config::kChatFamilyOpenai},
}};

// The dot test keeps look-alike names out. For "api.groq.com" and "groq.com" the index is 12 - 8 -
// 1 = 3, a dot, so it matches; for "xgroq.com" it is 0, an 'x', so it does not. The size test
// comes first to keep the subtraction from wrapping.
bool host_matches_domain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

namespace config {

// An endpoint with a scheme decides by its host alone; the provider id counts only when there is
// no "://". So "deepseek" with a proxy URL is kChatFamilyOther, while "openai" with
// "api.example.com:443/v1/chat" is still kChatFamilyOpenai.
ChatProviderFamily detect_chat_provider_family(std::string_view provider_id, std::string_view endpoint) {
    const std::size_t scheme = endpoint.find("://");
    if (endpoint.size() > 2 && scheme != std::string_view::npos) {
        std::string_view host = endpoint.substr(scheme + 3);
        host = host.substr(0, host.find('/'));
        if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
        host = host.substr(0, host.find(':'));
        const std::string lowered = platform::ascii_lowercase_copy(host);
        for (const auto& [domain, family] : kFamilyDomains)
            if (host_matches_domain(lowered, domain)) return family;
    }
    if (scheme != std::string_view::npos) return kChatFamilyOther;
    const std::string id = platform::ascii_lowercase_copy(provider_id);
    if (id == "deepseek") return kChatFamilyDeepseek;
    if (id == "siliconflow") return kChatFamilySiliconflow;
    if (id == "groq") return kChatFamilyGroq;
    if (id == "openai") return kChatFamilyOpenai;
    return kChatFamilyOther;
}

// "disabled" is a known option but yields false here, even for the DeepSeek family.
bool reasoning_effort_supported(std::string_view provider_id, std::string_view endpoint, std::string_view option) {
    return detect_chat_provider_family(provider_id, endpoint) == kChatFamilyDeepseek &&
           (option == "low" || option == "high" || option == "max");
}

std::string strip_think_blocks(std::string_view text) {
    std::string copy(text);
    static constexpr std::string_view kOpen = "<think>";
    static constexpr std::string_view kClose = "</think>";
    for (;;) {
        // Each pass searches from the start again, since erasing shifts the text. In
        // "<think>1</think>z" open is 0 and close is 8, so 8 + 8 - 0 = 16 characters go and "z"
        // remains.
        const std::size_t open = copy.find(kOpen);
        if (open == std::string::npos) break;
        std::size_t close = std::string::npos;
        // Searching from the opening tag keeps an earlier stray closing tag from being paired with
        // it.
        if (copy.size() >= kClose.size() && open <= copy.size() - kClose.size()) close = copy.find(kClose, open);
        if (close == std::string::npos) {
            // Without a closing tag the rest counts as thinking, so "x<think>y" becomes "x".
            copy.erase(open);
            break;
        }
        copy.erase(open, close + kClose.size() - open);
    }
    const std::size_t first = copy.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return copy.substr(first);
}

}  // namespace config

namespace voice {

// The list decides which ids get a token key, while kAsrDefaults decides their defaults. A new
// provider needs both: without a table row it would silently get SiliconFlow's model and endpoint.
const std::vector<std::string_view>& asr_provider_ids() {
    static const std::vector<std::string_view> ids{"doubao", "openai", "siliconflow", "groq",
                                                   "zhipu",  "minimax", "custom"};
    return ids;
}

const std::vector<std::string_view>& polish_provider_ids() {
    static const std::vector<std::string_view> ids{"siliconflow", "openai",     "deepseek",   "groq",
                                                   "minimax",     "moonshot",   "zhipu",      "dashscope",
                                                   "volcengine",  "openrouter", "custom"};
    return ids;
}

std::string asr_token_key(std::string_view provider_id) {
    return token_key(asr_provider_ids(), "asr_token_", provider_id);
}

std::string polish_token_key(std::string_view provider_id) {
    return token_key(polish_provider_ids(), "polish_token_", provider_id);
}

std::string default_asr_model(std::string_view provider_id) {
    return std::string(defaults_row(kAsrDefaults, provider_id).model);
}

bool is_retired_asr_model(std::string_view provider_id, std::string_view model) {
    return platform::ascii_lowercase_copy(provider_id) == "siliconflow" && model == "TeleAI/TeleSpeechASR";
}

std::string default_polish_model(std::string_view provider_id) {
    return std::string(defaults_row(kPolishDefaults, provider_id).model);
}

std::string default_asr_endpoint(std::string_view provider_id) {
    return std::string(defaults_row(kAsrDefaults, provider_id).endpoint);
}

std::string default_polish_endpoint(std::string_view provider_id) {
    return std::string(defaults_row(kPolishDefaults, provider_id).endpoint);
}

bool is_placeholder_token(std::string_view token) {
    // This test must come first, because front() and back() need a non-empty view.
    if (token.empty()) return true;
    if (token.front() == '<' && token.back() == '>') return true;
    return token.starts_with("FAKESECRET_");
}

std::string token_or_empty(std::string_view token) {
    return is_placeholder_token(token) ? std::string() : std::string(token);
}

// A missing entry and a placeholder both come back as an empty string, so callers cannot tell them
// apart.
std::string token_for_provider(const std::map<std::string, std::string>& tokens, std::string_view provider_id) {
    const auto it = tokens.find(platform::ascii_lowercase_copy(provider_id));
    return it == tokens.end() ? std::string() : token_or_empty(it->second);
}

// Reads the per-provider map, not the asr_token member, so the result follows asr_provider at once
// when a copy of the record is edited.
std::string active_asr_token(const config::VoiceInputConfig& config) {
    return token_for_provider(config.asr_tokens, config.asr_provider);
}

std::string active_polish_token(const config::VoiceInputConfig& config) {
    return token_for_provider(config.polish_tokens, config.polish_provider);
}

// The result can still be empty, as "custom" and "doubao" have no default model.
std::string asr_model_or_default(const config::VoiceInputConfig& config) {
    return config.asr_model.empty() ? default_asr_model(config.asr_provider) : config.asr_model;
}

std::string polish_model_or_default(const config::VoiceInputConfig& config) {
    return config.polish_model.empty() ? default_polish_model(config.polish_provider) : config.polish_model;
}

bool is_doubao_provider(std::string_view provider_id) {
    return platform::ascii_lowercase_copy(provider_id) == "doubao";
}

// The provider is compared without lowering, unlike in is_doubao_provider. Any other pairing
// returns the endpoint unchanged, even an empty one.
std::string asr_endpoint_in_force(std::string_view provider, std::string endpoint) {
    if (provider == "doubao" && endpoint == kSiliconflowTranscriptionEndpoint)
        return kDoubaoStreamingEndpoint;
    return endpoint;
}

// With an unrecognized mode, a real app key selects "legacy" and a missing or placeholder one
// selects "api_key". The spec is used without a null test, so the key has to stay declared in the
// [voice_input] list.
std::string doubao_auth_mode(std::string_view mode, std::string_view app_key) {
    std::string lowered = platform::ascii_lowercase_copy(mode);
    if (config::find_key_spec("voice_input", "doubao_auth_mode")->check.accepts(lowered))
        return lowered;
    return is_placeholder_token(app_key) ? "api_key" : "legacy";
}

bool uses_legacy_doubao_auth(const config::VoiceInputConfig& config) {
    return doubao_auth_mode(config.doubao_auth_mode, config.asr_app_key) == "legacy";
}

}  // namespace voice
