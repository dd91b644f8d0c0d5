/*
 * Connects the key path to the parts of the server that answer it: paging, replies, late candidate
 * results, glosses, statistics and translation. The overrides hand their arguments on to a service
 * held by reference or to a free function of the session, and keep no queue or cache of their own.
 * A query for late results goes out through one call, and a later check with its generation asks
 * the worker whether the result still applies. SessionWiring builds the page view, client side and
 * window side that the session then shares through its sides.
 */
#include "server/session_wiring.h"

#include <utility>

#include "engine/candidates/cloud/cloud_candidates.h"
#include "engine/candidates/english/english_ime.h"
#include "services/ai/ai_candidates.h"
#include "services/ai/translation_service.h"
#include "services/misc/model_catalogue.h"
#include "services/misc/stats_store.h"
#include "session/global/mixed_candidates.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/results/late_results.h"
#include "session/view/candidate_page.h"
#include "session/view/candidate_view.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"

namespace server {

std::string ServerPageView::model_short_label(const std::string& model_id) const {
    return model_catalogue::short_label(model_id);
}

// window_ is given references to client_ and page_view_, so both must stay declared before it:
// members are built in declaration order, whatever this list says, and window_ is destroyed first.
SessionWiring::SessionWiring(app::DataPaths data, Global::AsyncWorkers& workers,
                             translation::TranslationService& translation)
    : page_view_(std::move(data)), window_(client_, page_view_, workers, translation) {}

// Held until the service starts its worker; a request before then waits for it.
void ServiceWorkers::submit_ai_request(ai_candidates::AiCandidateRequest&& request) {
    ai_.submit(std::move(request));
}

// Unlike the other overrides of this class, this one calls none of the four workers; the pending
// candidate is cleared through the lifecycle function.
void ServiceWorkers::clear_pending_ai_candidate() { lifecycle::clear_pending_ai_candidate(); }

std::uint64_t ServiceWorkers::request_cloud_query(const std::string& text, std::uint64_t client_id, std::uint64_t epoch,
                                                  const cloud_candidates::CloudRequestContext& context) {
    return cloud_.request_cloud_candidates(text, client_id, epoch, context);
}

cloud_candidates::CloudTicket ServiceWorkers::cloud_ticket(const std::string& text, std::uint64_t generation) {
    return cloud_.cloud_ticket_if_current(text, generation);
}

bool ServiceWorkers::english_worker_running() { return english_.is_running(); }

// The text is taken by value and moved on, so a caller that passes a named string keeps its own
// copy intact.
void ServiceWorkers::submit_word_query(std::string text, bool english_mode, std::size_t minimum_length) {
    english_.submit_word_query(std::move(text), english_mode, minimum_length);
}

bool ServiceWorkers::is_word_query_current(const std::string& text, std::uint64_t generation, bool english_mode) {
    return english_.is_word_query_current(text, generation, english_mode);
}

void ServiceWorkers::submit_gloss_batch(std::vector<english_ime::TranslationRequest> batch, bool look_up) {
    english_.submit_gloss_batch(std::move(batch), look_up);
}

void ServiceWorkers::cancel_gloss_batch() { english_.cancel_gloss_batch(); }

bool ServiceWorkers::is_gloss_batch_current(std::uint64_t generation) {
    return english_.is_gloss_batch_current(generation);
}

// The caller must treat its query as moved from once this returns.
void ServiceWorkers::submit_mixed_query(english_ime::MixedQuery&& query) { mixed_.submit_query(std::move(query)); }

bool ServiceWorkers::is_mixed_query_current(const std::string& text, std::uint64_t generation) {
    return mixed_.is_query_current(text, generation);
}

std::optional<std::string> ServiceGlosses::lookup_cached(const english_ime::TranslationRequest& request) const {
    return translation_.lookup_cached(request);
}

bool ServiceGlosses::accepts(const english_ime::TranslationRequest& request) const {
    // This is a static member of the service class, so translation_ itself is not consulted.
    return translation::TranslationService::accepts(request);
}

void ServiceGlosses::submit_batch(std::vector<english_ime::TranslationRequest> batch, std::uint64_t generation) {
    translation_.submit_batch(std::move(batch), generation);
}

int PageNavigation::change_page(int delta) { return candidate_page::change_page(delta); }

void PageNavigation::load_more_candidates() { candidate_page::load_more_candidates(); }

// Only mode 1 passes true; 0, 2 or a negative mode all pass false.
void PageNavigation::refresh_ui(int mode) { candidate_view::refresh_ui(sides_, mode == 1); }

void PageNavigation::ensure_page_texts() { candidate_markup::ensure_page_texts(sides_.page_view); }

bool PageNavigation::send_reply(std::uint64_t client, std::uint64_t epoch, std::uint64_t request, std::int32_t kind) {
    // The kind is not an argument of the send below, so it must be stored in the shared state
    // first. The earlier value is not put back here.
    Global::reply_kind() = kind;
    return Global::send_reply_traced(sides_, client, epoch, request);
}

bool PageNavigation::send_preedit_reply(std::uint64_t client, std::uint64_t epoch, std::uint64_t request) {
    return Global::send_preedit_reply(sides_, client, epoch, request);
}

std::vector<schemes::WordItem> PageNavigation::local_mode_candidates(const std::string& input) {
    return candidate_build::local_mode_candidates(input);
}

// Counted from the worker threads' start; the statistics worker drops what comes after it stopped.
void ServerSelection::record_first_word_hit(bool hit) { statistics_.record_first_word_hit(hit); }

void ServerWindowSide::cancel_translation() { translation_.cancel_pending(); }

std::string ServerWindowSide::translation_cache_prefix() {
    return translation_.current_cache_prefix();
}

}  // namespace server
