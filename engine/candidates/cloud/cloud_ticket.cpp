/*
 * Submits typed text to the worker when the setting and the field allow it, and keeps a ticket of
 * the last query against which a late result is checked. Submission and ticket share one lock, so
 * a lookup never sees the generation of one query with the text of another.
 */
#include "engine/candidates/cloud/cloud_ticket.h"

#include <mutex>

#include "config/sections/general.h"
#include "engine/candidates/cloud/cloud_candidates.h"

namespace cloud_candidates {

std::uint64_t CloudWorker::request_cloud_candidates(const std::string& text, std::uint64_t client, std::uint64_t epoch,
                                                    const CloudRequestContext& context) {
    // Typed text leaves the machine only with the setting on, and never from a private field.
    const bool allowed = config::cloud_candidates() && !context.do_not_record;
    // A refused query goes on as empty text, which cancels the pending one and clears the ticket.
    const std::string query = allowed ? text : std::string();
    std::lock_guard lock(ticket_mutex_);
    const std::uint64_t generation = submit_query(query, context.japanese);
    ticket_ = query.empty() ? CloudTicket{} : CloudTicket{client, epoch, generation, query};
    return generation;
}

void CloudWorker::cancel_cloud_candidates() { request_cloud_candidates({}, 0, 0, {}); }

CloudTicket CloudWorker::cloud_ticket_if_current(const std::string& text, std::uint64_t generation) const {
    std::lock_guard lock(ticket_mutex_);
    if (ticket_.client_id == 0 || ticket_.epoch == 0 || ticket_.generation != generation || ticket_.text != text) {
        return {};
    }
    return ticket_;
}

}  // namespace cloud_candidates
