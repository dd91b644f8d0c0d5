#include "server/session_wiring.h"

#include <utility>

#include "services/ai/ai_candidates.h"
#include "services/ai/translation_service.h"
#include "session/global/mixed_candidates.h"
#include "session/results/late_results.h"

namespace server {

void SessionWiring::start() {
    Global::start_client_side(*this);
    Global::start_window_side(*this);
    Global::start_async_requests(*this);
    lifecycle::install_worker_result_services(this);
}

// Held until the service starts its worker; a request before then waits for it.
void SessionWiring::submit_ai_request(ai_candidates::AiCandidateRequest&& request) {
    ai_candidates::process_service().submit(std::move(request));
}

void SessionWiring::clear_pending_ai_candidate() { lifecycle::clear_pending_ai_candidate(); }

void SessionWiring::submit_mixed_query(mixed_query::Query&& query) { mixed_candidates::submit_query(std::move(query)); }

std::optional<std::string> SessionWiring::lookup_cached(const english_ime::TranslationRequest& request) const {
    return translation::process_service().lookup_cached(request);
}

bool SessionWiring::accepts(const english_ime::TranslationRequest& request) const {
    return translation::TranslationService::accepts(request);
}

void SessionWiring::submit_batch(std::vector<english_ime::TranslationRequest> batch, std::uint64_t generation) {
    translation::process_service().submit_batch(std::move(batch), generation);
}

void SessionWiring::cancel_translation() { translation::process_service().cancel_pending(); }

}  // namespace server
