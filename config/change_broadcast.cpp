#include "config/change_broadcast.h"

#include <chrono>
#include <exception>
#include <mutex>

#include "platform/message_pipe_client.h"
#include "platform/runtime_dir.h"

namespace config {

namespace {

constexpr std::chrono::milliseconds kBusyPipeWait{200};

struct Channel {
    std::mutex mutex;
    CandidateHostPost post;
};

Channel& channel() {
    static Channel instance;
    return instance;
}

CandidateHostPost registered_post() {
    Channel& c = channel();
    std::lock_guard lock(c.mutex);
    return c.post;
}

std::string to_utf16le(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

}  // namespace

void set_candidate_host_channel(CandidateHostPost post) {
    Channel& c = channel();
    std::lock_guard lock(c.mutex);
    c.post = std::move(post);
}

bool has_candidate_host() { return static_cast<bool>(registered_post()); }

bool broadcast_command(unsigned message, const std::u16string& command, std::uintptr_t wparam) {
    // The posted function runs outside the channel's lock: it may take locks of its own.
    if (const CandidateHostPost post = registered_post()) return post(message, wparam);
    return send_aux_command(command);
}

bool send_aux_command(const std::u16string& command) {
    try {
        const auto socket =
            platform::runtime_directory() / platform::object_file_name("CorvaneAuxNamedPipe");
        return platform::send_pipe_message(socket, to_utf16le(command), kBusyPipeWait);
    } catch (const std::exception&) {
        return false;  // no usable runtime folder: nobody can be listening
    }
}

void notify_config_changed() { broadcast_command(kMessageConfigChanged, u"ConfigChanged", 0); }

void notify_candidate_skin_refresh() {
    broadcast_command(kMessageConfigChanged, u"CandidateSkinRefresh", 1);
}

void notify_input_scheme_changed() {
    broadcast_command(kMessageInputSchemeChanged, u"InputSchemeChanged", 0);
}

void request_server_restart() { send_aux_command(u"RestartServer"); }

}  // namespace config
