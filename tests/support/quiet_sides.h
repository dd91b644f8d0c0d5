#pragma once
// The sides of the key path as a server without windows, started workers or clients has them:
// the records change without telling anyone, late queries reach workers that were never started
// (their generations and tickets still advance, nothing is answered), replies are not sent and
// pages have no transcriptions or glosses. Tests replace the one side they look at with a fake of
// their own, or start the worker they look at.

#include <string>
#include <utility>
#include <vector>

#include "engine/candidates/cloud/cloud_candidates.h"
#include "engine/candidates/english/english_ime.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "session/global/mixed_candidates.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "session/view/session_sides.h"

namespace testsupport {

class QuietWindowSide : public Global::WindowSide {
public:
    void forget_published_page_text() override {}
    void hide_candidate_window() override {}
    void hide_caret_indicator() override {}
    void forget_page_glosses() override {}
    void forget_gloss_batch() override {}
    void cancel_translation() override {}
    std::string translation_cache_prefix() override { return {}; }
    void post_toolbar_ipa_mode(bool) override {}
    void broadcast_mode_state(const std::u16string&) override {}
    void refresh_page() override {}
};

// The AI requests go nowhere; the others reach the three workers, which a test may start (and
// then stops before their callbacks' targets go).
class QuietWorkers : public Global::AsyncWorkers {
public:
    void submit_ai_request(ai_candidates::AiCandidateRequest&&) override {}
    void clear_pending_ai_candidate() override {}
    std::uint64_t request_cloud_query(const std::string& text, std::uint64_t client_id, std::uint64_t epoch,
                                      const cloud_candidates::CloudRequestContext& context) override {
        return cloud.request_cloud_candidates(text, client_id, epoch, context);
    }
    cloud_candidates::CloudTicket cloud_ticket(const std::string& text, std::uint64_t generation) override {
        return cloud.cloud_ticket_if_current(text, generation);
    }
    bool english_worker_running() override { return english.is_running(); }
    void submit_word_query(std::string text, bool english_mode, std::size_t minimum_length) override {
        english.submit_word_query(std::move(text), english_mode, minimum_length);
    }
    bool is_word_query_current(const std::string& text, std::uint64_t generation, bool english_mode) override {
        return english.is_word_query_current(text, generation, english_mode);
    }
    void submit_gloss_batch(std::vector<english_ime::TranslationRequest> batch, bool look_up) override {
        english.submit_gloss_batch(std::move(batch), look_up);
    }
    void cancel_gloss_batch() override { english.cancel_gloss_batch(); }
    bool is_gloss_batch_current(std::uint64_t generation) override {
        return english.is_gloss_batch_current(generation);
    }
    void submit_mixed_query(english_ime::MixedQuery&& query) override { mixed.submit_query(std::move(query)); }
    bool is_mixed_query_current(const std::string& text, std::uint64_t generation) override {
        return mixed.is_query_current(text, generation);
    }

    cloud_candidates::CloudWorker cloud;
    english_ime::EnglishWorker english;
    Global::MixedCandidates mixed;
};

// Owns one of each; `sides` refers to them, so the object stays where it was made.
struct QuietSessionSides {
    QuietSessionSides() = default;
    QuietSessionSides(const QuietSessionSides&) = delete;
    QuietSessionSides& operator=(const QuietSessionSides&) = delete;

    QuietWindowSide window;
    QuietWorkers workers;
    Global::ClientSide client;
    candidate_view::PageViewServices page_view;
    Global::SessionSides sides{{window, workers}, client, page_view};
};

}  // namespace testsupport
