#pragma once
// Who answers what the key path asks of the layers above it: the one object the server builds
// at start-up and hands to each module of the session, so that a reader finds every answer here.

#include <filesystem>
#include <string>

#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/dispatch/request_dispatch.h"
#include "ipc/lifecycle/global_sources.h"
#include "ipc/lifecycle/session_replies.h"
#include "session/global/async_requests.h"
#include "session/results/late_results.h"

namespace ai_candidates {
class CandidateService;
}
namespace translation {
class TranslationService;
}
namespace stats {
class StatisticsService;
}

namespace server {

// Paging and highlight keys reach the candidate page, its view and the client replies.
class PageNavigation final : public lifecycle::NavigationSide {
public:
    int change_page(int delta) override;
    void load_more_candidates() override;
    void refresh_ui(int mode) override;
    void ensure_page_texts() override;
    bool send_reply(std::uint64_t client, std::uint64_t epoch, std::uint64_t request, std::int32_t kind) override;
    bool send_preedit_reply(std::uint64_t client, std::uint64_t epoch, std::uint64_t request) override;
    std::vector<schemes::WordItem> local_mode_candidates(const std::string& input) override;
};

// Selections reach the pipes' answers, queue their learning on `learning` and count their
// first-word statistics in `statistics`. All four outlive it.
class ServerSelection final : public lifecycle::DispatchSelection {
public:
    ServerSelection(tsf_clients::ClientDesktop& desktop, lifecycle::NavigationSide& pages,
                    lifecycle::LearningJobQueue& learning, stats::StatisticsService& statistics)
        : DispatchSelection(desktop, pages), learning_(learning), statistics_(statistics) {}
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

class SessionWiring final : public Global::AsyncWorkers,
                            public lifecycle::PublishingWindowSide,
                            public lifecycle::PipeClientSide {
public:
    // The two services outlive this object. The page view reads its transcriptions from
    // `ipa_folder` (empty: none).
    SessionWiring(std::filesystem::path ipa_folder, ai_candidates::CandidateService& ai,
                  translation::TranslationService& translation);
    // Takes back the page view it handed over.
    ~SessionWiring() override;
    // Hands itself to each module; it must outlive every thread that reaches them. Replies go
    // through the client pipes as the base answers them.
    void start();

    // Late candidate requests go to the workers of the services.
    void submit_ai_request(ai_candidates::AiCandidateRequest&& request) override;
    void clear_pending_ai_candidate() override;
    void submit_mixed_query(mixed_query::Query&& query) override;

    // The records' changes reach the shared section, the windows and the clients as the base
    // answers them, and the translation service here.
    void cancel_translation() override;

private:
    ServerPageView page_view_;
    ai_candidates::CandidateService& ai_;
    translation::TranslationService& translation_;
};

}  // namespace server
