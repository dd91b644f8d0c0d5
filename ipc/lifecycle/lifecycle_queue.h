#pragma once
// The one FIFO of work for the lifecycle worker. Every other thread that wants the session, the
// candidate list or the page state touched wraps the request in a task, tagged with the client
// and epoch it belongs to, and appends it here.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/candidates/english/english_ime.h"
#include "engine/candidates/english/mixed_query.h"
#include "engine/schemes/word_item.h"
#include "ipc/protocol/pipe_messages.h"
#include "session/keys/key_latency.h"
#include "session/session_records.h"

namespace cloud_candidates {
class CloudWorker;
}
namespace session {
class IInputSession;
}

namespace lifecycle {

enum class LifecycleTaskType : std::int32_t {
    ShowCandidate = 0,
    HideCandidate = 1,
    HideCaretIndicator = 2,
    MoveCandidate = 3,
    ImeKeyEvent = 4,
    LangbarMenu = 5,
    StateIndicator = 6,
    PunctuationIndicator = 7,
    WidthIndicator = 8,
    CloudResult = 9,
    AiResult = 10,
    EnglishWords = 11,
    GlossResults = 12,
    MixedResult = 13,
    LearnWord = 14,
    ClientActivated = 15,
    ClientDeactivated = 16,
    ClientSuspended = 17,
    InputStateReport = 18,
    SelectCandidate = 19,
    CommitTranscription = 20,
    SwitchReading = 21,
    MoveToTop = 22,
    DeleteCandidate = 23,
    FixPosition = 24,
    UnfixPosition = 25,
    PagePrevious = 26,
    PageNext = 27,
    SelectCandidateText = 28,
    LoadMoreCandidates = 29,
    RecreateSession = 30,
    RecreateSessionIfSchemeChanged = 31,
    RefreshPageSize = 32,
    Repage = 33,
    SessionMaintenance = 34,
    LeaveIpaMode = 35,
    ToggleIpaMode = 36,
    RuleChanged = 37,
    RerankDone = 38,
};

// ---- results of the background workers ----
// Each kind of late result is one record with the task number it travels under; the worker
// hands the record to its handler (worker_results.h). A new kind is a record here, its place
// in WorkerResult and its handler.

struct CloudCandidateResult {
    static constexpr LifecycleTaskType kType = LifecycleTaskType::CloudResult;
    std::string candidate;
    std::string input;
    std::uint64_t generation = 0;
};

struct AiCandidateResult {
    static constexpr LifecycleTaskType kType = LifecycleTaskType::AiResult;
    std::string candidate;
    std::string input;
    std::uint64_t generation = 0;
    std::optional<session::SessionStateToken> state_token;  // the session state the query saw
};

struct EnglishWordsResult {
    static constexpr LifecycleTaskType kType = LifecycleTaskType::EnglishWords;
    std::vector<schemes::WordItem> words;
    std::string input;
    std::uint64_t generation = 0;
};

struct GlossBatchResult {
    static constexpr LifecycleTaskType kType = LifecycleTaskType::GlossResults;
    std::vector<english_ime::TranslationResult> results;
    std::uint64_t generation = 0;
    bool from_translation = false;  // from the translation service, not the English worker
};

struct MixedCandidatesResult {
    static constexpr LifecycleTaskType kType = LifecycleTaskType::MixedResult;
    english_ime::MixedLookupResult result;
    std::string input;
    std::uint64_t generation = 0;
};

// The reranker finished: the list is rebuilt with its scores.
struct RerankFinished {
    static constexpr LifecycleTaskType kType = LifecycleTaskType::RerankDone;
};

// Empty (std::monostate) in every task that is no worker result.
using WorkerResult = std::variant<std::monostate, CloudCandidateResult, AiCandidateResult, EnglishWordsResult,
                                  GlossBatchResult, MixedCandidatesResult, RerankFinished>;

struct LifecycleTask {
    LifecycleTaskType type = LifecycleTaskType::ShowCandidate;
    bool has_request = false;
    ipc::ClientRequestPacket request = ipc::fresh_packet();
    std::uint64_t client = 0;
    std::uint64_t epoch = 0;
    std::uint64_t enqueued_tick = 0;
    WorkerResult result;
    std::string learn_code;
    std::string learn_text;
    bool learn_pinyin = false;
    std::shared_ptr<session::IInputSession> learn_session;
    std::int32_t slot = 0;
    std::uint64_t page_generation = 0;
    std::int32_t start_index = 0;
    std::u16string select_text;
    std::int32_t action_value = 0;
    std::int32_t page_count = 0;
    bool keep_composition = false;
    std::string rule_id;
};

// The shared state of the worker's HideCandidate handling; the worker thread's alone.
struct HideSuppression {
    std::uint64_t client = 0;
    std::uint64_t epoch = 0;
    std::int32_t count = 0;
    std::uint64_t tick = 0;
};


// ---- posters ----
// The UI-thread posters bind their task to the client and epoch of the last candidate build and
// queue nothing before one; the late results of the English word and mixed-candidate workers are
// queued only while their ticket still holds that input and generation.

// Client requests are the one kind of task a peer can send without limit, so they alone meet
// back-pressure: a pipe thread that would queue one while kRequestBacklogLimit tasks wait is held
// until the worker takes a task or shut-down begins. The client's writes then stall behind its
// pipe instead of the queue growing without bound. Never held on the worker thread.
inline constexpr std::size_t kRequestBacklogLimit = 256;

void post_request_task(LifecycleTaskType type, const ipc::ClientRequestPacket& request, std::uint64_t epoch);
// Queues a worker's result for that client and epoch (0, 0: bound to none), under the record's
// task number. The posters below check their tickets first and then come here.
void post_result(WorkerResult result, std::uint64_t client = 0, std::uint64_t epoch = 0);
void post_client_suspended(std::uint64_t client, std::uint64_t epoch);
void post_rerank_done();
// The result of `worker`: queued, with its ticket's client and epoch, only while that ticket
// still holds this input and generation; dropped otherwise.
void post_cloud_result(const cloud_candidates::CloudWorker& worker, const std::string& candidate,
                       const std::string& input, std::uint64_t generation);
// The AI candidate service's result: queued, with the ticket's client, epoch and session state,
// only while the AI ticket still holds this input and generation; dropped otherwise.
void post_ai_result(const std::string& candidate, const std::string& input, std::uint64_t generation);
// The English word worker's result, queued for the ticket's client when it is still current.
void post_english_words(std::vector<schemes::WordItem>&& words, const std::string& input, std::uint64_t generation);
// The mixed-candidate worker's result, queued for the ticket's client when it is still current.
void post_mixed_result(english_ime::MixedLookupResult&& result, const std::string& input, std::uint64_t generation);
// Gloss results of the English worker (from_translation false) or the translation service;
// not bound to a client. The caller's vector is left empty.
void post_gloss_results(std::vector<english_ime::TranslationResult>&& results, std::uint64_t generation,
                        bool from_translation);
// A word the selection taught: added to `session` (the one that made the choice) on the worker's
// next turn, as a pinyin word or a code word.
void post_learning_call(const std::string& code, const std::string& text, bool pinyin,
                        std::shared_ptr<session::IInputSession> session);
void post_candidate_action(std::uint32_t action, std::uint32_t slot, std::uint32_t value, std::uint64_t page_generation);
void post_select_candidate_text(std::int32_t start_index, std::u16string text);
void post_page_turn(std::uint32_t direction, std::int32_t count);
void post_load_more_candidates();
void post_refresh_page_size();
void post_repage();
void post_recreate_session();
void post_recreate_session_if_scheme_changed();
void post_session_maintenance();
void post_leave_ipa_mode();
void post_toggle_ipa_mode(bool keep_composition);
void post_rule_changed(const std::string& rule_id);
// On the worker thread only: counts hides to skip for this client and epoch.
void suppress_next_hide(std::uint64_t client, std::uint64_t epoch);
HideSuppression& hide_suppression();

// ---- the worker's side ----

// Waits until a task is queued or `running` is clear; takes the front task (clearing the
// pending-rerank flag when it is a RerankDone). nullopt once `running` is clear.
std::optional<LifecycleTask> take_task(const std::atomic<bool>& running);
// Wakes the worker and every held poster, e.g. after the running flag was cleared.
void notify_worker();
// Called by the worker on its own thread before its first task.
void mark_worker_thread();

// Tests.
std::size_t queued_count();
std::optional<LifecycleTask> last_queued_task();
// Posters held by the back-pressure right now.
std::size_t held_posters();

}  // namespace lifecycle
