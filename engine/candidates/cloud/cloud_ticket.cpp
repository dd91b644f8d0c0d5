#include "engine/candidates/cloud/cloud_ticket.h"

#include <mutex>

#include "config/sections/general.h"
#include "engine/candidates/cloud/cloud_candidates.h"

namespace cloud_candidates {

namespace {

// The last submitted query. The mutex is held across the submission, so that the worker's
// generation and the ticket change together.
struct {
    std::mutex mutex;
    CloudTicket ticket;
} g_request;

}  // namespace

void request_cloud_candidates(const std::string& text, std::uint64_t client, std::uint64_t epoch,
                              const CloudRequestContext& context) {
    // Typed text leaves the machine only with the setting on, and never from a private field.
    const bool allowed = config::cloud_candidates() && !context.do_not_record;
    const std::string query = allowed ? text : std::string();
    std::lock_guard lock(g_request.mutex);
    const std::uint64_t generation = submit_query(query, context.japanese);
    g_request.ticket = query.empty() ? CloudTicket{} : CloudTicket{client, epoch, generation, query};
}

void cancel_cloud_candidates() { request_cloud_candidates({}, 0, 0, {}); }

CloudTicket cloud_ticket_if_current(const std::string& text, std::uint64_t generation) {
    std::lock_guard lock(g_request.mutex);
    if (g_request.ticket.client_id == 0 || g_request.ticket.epoch == 0 || g_request.ticket.generation != generation || g_request.ticket.text != text) {
        return {};
    }
    return g_request.ticket;
}

}  // namespace cloud_candidates
