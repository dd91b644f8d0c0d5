#pragma once
// What key handling asks of the connection layer above it: the pushes on the client's worker
// pipe, the mode switches that tell the client and the toolbar, the transcription commit, the
// paging keys and the candidate choice. The layer above hands one implementation to handle_key with every key; tests
// hand a fake.

#include <cstdint>
#include <memory>
#include <string>

#include "session/keys/key_request.h"

namespace session {
class IInputSession;
}
namespace lifecycle {
class SelectionSide;
}

namespace keys {

class KeyServices {
public:
    virtual ~KeyServices() = default;

    // A push message of `kind` to that client while it is current; true when written.
    virtual bool push(std::uint64_t client, std::uint64_t epoch, std::int32_t kind, const std::u16string& text) = 0;
    // Skips the next hide request of that client: the commit just pushed keeps composing.
    virtual void suppress_next_hide(std::uint64_t client, std::uint64_t epoch) = 0;

    // The lone-Shift language cycle towards the request's targets; replies itself.
    virtual void switch_input_language(const KeyRequest& key) = 0;
    // Ctrl+Shift+F: the output script flips, shown at the request's caret. No reply.
    virtual void toggle_character_set(const KeyRequest& key) = 0;
    // The IPA input mode flips and the composition ends. No reply.
    virtual void toggle_ipa_mode() = 0;
    // Commits the transcription of the 0-based slot of the page, or picks on the pronunciation
    // page, for the client of `key`; true when that used the key up.
    virtual bool commit_transcription(int slot, const KeyRequest& key) = 0;
    // Puts back the list a substitute list replaced; nothing when none is shown.
    virtual void restore_saved_candidate_page() = 0;
    // A paging or highlight key: moves the page or highlight and replies itself.
    virtual void navigate(const KeyRequest& key, bool arrow_moves_highlight) = 0;
    // The session of the R prefix mode.
    virtual std::shared_ptr<session::IInputSession> create_japanese_session() = 0;
    // What a candidate choice asks of the layers above, and the first-word statistics.
    virtual lifecycle::SelectionSide& selection() = 0;
};

}  // namespace keys
