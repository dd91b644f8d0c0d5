#pragma once
// Telling the running server that the settings changed.
//
// Inside the server the candidate host window receives the change as a posted message, through
// the candidate host handed to config::initialize. From any other process (or while that window
// does not exist) the command word goes to the server's aux pipe as UTF-16LE, one message.

#include <cstdint>
#include <string>
#include <string_view>

namespace config {

// The aux pipe's socket in the runtime folder: the server listens on it, this module writes to it.
inline constexpr std::string_view kAuxPipeName = "CorvaneAuxNamedPipe";

// The aux pipe's command words (UTF-16, no terminator), shared by the senders here and the
// server's parser.
inline constexpr std::u16string_view kCommandConfigChanged = u"ConfigChanged";
inline constexpr std::u16string_view kCommandCandidateSkinRefresh = u"CandidateSkinRefresh";
inline constexpr std::u16string_view kCommandInputSchemeChanged = u"InputSchemeChanged";
inline constexpr std::u16string_view kCommandRestartServer = u"RestartServer";
// Sent by another process of the product after it rewrote the transcription rule selection; the
// server rereads the selection and refreshes the page. The server never sends it.
inline constexpr std::u16string_view kCommandRuleChanged = u"RuleChanged";

// This process's candidate host window, which lives in the UI layer. Callable from any thread.
class CandidateHost {
public:
    virtual ~CandidateHost() = default;
    // Whether the window exists now.
    virtual bool exists() const = 0;
    // Posts (message, wparam) to the window; true when it was queued.
    virtual bool post(unsigned message, std::uintptr_t wparam) = 0;
};

// Whether the candidate host handed to config::initialize has its window now.
bool has_candidate_host();
// Posts to this process's candidate host; false when there is none or the post failed.
bool post_to_candidate_host(unsigned message, std::uintptr_t wparam);

// Posts to this process's candidate host when there is one, else sends the word to the aux pipe.
bool broadcast_command(unsigned message, std::u16string_view command, std::uintptr_t wparam);
// The word's UTF-16LE code units, no terminator, as one message to the aux pipe's socket;
// waits up to 200 ms for a busy pipe. True when all of it was sent.
bool send_aux_command(std::u16string_view command);

void notify_config_changed();          // "ConfigChanged", 1140, 0
void notify_candidate_skin_refresh();  // "CandidateSkinRefresh", 1140, 1
void notify_input_scheme_changed();    // "InputSchemeChanged", 1142, 0
void request_server_restart();         // "RestartServer", aux pipe only

}  // namespace config
