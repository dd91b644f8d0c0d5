#pragma once
// The late results of the background workers joining the global candidate list: a cloud or AI
// candidate, English words of the English mode, glosses of the page, mixed candidates and the
// reranker's news. Each handler first checks that the result still belongs to what the user
// sees (its ticket or generation, the session's input, nothing confirmed on screen yet) and
// drops it silently otherwise; when it changes the list, the page is published again.
// Lifecycle worker only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/candidates/english/english_ime.h"
#include "engine/candidates/english/mixed_query.h"
#include "engine/schemes/word_item.h"
#include "session/session_records.h"
#include "session/view/page_glosses.h"

namespace Global {
class ClientSide;
struct SessionSides;
}  // namespace Global

namespace lifecycle {

// Each handler publishes a changed page, and pushes it to a uiless client, through `sides`.
void on_cloud_result(const Global::SessionSides& sides, const std::string& cloud_text,
                     const std::string& query, std::uint64_t generation,
                     const std::optional<session::SessionStateToken>& token);
void on_ai_result(const Global::SessionSides& sides, const std::string& ai_text,
                  const std::string& input, std::uint64_t generation,
                  const std::optional<session::SessionStateToken>& token);
void on_english_words(const Global::SessionSides& sides, std::vector<schemes::WordItem> words,
                      const std::string& input, std::uint64_t generation);
class GlossTranslator;
// The glosses the English worker could not find go on to `translator`; without one they stay
// empty.
void on_gloss_results(const Global::SessionSides& sides,
                      std::vector<english_ime::TranslationResult> results, std::uint64_t generation,
                      bool from_translation, GlossTranslator* translator);
void on_mixed_result(const Global::SessionSides& sides, english_ime::MixedLookupResult result,
                     const std::string& input, std::uint64_t generation);
// The reranked list is built again; `request_text`: the text of the client's last request.
void on_rerank_done(const Global::SessionSides& sides, std::u16string_view request_text);

// The answer of the default AI provider names an existing candidate: it stays promoted to the
// third place while the user has not paged or moved the highlight.
const std::string& pending_ai_candidate_text();
void clear_pending_ai_candidate();
// At every refresh of the page: promotes the pending AI choice again while it still applies
// (its client current at `clients`), else forgets it.
void revalidate_pending_ai_candidate(Global::ClientSide& clients);

// The translation service that takes over the glosses the English worker could not find.
class GlossTranslator {
public:
    virtual ~GlossTranslator() = default;
    // A translation cached by the service; nullopt when none.
    virtual std::optional<std::string> lookup_cached(const english_ime::TranslationRequest& request) const = 0;
    // Whether the service translates this text in this direction.
    virtual bool accepts(const english_ime::TranslationRequest& request) const = 0;
    virtual void submit_batch(std::vector<english_ime::TranslationRequest> batch, std::uint64_t generation) = 0;
};

// The page view of a server whose workers deliver late results: the page shows the pending AI
// choice and the page glosses.
class ResultPageView : public candidate_view::GlossPageView {
public:
    using GlossPageView::GlossPageView;
    void revalidate_pending_ai_candidate(Global::ClientSide& clients) const override {
        lifecycle::revalidate_pending_ai_candidate(clients);
    }
    std::string pending_ai_candidate_text() const override { return lifecycle::pending_ai_candidate_text(); }
};

}  // namespace lifecycle
