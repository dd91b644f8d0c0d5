#pragma once
// Credential checks for a settings front end: each sends one small real request with the values
// being edited and reduces the outcome to ok or not, with one sentence for the user. Also fetches a
// provider's model ids for a drop-down list. Synchronous; nothing inside the server calls them.

#include <span>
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

// What each kind reads, for the usage of a front end: a kind may have a row per value of a field
// that picks its test. Field lists are separated by spaces.
struct ConnectionTestKind {
    std::string_view kind;
    std::string_view condition;  // "", FIELD=VALUE, or "another provider" than the row before
    std::string_view test_fields;
    bool lists_models = false;  // list_models serves it
    std::string_view model_list_fields;
};
// In the order run() tries them; every other kind beginning with "translation." tests the
// custom translation endpoint as "translation.custom" does.
std::span<const ConnectionTestKind> connection_test_kinds();
// Whether run() has a test for the kind; whether list_models() serves it.
bool has_test(std::string_view kind);
bool lists_models(std::string_view kind);
// Every field run() (with model_lists, list_models()) may read for the kind, once each in the
// order of the rows: the field a row's condition names, then the row's fields. Empty for a kind
// it does not serve or that reads none.
std::vector<std::string> kind_fields(std::string_view kind, bool model_lists);

ConnectionTestResult run(const ConnectionTestRequest& request);
ModelListResult list_models(const ConnectionTestRequest& request);

// The field with spaces, tabs, CRs and LFs trimmed at both ends; "" when absent.
std::string field(const ConnectionTestRequest& request, const std::string& name);
// The endpoint with its chat, transcription or speech-to-text suffix replaced by "/models".
std::string models_url(std::string_view endpoint);
// The chat probe's JSON body.
std::string build_chat_probe(std::string_view provider, std::string_view model, std::string_view endpoint);

}  // namespace connection_test
