/*
 * Moves learning from the user's choices off the calling thread. Most post functions first drop
 * empty or repeated requests, then capture copies of the learning policy, the store paths and
 * their arguments, so that a job doesn't depend on settings or lists that change later. The queue
 * starts its worker with the first job and runs what is queued before it stops. Row actions on
 * date and time candidates are the exception: they write at once on the calling thread.
 */
#include "session/editing/learning_jobs.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>

#include "app/background_worker.h"
#include "app/diagnostic_log.h"
#include "config/config.h"
#include "config/learning_policy.h"
#include "config/sections/appearance.h"
#include "engine/candidates/english/english_db.h"
#include "engine/schemes/date_time_modes.h"
#include "engine/userdict/entry_edits.h"
#include "engine/userdict/fixed_positions.h"
#include "engine/userdict/selection_learning.h"
#include "engine/userdict/slots.h"
#include "engine/userdict/user_database.h"
#include "session/global/candidate_build.h"
#include "session/global/english_input.h"
#include "session/global/global_state.h"

namespace lifecycle {
namespace {

namespace local_modes = tarnwick::local_modes;

// Joins the parts of a guard key; no part of a key can hold it.
constexpr char kUnitSeparator = '\x1F';
// The weight a saved English word starts with.
constexpr std::int64_t kSavedEnglishWordWeight = 10;

// The separator keeps the parts apart: without it {"a", "bc"} and {"ab", "c"} would give the same
// key. None is added while the key is still empty, so an empty first part would vanish; the
// callers here start with a one-letter tag, which also keeps the kinds of learning distinct.
std::string guard_key(std::initializer_list<std::string_view> parts) {
    std::string key;
    for (std::string_view part : parts) {
        if (!key.empty()) key += kUnitSeparator;
        key += part;
    }
    return key;
}

}  // namespace

LearningJobQueue::LearningJobQueue(MaintenanceRequests* requests) : requests_(requests) {}

// Calling stop() again after an explicit stop does no harm, since the worker has already been
// moved out and is null.
LearningJobQueue::~LearningJobQueue() { stop(); }

// A steady clock keeps changes of the system time from stretching or shrinking the replay window.
// Only differences between two values mean anything.
std::uint64_t LearningJobQueue::now_ms() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Takes the job for the worker, which is created on first use. The mutex stays held through the
// post, so stop() can't take the worker away between the check and the call.
void LearningJobQueue::run(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    // Without this check a job posted after stop() would start a second worker, because worker_ is
    // null again by then.
    if (stopped_) return;
    if (!worker_) {
        try {
            worker_ = std::make_unique<app::BackgroundWorker>(true);
        } catch (const std::system_error& e) {
            // The job is dropped, but worker_ stays null, so the next call tries to start the
            // worker again.
            diagnostic_log::log("background job worker not started: {}", e.what());
            return;
        }
    }
    worker_->post(std::move(job));
}

void LearningJobQueue::stop() {
    std::unique_ptr<app::BackgroundWorker> worker;
    {
        // Only the flag and the pointer are changed under the lock. The worker is stopped after
        // its release, so that a queued job calling run() gets the mutex and is turned away
        // instead of blocking the shutdown.
        std::lock_guard lock(mutex_);
        stopped_ = true;
        worker = std::move(worker_);
    }
    if (worker) worker->stop();  // the queued jobs run first
}

void LearningJobQueue::wait_for_queued_jobs() {
    // The shared pointer keeps the lambda copyable, which a promise held by value would not, and
    // keeps the promise alive while the job sets it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard lock(mutex_);
        if (!worker_) return;
        worker_->post([done] { done->set_value(); });
    }
    // The wait happens outside the lock, so other threads can go on posting meanwhile.
    finished.wait();
}


LearningStores learning_stores() {
    const app::DataPaths data = config::data_paths();
    return {data.main_dictionary_text().string(), user_dictionary::user_database_path(data),
            data.english_database().string()};
}

