/*
 * Delivers change notices by one of two routes: a posted message when this process has a live
 * candidate host, else a command word down the aux pipe. The notify functions pair a message with
 * its word and drop the result, so a notice is best effort.
 */
#include "config/change_broadcast.h"

#include <chrono>
#include <exception>

#include "config/config.h"

#include "platform/message_pipe_client.h"
#include "platform/message_pipe.h"
#include "platform/window_messages.h"

namespace config {

namespace {

constexpr std::chrono::milliseconds kBusyPipeWait{200};

std::string to_utf16le(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    // The low byte goes first whatever the machine's byte order: U+0041 becomes 41 00.
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

}  // namespace

bool has_candidate_host() {
    const CandidateHost* host = candidate_host();
    return host != nullptr && host->exists();
}

bool post_to_candidate_host(unsigned message, std::uintptr_t wparam) {
    CandidateHost* host = candidate_host();
    return host != nullptr && host->post(message, wparam);
}

bool broadcast_command(unsigned message, std::u16string_view command, std::uintptr_t wparam) {
    // The host's answer is final: when the post fails, the pipe is not tried as well.
    if (CandidateHost* host = candidate_host(); host != nullptr && host->exists())
        return host->post(message, wparam);
    return send_aux_command(command);
}

bool send_aux_command(std::u16string_view command) {
    try {
        return platform::send_pipe_message(platform::pipe_path(kAuxPipeName), to_utf16le(command),
                                           kBusyPipeWait);
    } catch (const std::exception&) {
        return false;  // no usable runtime folder: nobody can be listening
    }
}

void notify_config_changed() { broadcast_command(platform::kConfigChangedMessage, kCommandConfigChanged, 0); }

void notify_candidate_skin_refresh() {
    // The message is the one notify_config_changed posts; only wparam 1 tells the two apart.
    broadcast_command(platform::kConfigChangedMessage, kCommandCandidateSkinRefresh, 1);
}

void notify_input_scheme_changed() {
    broadcast_command(platform::kInputSchemeChangedMessage, kCommandInputSchemeChanged, 0);
}

void request_server_restart() { send_aux_command(kCommandRestartServer); }

}  // namespace config
