#pragma once
// Credential checks for a settings front end: each sends one small real request with the values
// being edited and reduces the outcome to ok or not, with one sentence for the user. Also fetches a
// provider's model ids for a drop-down list. Synchronous; nothing inside the server calls them.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace connection_test {

struct ConnectionTestRequest {
    std::string kind;  // "ai.assistant", "voice.asr", "voice.polish", "translation.<provider>"
    std::unordered_map<std::string, std::string> fields;
};

struct ConnectionTestResult {
    bool ok = false;
    std::string message;
};

struct ModelListResult {
    bool ok = false;
    std::string message;
    std::vector<std::string> models;  // sorted, without duplicates
};

// What the AI assistant's service knows and the tests use: its chat dialect rules, the built-in
// endpoint's probe and the translation providers. A kind whose part is not installed is refused as
// an unsupported kind.
struct AiProbeHooks {
    std::function<bool(std::string_view provider)> is_openai_provider;
    std::function<bool(std::string_view provider, std::string_view model)>
        uses_openai_reasoning_model;
    // "ai.assistant" with provider "ondrel".
    std::function<ConnectionTestResult(const ConnectionTestRequest&)> builtin_endpoint_probe;
    // Every "translation." kind.
    std::function<ConnectionTestResult(const ConnectionTestRequest&)> translation_test;
};

ConnectionTestResult run(const ConnectionTestRequest& request, const AiProbeHooks& hooks = {});
ModelListResult list_models(const ConnectionTestRequest& request);

// The field with spaces, tabs, CRs and LFs trimmed at both ends; "" when absent.
std::string field(const ConnectionTestRequest& request, const std::string& name);
// The endpoint with its chat, transcription or speech-to-text suffix replaced by "/models".
std::string models_url(std::string_view endpoint);
// The chat probe's JSON body.
std::string build_chat_probe(std::string_view provider, std::string_view model,
                             std::string_view endpoint, const AiProbeHooks& hooks);

}  // namespace connection_test
