#pragma once
// The connection layer's side of a key: the pipe record is decoded into a key request, handed
// to key handling (session/keys) with the services of this layer, and answered through the
// replies and pushes those steps send. Lifecycle worker only, one key at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/clients/tsf_clients.h"
#include "ipc/dispatch/dispatch_sides.h"
#include "ipc/protocol/pipe_messages.h"
#include "session/editing/candidate_selection.h"
#include "session/keys/key_request.h"

namespace lifecycle {

// The key request of that record: keypad digits folded onto the digits, the context bits apart
// from the modifiers, bit 31 dropped, and the client's announced features.
keys::KeyRequest decode_key_request(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& packet);

// The key of that request, for that client and epoch, with the sides of the layers above.
void dispatch_request(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& request,
                      const DispatchSides& sides);

// Candidate selection's answers from this layer: the client's state, the transcription commit,
// the local-mode lists and the queue. The first-word statistics are left to the layer that keeps
// them. The Caps Lock state is the desktop's, as the client pipes see it; a local-mode list is
// laid over the page through `pages`; a transcription commit goes through `sides`. All outlive
// the selection.
class DispatchSelection : public SelectionSide {
public:
    DispatchSelection(tsf_clients::ClientDesktop& desktop, NavigationSide& pages,
                      const Global::SessionSides& sides)
        : desktop_(desktop), pages_(pages), sides_(sides) {}
    bool caps_lock_active() override;
    bool client_follows_caret(std::uint64_t client) override;
    bool commit_transcription(int slot, std::uint64_t client, std::uint64_t epoch,
                              std::u16string_view request_text) override;
    void open_local_mode_list(const std::string& input) override;
    void learn_word(const std::string& code, const std::string& text, bool pinyin,
                    std::shared_ptr<session::IInputSession> session) override;

private:
    tsf_clients::ClientDesktop& desktop_;
    NavigationSide& pages_;
    const Global::SessionSides& sides_;
};

}  // namespace lifecycle
