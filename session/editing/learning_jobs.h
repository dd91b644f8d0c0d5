#pragma once
// The learning that follows a selection: the learned order of candidates, the English and
// quick-phrase slots, the date and time formats and the English word list. The lifecycle worker
// only copies what a job needs; the database writes run on one background thread of lowered
// priority. A job whose key repeats the previous one of its kind from another client or epoch
// within 3 s is dropped: a client that replays a choice after reconnecting must not teach twice.
// The posters and the replay guards belong to the lifecycle worker thread. A learned order that
// changed asks the worker, through the MaintenanceRequests the job queue was made with, to
// refresh the sessions' cached lists.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/background_worker.h"
#include "engine/schemes/word_item.h"

namespace lifecycle {

// The databases that learning writes: orvel.db, orvel_user.db and english.db of the data folder.
struct LearningStores {
    std::string main;
    std::string user;
    std::string english;
};
LearningStores learning_stores();

// How the English candidate fared in a selection: chosen (bypassed false), or passed over for
// the candidate at `selected` behind it.
struct EnglishSlotChoice {
    std::int32_t selected = 0;
    bool bypassed = false;
};

class LearningJobQueue;

// Each poster queues its job on `jobs`; none (null): the job is dropped.
// `candidates` null: the global candidate list. Copied either way.
void post_candidate_ranking_replay(LearningJobQueue* jobs, bool english, bool wubi, const std::string& context_key,
                                   const std::string& entry_key, const std::string& value, std::uint64_t client,
                                   std::uint64_t epoch, const std::vector<schemes::WordItem>* candidates);
// Only for date, time and week candidates.
void post_date_time_format_learning(LearningJobQueue* jobs, const std::string& candidate_key, std::uint64_t client, std::uint64_t epoch);
// Nothing for an empty code.
void post_english_slot_learning(LearningJobQueue* jobs, const std::string& code, std::int32_t english_position, EnglishSlotChoice choice,
                                std::uint64_t client, std::uint64_t epoch);
// `text` the chosen phrase, or empty when a dictionary candidate at `position` (counted among
// the dictionary candidates) was chosen instead. Nothing for an empty code.
void post_quick_phrase_learning(LearningJobQueue* jobs, const std::string& code, const std::string& text, bool chosen_first,
                                std::int32_t position, std::uint64_t client, std::uint64_t epoch);
// The word joins the English word list; nothing for an empty word. Never guarded.
void post_english_word_save(LearningJobQueue* jobs, const std::string& word);

// "rq", "sj" or "xq" for a candidate key of the date, time or week formats; else "".
std::string date_time_trigger(const std::string& candidate_key);
// The actions on one row of the candidate window.
enum class RowAction { move_to_top, delete_candidate, fix_position, unfix_position };
// A row action on a date or time candidate, written at once on the calling thread: move_to_top
// pins its format, fix_position and unfix_position set and remove its fixed position (1..5); a
// date or time candidate is not deleted.
void apply_date_time_action(RowAction action, const std::string& candidate_key, std::int32_t position);

// What learning asks of the lifecycle worker.
class MaintenanceRequests {
public:
    virtual ~MaintenanceRequests() = default;
    // The learned order changed: the sessions' cached lists are stale. On the job thread.
    virtual void session_maintenance() = 0;
};

// The memory of one kind of job: the same key from another (client, epoch) within 3000 ms is a
// replay. The same client and epoch may repeat a choice at any time.
class SelectionReplayGuard {
public:
    // Remembers this call whatever it answers.
    bool should_run(const std::string& key, std::uint64_t client, std::uint64_t epoch, std::uint64_t now);

private:
    bool has_previous_ = false;
    std::string key_;
    std::uint64_t client_ = 0;
    std::uint64_t epoch_ = 0;
    std::uint64_t tick_ = 0;
};
inline constexpr std::uint64_t kReplayWindowMs = 3000;

// One guard per kind of job; the lifecycle worker's.
struct SelectionReplayGuards {
    SelectionReplayGuard ranking;
    SelectionReplayGuard date_time;
    SelectionReplayGuard english_slot;
    SelectionReplayGuard quick_phrase;
};

// The learning of one server: the replay guards and the background thread that runs the jobs.
// The server makes one and hands it to the selection side that the key path is given.
class LearningJobQueue {
public:
    // `requests` (null: nobody is asked) must outlive the background thread.
    explicit LearningJobQueue(MaintenanceRequests* requests);
    // The jobs already queued run first.
    virtual ~LearningJobQueue();
    LearningJobQueue(const LearningJobQueue&) = delete;
    LearningJobQueue& operator=(const LearningJobQueue&) = delete;

    // The clock of the replay guards.
    virtual std::uint64_t now_ms() const;
    // Queues the job on the background thread of lowered priority, made by the first job;
    // dropped after stop().
    virtual void run(std::function<void()> job);
    // Shut-down, after the lifecycle worker was joined: the jobs already queued still run; later
    // ones are dropped.
    void stop();
    // Waits until every job queued so far has run.
    void wait_for_queued_jobs();

    MaintenanceRequests* maintenance() const { return requests_; }
    SelectionReplayGuards& guards() { return guards_; }

private:
    MaintenanceRequests* const requests_;
    SelectionReplayGuards guards_;
    std::mutex mutex_;
    std::unique_ptr<app::BackgroundWorker> worker_;
    bool stopped_ = false;
};

}  // namespace lifecycle
