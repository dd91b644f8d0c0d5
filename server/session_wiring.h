#pragma once
// Who answers what the key path asks of the layers above it: the one object the server builds
// at start-up and hands to each module of the session, so that a reader finds every answer here.

#include <filesystem>
#include <string>

#include "app/data_paths.h"
#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/dispatch/request_dispatch.h"
#include "ipc/lifecycle/global_sources.h"
#include "ipc/lifecycle/session_replies.h"
#include "session/global/async_requests.h"
#include "session/results/late_results.h"

namespace ai_candidates {
class CandidateService;
}
namespace cloud_candidates {
class CloudWorker;
}
namespace english_ime {
class EnglishWorker;
}
namespace Global {
class MixedCandidates;
}
namespace translation {
class TranslationService;
}
namespace stats {
class StatisticsService;
}

namespace server {

// Paging and highlight keys reach the candidate page, its view and the client replies through
// `sides`, which outlive it.
class PageNavigation final : public lifecycle::NavigationSide {
public:
    explicit PageNavigation(const Global::SessionSides& sides) : sides_(sides) {}
    int change_page(int delta) override;
    void load_more_candidates() override;
    void refresh_ui(int mode) override;
    void ensure_page_texts() override;
    bool send_reply(std::uint64_t client, std::uint64_t epoch, std::uint64_t request, std::int32_t kind) override;
    bool send_preedit_reply(std::uint64_t client, std::uint64_t epoch, std::uint64_t request) override;
    std::vector<schemes::WordItem> local_mode_candidates(const std::string& input) override;

private:
    const Global::SessionSides& sides_;
};

// Selections reach the pipes' answers, queue their learning on `learning` and count their
// first-word statistics in `statistics`. All five outlive it.
class ServerSelection final : public lifecycle::DispatchSelection {
public:
    ServerSelection(tsf_clients::ClientDesktop& desktop, lifecycle::NavigationSide& pages,
                    const Global::SessionSides& sides, lifecycle::LearningJobQueue& learning,
                    stats::StatisticsService& statistics)
        : DispatchSelection(desktop, pages, sides), learning_(learning), statistics_(statistics) {}
    void record_first_word_hit(bool hit) override;
    lifecycle::LearningJobQueue* learning_jobs() override { return &learning_; }

private:
    lifecycle::LearningJobQueue& learning_;
    stats::StatisticsService& statistics_;
};

// The page shows the late results, its glosses and the sentence models' short labels.
class ServerPageView final : public lifecycle::ResultPageView {
public:
    using ResultPageView::ResultPageView;
    std::string model_short_label(const std::string& model_id) const override;
};

// Glosses the English worker lacks go to the translation service; before it starts and after it
// stops it holds them without asking. The service outlives this object.
class ServiceGlosses final : public lifecycle::GlossTranslator {
public:
    explicit ServiceGlosses(translation::TranslationService& translation) : translation_(translation) {}
    std::optional<std::string> lookup_cached(const english_ime::TranslationRequest& request) const override;
    bool accepts(const english_ime::TranslationRequest& request) const override;
    void submit_batch(std::vector<english_ime::TranslationRequest> batch, std::uint64_t generation) override;

private:
    translation::TranslationService& translation_;
};

// Late candidate requests go to the workers of the services, which outlive it.
class ServiceWorkers final : public Global::AsyncWorkers {
public:
    ServiceWorkers(ai_candidates::CandidateService& ai, cloud_candidates::CloudWorker& cloud,
                   english_ime::EnglishWorker& english, Global::MixedCandidates& mixed)
        : ai_(ai), cloud_(cloud), english_(english), mixed_(mixed) {}
    void submit_ai_request(ai_candidates::AiCandidateRequest&& request) override;
    void clear_pending_ai_candidate() override;
    std::uint64_t request_cloud_query(const std::string& text, std::uint64_t client_id, std::uint64_t epoch,
                                      const cloud_candidates::CloudRequestContext& context) override;
    cloud_candidates::CloudTicket cloud_ticket(const std::string& text, std::uint64_t generation) override;
    bool english_worker_running() override;
    void submit_word_query(std::string text, bool english_mode, std::size_t minimum_length) override;
    bool is_word_query_current(const std::string& text, std::uint64_t generation, bool english_mode) override;
    void submit_gloss_batch(std::vector<english_ime::TranslationRequest> batch, bool look_up) override;
    void cancel_gloss_batch() override;
    bool is_gloss_batch_current(std::uint64_t generation) override;
    void submit_mixed_query(english_ime::MixedQuery&& query) override;
    bool is_mixed_query_current(const std::string& text, std::uint64_t generation) override;

private:
    ai_candidates::CandidateService& ai_;
    cloud_candidates::CloudWorker& cloud_;
    english_ime::EnglishWorker& english_;
    Global::MixedCandidates& mixed_;
};

// The records' changes reach the shared section, the windows and the clients as the base answers
// them, and the translation service here; the service outlives it.
class ServerWindowSide final : public lifecycle::PublishingWindowSide {
public:
    ServerWindowSide(Global::ClientSide& client, const candidate_view::PageViewServices& page_view,
                     Global::AsyncWorkers& workers, translation::TranslationService& translation)
        : PublishingWindowSide(client, page_view, workers), translation_(translation) {}
    void cancel_translation() override;
    std::string translation_cache_prefix() override;

private:
    translation::TranslationService& translation_;
};

// Built once at start-up, before any thread can build a page, reply or post to a window, and kept
// until every such thread has ended: the sides of the key path, each answered by the layer that
// owns it.
class SessionWiring {
public:
    // The workers and the service outlive this object. The page view reads its transcriptions
    // from the IPA folder of `data`, found anew for each page.
    SessionWiring(app::DataPaths data, Global::AsyncWorkers& workers, translation::TranslationService& translation);
    SessionWiring(const SessionWiring&) = delete;
    SessionWiring& operator=(const SessionWiring&) = delete;

    // What the lifecycle worker's host hands to the session with every task.
    const Global::SessionSides& sides() const { return window_.sides(); }

private:
    ServerPageView page_view_;
    // Replies and the uiless push through the client pipes, the page text into the shared section.
    lifecycle::PipeClientSide client_;
    ServerWindowSide window_;
};

}  // namespace server
