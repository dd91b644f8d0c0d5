#pragma once
// What the server tells the text-services client from its candidate state: the one traced
// reply sender every key reply passes through, the preedit reply with the page state, the
// composition's text payload and the page-state push of uiless mode. The pipes, the shared
// section and the client registry live in the layer above; they reach this one through the
// ClientSide of the sides each call is handed.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pipe_kinds.h"
#include "session/view/session_sides.h"

namespace Global {

// How a reply left, as the pipe layer reports it.
enum class ReplyOutcome {
    sent,
    text_too_long,  // refused before writing: a reply carries fewer UTF-16 units than that
    not_current,    // the client or epoch is not the current one, or it has no reply pipe
    write_failed,
};

// What the replies ask of the pipe layer above. The defaults are those of a server with no
// client: nothing is sent, no client is current and the shared section is not written.
class ClientSide {
public:
    virtual ~ClientSide() = default;
    virtual ReplyOutcome send_reply(std::uint64_t client, std::uint64_t epoch, std::int32_t kind,
                                    std::uint64_t request, std::u16string_view text);
    // The page state pushed to a uiless client; true when written.
    virtual bool push_page_state(std::uint64_t client, std::uint64_t epoch, std::u16string_view text);
    virtual bool is_current_client(std::uint64_t client, std::uint64_t epoch);
    // Keeps the page text and copies it into the shared section, with the generation of its
    // page, when it fits.
    virtual void publish_candidate_text(const std::u16string& text, std::uint64_t generation);
    // Milliseconds of a monotonic clock, for the reply latency trace: a steady clock.
    virtual std::uint64_t now_ms();
};

// A reply taking this long is traced even when it was sent.
inline constexpr std::uint64_t kSlowReplyMs = 8;

// The prepared reply is reply_kind() and CandidateListState::reply_text: the code that handles a
// request sets what the reply needs and sends it. Both stay as they are after a reply, so a reply
// that sets no new text carries whatever the text holds (the page build leaves the highlighted
// candidate's display text in it).
//
// Sends the prepared reply as the answer to that request through the client side of `sides`.
// After a commit kind sent to a client that is still current, the composition ends.
bool send_reply_traced(const SessionSides& sides, std::uint64_t client, std::uint64_t epoch,
                       std::uint64_t request);
// Replies with the page state, which becomes the prepared text; its first field is the inline
// preedit when the client's preedit mode is "pinyin", else empty.
bool send_preedit_reply(const SessionSides& sides, std::uint64_t client, std::uint64_t epoch,
                        std::uint64_t request);

// leading TAB page texts joined with "," TAB highlighted index TAB latest page generation;
// also publishes the joined page texts to the shared section under that generation.
std::u16string build_page_state_payload(const SessionSides& sides, const std::u16string& leading);
std::u16string join_state_fields(const std::u16string& first, const std::u16string& second,
                                 std::int32_t index, std::uint64_t counter);
// raw input TAB selected prefix in the output script TAB the inline preedit of both.
std::u16string build_client_text_payload(const std::string& raw_input,
                                         const std::string& selected_prefix);
// In uiless mode, pushes the page state to the client of the last candidate build.
void push_uiless_page_state(const SessionSides& sides);

}  // namespace Global
