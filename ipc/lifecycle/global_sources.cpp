#include "ipc/lifecycle/global_sources.h"

#include "ipc/lifecycle/lifecycle_queue.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"

namespace lifecycle {

namespace {

using TicketLookup = Global::AsyncCandidateTicket (*)(const std::string&, std::uint64_t);

TicketCheck check_of(TicketLookup lookup) {
    return [lookup](const std::string& input,
                    std::uint64_t generation) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
        const Global::AsyncCandidateTicket ticket = lookup(input, generation);
        if (ticket.generation == 0) return std::nullopt;
        return std::pair{ticket.client_id, ticket.epoch};
    };
}

}  // namespace

void QueuedMaintenance::session_maintenance() { post_session_maintenance(); }

void install_global_state_sources() {
    set_candidate_client_source([] { return Global::candidate_client(); });
    set_english_ticket_check(check_of(&Global::english_ticket_if_current));
    set_mixed_ticket_check(check_of(&Global::mixed_ticket_if_current));
}

}  // namespace lifecycle
