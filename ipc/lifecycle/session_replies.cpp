#include "ipc/lifecycle/session_replies.h"

#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/protocol/pipe_messages.h"
#include "ipc/protocol/shared_input.h"
#include "platform/pipe_kinds.h"
#include "session/global/global_state.h"
#include "session/view/client_replies.h"

namespace lifecycle {
namespace {

// The pipe refuses a reply of this many units without saying why; the sender logs the reason.
Global::ReplyOutcome send_session_reply(std::uint64_t client, std::uint64_t epoch,
                                        std::int32_t kind, std::uint64_t request,
                                        std::u16string_view text) {
    if (text.size() >= ipc::kMessageTextUnits) return Global::ReplyOutcome::text_too_long;
    if (!client_registry::is_current(client, epoch)) return Global::ReplyOutcome::not_current;
    return tsf_clients::send_reply(client, epoch, kind, request, text)
               ? Global::ReplyOutcome::sent
               : Global::ReplyOutcome::write_failed;
}

}  // namespace

void install_session_replies() {
    Global::ClientSideHooks hooks;
    hooks.send_reply = send_session_reply;
    hooks.push_page_state = [](std::uint64_t client, std::uint64_t epoch,
                               std::u16string_view text) {
        return tsf_clients::send(client, epoch, platform::kPushEmptyCandidates, text);
    };
    hooks.is_current_client = client_registry::is_current;
    hooks.publish_candidate_text = [](const std::u16string& text) {
        shared_memory::publish_candidate_text(text, true);
    };
    Global::install_client_side_hooks(std::move(hooks));
}

void PublishingWindowSide::forget_published_page_text() { input_state::store_candidate_text({}); }

}  // namespace lifecycle
