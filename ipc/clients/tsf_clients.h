#pragma once
// Everything the server says to a text-services client: replies on its to-client pipe and pushes
// on its to-client worker pipe. A write goes out only while the named client (and epoch, unless
// the caller says otherwise) is current; a failed write drops the endpoint and, when the client
// was current, ends its currency and reports the suspension.

#include <cstdint>
#include <string>
#include <string_view>

namespace tsf_clients {

// What the pipe threads ask of the desktop above this layer. Start-up makes one and hands it to
// the pipe threads and to selection; any pipe thread may call it while the pipes run.
class ClientDesktop {
public:
    virtual ~ClientDesktop() = default;
    // The Caps Lock state as the keyboard hook last saw it (push kind 19).
    virtual bool caps_lock_active() = 0;
    // The client's thread owns the focus of the foreground window (a deactivation from a client
    // that is not current is taken only then).
    virtual bool owns_foreground_focus(std::uint64_t client) = 0;
};

bool send_reply(std::uint64_t client, std::uint64_t epoch, std::int32_t kind, std::uint64_t request_id,
                std::u16string_view text);
bool send_push(std::uint64_t client, std::uint64_t epoch, bool check_epoch, std::int32_t kind,
               std::u16string_view text);
inline bool send(std::uint64_t client, std::uint64_t epoch, std::int32_t kind, std::u16string_view text) {
    return send_push(client, epoch, true, kind, text);
}
inline bool send_any_epoch(std::uint64_t client, std::int32_t kind, std::u16string_view text) {
    return send_push(client, 0, false, kind, text);
}
void send_to_current(std::int32_t kind, std::u16string_view text);
// A long text in framed pieces, all written while no other message can come between them.
bool send_chunked(std::uint64_t client, std::uint64_t epoch, std::int32_t kind, std::u16string_view text);
bool send_trilingual_cycle(std::uint64_t client, std::uint64_t epoch);
void broadcast(std::int32_t kind, std::u16string_view text, std::uint64_t skip_client);
void broadcast_trilingual_cycle();
void broadcast_settings(std::uint64_t skip_client);

// The sequence number of the next chunked message: 1 … 65535, then 1 again.
std::uint16_t next_chunk_sequence();

}  // namespace tsf_clients
