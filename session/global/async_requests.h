#pragma once
// The front end of the four background look-ups whose candidates arrive late (AI, cloud,
// English words, mixed candidates): each request submits one query and remembers it in a
// ticket; a result is applied only while its text and generation still match that ticket.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/ai_assistant_config.h"
#include "engine/candidates/cloud/cloud_ticket.h"
#include "engine/candidates/english/english_ime.h"
#include "engine/candidates/english/mixed_query.h"
#include "session/session_records.h"

namespace ai_candidates {

// What the AI candidate worker is asked; all empty (and default settings) to cancel.
struct AiCandidateRequest {
    std::vector<std::string> pinyin_segments;
    std::string preceding_text;
    std::string input;
    config::AiAssistantConfig settings;
    std::vector<std::string> candidate_texts;
};

}  // namespace ai_candidates

namespace Global {

struct AsyncCandidateTicket {
    std::uint64_t client_id = 0;
    std::uint64_t epoch = 0;
    std::uint64_t generation = 0;  // 0 in a cleared ticket
    std::string text;
    std::optional<session::SessionStateToken> token;  // AI and cloud tickets only
};

class AsyncWorkers;
// Each call submits exactly one query (an empty text cancels) and advances its generation; the
// queries go to `workers`.
void request_ai_candidates(AsyncWorkers& workers, std::string text, std::uint64_t client_id,
                           std::uint64_t epoch);
void request_cloud_candidates(AsyncWorkers& workers, std::string text, std::uint64_t client_id, std::uint64_t epoch);
void cancel_cloud_candidates(AsyncWorkers& workers);
void request_english_words(AsyncWorkers& workers, std::string text, std::uint64_t client_id, std::uint64_t epoch,
                           bool single);
void request_mixed_candidates(AsyncWorkers& workers, english_ime::MixedQuery query,
                              std::uint64_t client_id, std::uint64_t epoch);

// A copy of the ticket when the result matches it, else a cleared ticket. AI and cloud tickets
// also need a client and epoch; English and mixed ones do not test the client.
AsyncCandidateTicket ai_ticket_if_current(const std::string& text, std::uint64_t generation);
AsyncCandidateTicket cloud_ticket_if_current(AsyncWorkers& workers, const std::string& text, std::uint64_t generation);
AsyncCandidateTicket english_ticket_if_current(const std::string& text, std::uint64_t generation);
AsyncCandidateTicket mixed_ticket_if_current(const std::string& text, std::uint64_t generation);

// The cache key of a gloss look-up: "<translation provider>:z:<text>" for Chinese to English,
// "<translation provider>:e:<text>" for English to Chinese.
std::string translation_key(const english_ime::TranslationRequest& request);

// The commit history as context for the AI: runs of 8 or more printable ASCII characters that
// mix letters, digits and other signs (codes, keys, links) are dropped; everything else stays.
std::string filter_preceding_text(const std::string& history);
// The pinyin split at apostrophes and spaces, without empty pieces.
std::vector<std::string> pinyin_segments(const std::string& pinyin);

// The workers of the late requests, built at start-up by the layers above and handed to each
// request. The cloud, English and mixed workers keep their own generations; a query made while
// a worker is stopped is kept and never answered.
class AsyncWorkers {
public:
    virtual ~AsyncWorkers() = default;
    virtual void submit_ai_request(ai_candidates::AiCandidateRequest&& request) = 0;
    // The AI choice waiting for its page is outdated by a new request.
    virtual void clear_pending_ai_candidate() = 0;

    // The cloud query and its ticket, as cloud_candidates::CloudWorker answers them; returns the
    // query's generation.
    virtual std::uint64_t request_cloud_query(const std::string& text, std::uint64_t client_id, std::uint64_t epoch,
                                              const cloud_candidates::CloudRequestContext& context) = 0;
    virtual cloud_candidates::CloudTicket cloud_ticket(const std::string& text, std::uint64_t generation) = 0;

    // The English words and glosses, as english_ime::EnglishWorker answers them.
    virtual bool english_worker_running() = 0;
    virtual void submit_word_query(std::string text, bool english_mode, std::size_t minimum_length) = 0;
    virtual bool is_word_query_current(const std::string& text, std::uint64_t generation, bool english_mode) = 0;
    virtual void submit_gloss_batch(std::vector<english_ime::TranslationRequest> batch, bool look_up) = 0;
    virtual void cancel_gloss_batch() = 0;
    virtual bool is_gloss_batch_current(std::uint64_t generation) = 0;

    // The mixed candidates, as Global::MixedCandidates answers them.
    virtual void submit_mixed_query(english_ime::MixedQuery&& query) = 0;
    virtual bool is_mixed_query_current(const std::string& text, std::uint64_t generation) = 0;
};

// The product's own AI provider: only its requests carry the session's candidate texts.
inline constexpr const char* kDefaultAiProvider = "ondrel";

// The tickets of the late requests with their generations: one process-wide record under one
// mutex; a submission takes the worker's own lock inside it.
struct AsyncTickets {
    std::mutex mutex;
    AsyncCandidateTicket ai;
    AsyncCandidateTicket english;
    AsyncCandidateTicket mixed;
    std::uint64_t ai_counter = 0;
    std::uint64_t english_counter = 0;
    std::uint64_t mixed_counter = 0;
    // The cloud worker keeps its own ticket; the session token of its query is kept here, with
    // the generation it belongs to.
    std::uint64_t cloud_token_generation = 0;
    std::optional<session::SessionStateToken> cloud_token;

    // Back to the record of a fresh process.
    void clear();
};
AsyncTickets& async_tickets();

}  // namespace Global