// Tells whether a choice should be learned or is the last one arriving again. A repeat counts as a
// replay only if it comes from another client or epoch within the window; the same key from the
// same client and epoch is a real second choice and runs.
bool SelectionReplayGuard::should_run(const std::string& key, std::uint64_t client, std::uint64_t epoch,
                                      std::uint64_t now) {
    // Checking now >= tick_ first keeps the unsigned subtraction from wrapping round to a huge
    // value.
    const bool replay = has_previous_ && key == key_ && (client != client_ || epoch != epoch_) && now >= tick_ &&
                        now - tick_ <= kReplayWindowMs;
    // The choice is remembered even when it is refused, so the window moves along with each
    // repeat. If client 1 chooses at 1000 and client 2 repeats it within the window, the repeat is
    // skipped; a further one from client 2 in the same epoch then runs.
    has_previous_ = true;
    key_ = key;
    client_ = client;
    epoch_ = epoch;
    tick_ = now;
    return !replay;
}

void post_candidate_ranking_replay(LearningJobQueue* const jobs, bool english, bool wubi, const std::string& context_key,
                                   const std::string& entry_key, const std::string& value, std::uint64_t client,
                                   std::uint64_t epoch, const std::vector<schemes::WordItem>* candidates) {
    if (!jobs) return;
    const std::string key = guard_key({english ? "e" : wubi ? "w" : "p", context_key, entry_key, value});
    if (!jobs->guards().ranking.should_run(key, client, epoch, jobs->now_ms())) {
        diagnostic_log::log("candidate-ranking-replay-skipped client={} epoch={}", client, epoch);
        return;
    }
    // The list is copied after the guard, so a skipped replay costs no copy. Without a list from
    // the caller the current global candidates are used.
    std::vector<schemes::WordItem> list = candidates ? *candidates : Global::candidate_list().candidates;
    jobs->run([english, wubi, context_key, entry_key, value, list = std::move(list),
               policy = config::learning_policy(), paths = learning_stores(), requests = jobs->maintenance()] {
        // The span points into the list owned by the lambda, so it stays valid while the job runs.
        const user_dictionary::CandidateSelection pick{
            .context_key = context_key, .candidates = std::span(list), .entry_key = entry_key, .value = value};
        if (english) {
            user_dictionary::record_english_selection(paths.english, paths.user, pick, policy);
            return;
        }
        const user_dictionary::LearningOutcome outcome = user_dictionary::record_candidate_selection(
            paths.main, paths.user, pick, policy,
            wubi ? user_dictionary::DictionaryKind::wubi : user_dictionary::DictionaryKind::pinyin);
        // The learned order changed: the session's cached lists are stale.
        if (outcome == user_dictionary::LearningOutcome::weights_written && requests) requests->session_maintenance();
    });
}

void post_date_time_format_learning(LearningJobQueue* const jobs, const std::string& candidate_key, std::uint64_t client, std::uint64_t epoch) {
    // A key that isn't a date, time or week candidate gives an empty trigger and is ignored, so
    // callers need not sort them out first.
    const std::string trigger = date_time_trigger(candidate_key);
    if (trigger.empty() || !jobs) return;
    if (!jobs->guards().date_time.should_run(guard_key({"d", candidate_key}), client, epoch, jobs->now_ms())) return;
    jobs->run([candidate_key, category = local_modes::classify_trigger(trigger),
                       formats = local_modes::format_ids_for_category(trigger), policy = config::learning_policy(),
                       user = learning_stores().user] {
        user_dictionary::record_date_time_format_selection(user, category, formats, candidate_key, policy);
    });
}

