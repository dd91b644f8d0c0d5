#pragma once
// What a typing client keeps between its keys: the composition it shows, which every request
// carries as its text, which message answers each key it sent, and which page answers them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/protocol/pipe_messages.h"
#include "tools/client/candidate_page.h"
#include "tools/client/pipe_client.h"

namespace client {

// The composition of a client that shows its raw input: the keys typed since the last commit.
// The server offers it as the literal candidate when nothing else matches.
class ClientComposition {
public:
    // Before a key is sent. Letters and apostrophes join the text, Backspace takes the last
    // unit, Escape ends the composition and Enter commits it: the server answers Enter with
    // nothing, and the client puts in the letters it shows. What other keys do (select, commit a
    // punctuation) the answer tells. Returns what the key commits here: Enter's letters.
    std::u16string key(std::uint32_t virtual_key, char16_t character);
    // A commit ends the composition, or with a count takes that many units from its front; an
    // edit reply says what stands now.
    void read(const Message& message);
    const std::u16string& text() const { return text_; }

private:
    std::u16string text_;
};

// The text a reply or push hands the application to insert; nothing for another message or an
// empty commit.
std::optional<std::u16string> committed_text(const Message& message);

// A key the server may take, while a composition shows, as a turn of the candidate page (which
// the settings decide); then it replies with the kind of the turn.
bool may_turn_page(std::uint32_t virtual_key);

// A key the server may take, while a composition shows, as the choice of a candidate (a digit
// from 1 or Space); then it replies once it has chosen, after the commit it pushes.
bool may_choose(std::uint32_t virtual_key);

// "{caps}" stands for a press of Caps Lock anywhere in a text of keys: the runs of keys around
// the presses, in order, one more than there are presses.
std::vector<std::string> split_at_caps_lock(std::string_view keys);

// When a request is answered: by its reply, or by the activation-key push that the server
// writes, in the order it reads them, for every activation and key of a client activated with
// a key (a letter in raw preedit mode gets no reply at all).
class KeyAnswers {
public:
    // A request went out; the ticket its answer is judged by.
    struct Ticket {
        std::uint64_t request_id = 0;
        std::uint64_t pushes = 0;  // 0: no activation-key push answers it
    };
    Ticket sent(const ipc::ClientRequestPacket& packet);
    // Every message the client reads passes through here.
    void read(const Message& message);
    // True once `message`, or an activation-key push read before it, answers the ticket.
    bool answers(const Message& message, const Ticket& ticket) const;

private:
    bool activated_with_key_ = false;
    std::uint64_t owed_ = 0;
    std::uint64_t seen_ = 0;
};

// Which page answers the client's last request that could change it. The server publishes the
// page text in the shared section before it sends the page state, so once the state that
// answers a request is here, so is its page. A client with a candidate window gets no page
// state: the generation the section's page carries tells it a page came.
class RequestPage {
public:
    // A request went out.
    void sent(const ipc::ClientRequestPacket& packet);
    // Every message the client reads passes through here.
    void read(const Message& message);
    // The last request came from a composition without a candidate window, whose pages come with
    // their page state.
    bool windowless() const { return windowless_; }
    // The page state that answered the last request, or one of a later generation, once: a
    // second call waits for a newer one. A commit that answered it ends the page (generation 0).
    std::optional<PageState> take();

private:
    bool uiless_requested_ = false;
    bool windowless_ = false;
    std::uint64_t request_id_ = 0;
    bool answered_ = false;
    std::uint64_t latest_ = 0;  // the newest generation read
    std::optional<PageState> fresh_;
};

}  // namespace client
