/*
 * Carries the session layer's replies, page-state pushes and page text out of the server. Text for
 * one client goes through its pipes and is tied to an epoch, while the candidate text goes to
 * shared memory under a generation. The window side works on the same shared text, which it
 * empties, and broadcasts the mode digit.
 */
#include "ipc/lifecycle/session_replies.h"

#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/protocol/pipe_messages.h"
#include "ipc/protocol/shared_input.h"
#include "platform/pipe_kinds.h"
#include "session/global/global_state.h"
#include "session/view/client_replies.h"

namespace lifecycle {

// The pipe refuses a reply of this many units without saying why; the sender logs the reason.
Global::ReplyOutcome PipeClientSide::send_reply(std::uint64_t client, std::uint64_t epoch, std::int32_t kind,
                                                std::uint64_t request, std::u16string_view text) {
    // Tested before currency, so an overlong text gives text_too_long even for a stale client.
    // With a limit of 200 units, 199 pass and 200 do not.
    if (text.size() >= ipc::kMessageTextUnits) return Global::ReplyOutcome::text_too_long;
    // Lets the caller tell a client that has moved on from a failed write.
    if (!client_registry::is_current(client, epoch)) return Global::ReplyOutcome::not_current;
    return tsf_clients::send_reply(client, epoch, kind, request, text)
               ? Global::ReplyOutcome::sent
               : Global::ReplyOutcome::write_failed;
}

bool PipeClientSide::push_page_state(std::uint64_t client, std::uint64_t epoch, std::u16string_view text) {
    return tsf_clients::send(client, epoch, platform::kPushEmptyCandidates, text);
}

bool PipeClientSide::is_current_client(std::uint64_t client, std::uint64_t epoch) {
    return client_registry::is_current(client, epoch);
}

void PipeClientSide::publish_candidate_text(const std::u16string& text, std::uint64_t generation) {
    shared_memory::publish_candidate_text(text, true, generation);
}

void PublishingWindowSide::forget_published_page_text() { input_state::store_candidate_text({}); }

void PublishingWindowSide::broadcast_mode_state(const std::u16string& digit) {
    tsf_clients::broadcast(platform::kPushModeState, digit, 0);
}

}  // namespace lifecycle