void post_english_slot_learning(LearningJobQueue* const jobs, const std::string& code, std::int32_t english_position, EnglishSlotChoice choice,
                                std::uint64_t client, std::uint64_t epoch) {
    if (code.empty() || !jobs) return;
    // A bypass puts the chosen index into the key and a taken slot puts "english", so the two
    // outcomes for one code are never mistaken for each other.
    const std::string last = choice.bypassed ? std::to_string(choice.selected) : std::string("english");
    const std::string key = guard_key({"s", code, std::to_string(english_position), last});
    if (!jobs->guards().english_slot.should_run(key, client, epoch, jobs->now_ms())) return;
    // The limit is read here, on the calling thread, and the job gets the number. Only the
    // demotion uses it.
    const std::int64_t limit = Global::default_english_slot();
    jobs->run([code, english_position, choice, limit, policy = config::learning_policy(),
                       user = learning_stores().user] {
        if (choice.bypassed)
            user_dictionary::demote_english_slot_after_bypass(user, code, english_position, choice.selected, policy,
                                                              limit);
        else
            user_dictionary::promote_english_slot(user, code, english_position, policy);
    });
}

void post_quick_phrase_learning(LearningJobQueue* const jobs, const std::string& code, const std::string& text, bool chosen_first,
                                std::int32_t position, std::uint64_t client, std::uint64_t epoch) {
    if (code.empty() || !jobs) return;
    // An empty text means that the phrase was passed over, and its position then identifies the
    // event. A phrase that was chosen is identified by its text.
    const std::string key = guard_key({"q", code, text.empty() ? std::to_string(position) : text});
    if (!jobs->guards().quick_phrase.should_run(key, client, epoch, jobs->now_ms())) return;
    // The limit is the last index on a page: a page size of 5 gives 4. The lower bound of 0 keeps
    // it from going negative when the size is 0.
    const std::int64_t limit = std::max(config::page_size() - 1, 0);
    jobs->run([code, text, chosen_first, position, limit, policy = config::learning_policy(),
                       paths = learning_stores()] {
        if (!text.empty())
            user_dictionary::promote_quick_phrase(paths.main, paths.user, code, text, chosen_first, policy);
        else
            user_dictionary::demote_quick_phrase_after_bypass(paths.user, code, position, policy, limit);
    });
}

// There is no replay guard here, so each call with a word queues a job. A failure is only logged,
// as the caller has long returned.
void post_english_word_save(LearningJobQueue* const jobs, const std::string& word) {
    if (word.empty() || !jobs) return;
    jobs->run([word, paths = learning_stores()] {
        if (!user_dictionary::add_english_word(paths.english, paths.user, word,
                                               kSavedEnglishWordWeight,
                                               english_db::ensure_word_table_schema))
            diagnostic_log::log("English word could not be learned.");
    });
}

std::string date_time_trigger(const std::string& candidate_key) {
    if (candidate_key.starts_with("date:")) return "rq";
    if (candidate_key.starts_with("time:")) return "sj";
    if (candidate_key.starts_with("week:")) return "xq";
    return {};
}

// Works directly on the user database without the queue, so the change has been attempted by the
// time it returns. An unrecognised key leads to an empty category and leaves the stores alone.
void apply_date_time_action(RowAction action, const std::string& candidate_key, std::int32_t position) {
    const std::string trigger = date_time_trigger(candidate_key);
    const std::string category = local_modes::classify_trigger(trigger);
    if (category.empty()) return;
    const std::string context = user_dictionary::date_time_context_key(category);
    const std::string user = learning_stores().user;
    switch (action) {
        case RowAction::move_to_top:
            user_dictionary::pin_date_time_format(user, category, local_modes::format_ids_for_category(trigger),
                                                  candidate_key);
            break;
        case RowAction::fix_position:
            // The candidate key is passed twice, as entry key and as value. Removal has to use the
            // same pair to find the entry again.
            user_dictionary::set_fixed_candidate_position(user, context, candidate_key, candidate_key, position);
            break;
        case RowAction::unfix_position:
            user_dictionary::remove_fixed_candidate_position(user, context, candidate_key, candidate_key);
            break;
        case RowAction::delete_candidate: break;
    }
}

}  // namespace lifecycle
