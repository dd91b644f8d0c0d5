#pragma once
// Where one key stroke of a client meets the engine: an ordered list of small steps. Each step
// takes the key (it answered, or chose not to answer, and the key is done) or passes it on to
// the next; some only note what later steps read. In order, the key is taken as a mode chord, a
// direct IPA symbol, a pronunciation or transcription command, an Enter variant, the start of a
// prefix mode, Escape, punctuation that commits the highlighted candidate, an editing key, a
// selection key or a paging key; the client gets at most one reply. Lifecycle worker only, one
// key at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalogues/scheme_type.h"
#include "session/keys/key_request.h"
#include "session/keys/key_services.h"
#include "session/view/client_replies.h"

namespace session {
class IInputSession;
}

namespace keys {

// What the steps learn about the key and the composition as they go, for the steps after them.
struct KeyFacts {
    std::uint32_t mods = 0;  // Shift, Ctrl, Alt
    int mode_state = 0;      // the mode-state bits, for a client that shows them
    // Taken stock of before any editing.
    bool uiless = false;
    bool caret_feature = false;
    bool arrow = false;
    bool eligible = false;  // Left/Right may move the highlight
    bool arrow_moves_highlight = false;
    std::string input;
    std::size_t length_before = 0;
    std::uint64_t caret_before = 0;
    std::optional<schemes::SchemeType> scheme;
    bool pinyin = false;
    bool ipa = false;
    bool r_mode = false;
    bool just_armed_r = false;
    // What the key is, judged before the engine sees it.
    bool ipa_char = false;
    bool nav_key = false;
    bool apostrophe_sep = false;
    bool semicolon_pair = false;
    bool separator = false;
    bool slash = false;
    bool date_time = false;
    bool v_char = false;
    bool v_shift_digit = false;
    bool jp_minus = false;
    int word_pick = 0;
    bool selection_key = false;
    bool commit_punct = false;
    bool edit_key = false;
    bool other_key = false;
    // What the engine made of it.
    bool caret_aware = false;
    bool edit_result = false;
    bool undo_before = false;
};

// One key in hand: the request, the services and sides above and the facts. The reply is the
// prepared one (Global::reply_kind and the list's reply text): a step sets what it changes.
struct KeyContext {
    const KeyRequest& key;
    KeyServices& services;
    const Global::SessionSides& sides;
    KeyFacts facts;
    // The session after the engine saw the key.
    std::shared_ptr<session::IInputSession> current;

    // Sends the prepared reply as it stands.
    void send();
    // Sets the kind and sends; the text stays what it holds.
    void send_kind(std::int32_t kind);
    void send_text(std::int32_t kind, std::u16string text);
};

// A step: true when it took the key, false to pass it on.
struct KeyStep {
    std::string_view name;
    bool (*take)(KeyContext& context);
};

// The steps in the order they see a key.
std::span<const KeyStep> key_steps();

// Runs the key through the steps until one takes it; the replies, pages and records' changes go
// out through `sides`.
void handle_key(const KeyRequest& key, KeyServices& services, const Global::SessionSides& sides);

}  // namespace keys
