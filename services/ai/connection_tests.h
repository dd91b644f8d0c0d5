#pragma once
// Credential checks for a settings front end: each sends one small real request with the values
// being edited and reduces the outcome to ok or not, with one sentence for the user. Also fetches a
// provider's model ids for a drop-down list. Synchronous; nothing inside the server calls them.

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

ConnectionTestResult run(const ConnectionTestRequest& request);
ModelListResult list_models(const ConnectionTestRequest& request);

// The field with spaces, tabs, CRs and LFs trimmed at both ends; "" when absent.
std::string field(const ConnectionTestRequest& request, const std::string& name);
// The endpoint with its chat, transcription or speech-to-text suffix replaced by "/models".
std::string models_url(std::string_view endpoint);
// The chat probe's JSON body.
std::string build_chat_probe(std::string_view provider, std::string_view model, std::string_view endpoint);

}  // namespace connection_test
