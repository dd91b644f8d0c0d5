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

struct Jobs {
    std::mutex mutex;
    std::unique_ptr<app::BackgroundWorker> worker;  // built by the first job
    bool stopped = false;                           // shut-down: later jobs are dropped
    std::function<void(std::function<void()>)> runner;  // tests
    std::function<std::uint64_t()> clock;               // tests
};

Jobs& jobs() {
    static Jobs instance;
    return instance;
}

std::uint64_t now_ms() {
    std::function<std::uint64_t()> clock;
    {
        std::lock_guard lock(jobs().mutex);
        clock = jobs().clock;
    }
    if (clock) return clock();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void run_in_background(std::function<void()> job) {
    Jobs& j = jobs();
    std::function<void(std::function<void()>)> runner;
    {
        std::lock_guard lock(j.mutex);
        if (j.runner) {
            runner = j.runner;
        } else {
            if (j.stopped) return;
            if (!j.worker) {
                try {
                    j.worker = std::make_unique<app::BackgroundWorker>(true);
                } catch (const std::system_error& e) {
                    diagnostic_log::log("background job worker not started: {}", e.what());
                    return;
                }
            }
            j.worker->post(std::move(job));
            return;
        }
    }
    runner(std::move(job));
}

std::atomic<MaintenanceRequests*> g_maintenance{nullptr};

// One guard per kind of job, used on the lifecycle worker thread only.
struct Guards {
    SelectionReplayGuard ranking;
    SelectionReplayGuard date_time;
    SelectionReplayGuard english_slot;
    SelectionReplayGuard quick_phrase;
};

Guards& guards() {
    static Guards instance;
    return instance;
}

std::string guard_key(std::initializer_list<std::string_view> parts) {
    std::string key;
    for (std::string_view part : parts) {
        if (!key.empty()) key += kUnitSeparator;
        key += part;
    }
    return key;
}

}  // namespace

LearningStores learning_stores() {
    const app::DataPaths data = config::data_paths();
    return {data.main_dictionary().string(), user_dictionary::user_database_path(data),
            data.file("english.db").string()};
}

bool SelectionReplayGuard::should_run(const std::string& key, std::uint64_t client, std::uint64_t epoch,
                                      std::uint64_t now) {
    const bool replay = has_previous_ && key == key_ && (client != client_ || epoch != epoch_) && now >= tick_ &&
                        now - tick_ <= kReplayWindowMs;
    has_previous_ = true;
    key_ = key;
    client_ = client;
    epoch_ = epoch;
    tick_ = now;
    return !replay;
}

void post_candidate_ranking_replay(bool english, bool wubi, const std::string& context_key,
                                   const std::string& entry_key, const std::string& value, std::uint64_t client,
                                   std::uint64_t epoch, const std::vector<schemes::WordItem>* candidates) {
    const std::string key = guard_key({english ? "e" : wubi ? "w" : "p", context_key, entry_key, value});
    if (!guards().ranking.should_run(key, client, epoch, now_ms())) {
        diagnostic_log::log("candidate-ranking-replay-skipped client={} epoch={}", client, epoch);
        return;
    }
    std::vector<schemes::WordItem> list = candidates ? *candidates : Global::candidate_list().candidates;
    run_in_background([english, wubi, context_key, entry_key, value, list = std::move(list),
                       policy = config::learning_policy(), paths = learning_stores()] {
        const user_dictionary::CandidateSelection pick{
            .context_key = context_key, .candidates = std::span(list), .entry_key = entry_key, .value = value};
        if (english) {
            user_dictionary::record_english_selection(paths.english, paths.user, pick, policy);
            return;
        }
        const user_dictionary::LearningOutcome outcome = user_dictionary::record_candidate_selection(
            paths.main, paths.user, pick, policy,
            wubi ? user_dictionary::DictionaryKind::wubi : user_dictionary::DictionaryKind::pinyin);
        // The learned order changed: the session's cached lists are stale. Not after shut-down began.
        if (outcome == user_dictionary::LearningOutcome::weights_written) {
            if (MaintenanceRequests* const requests = g_maintenance.load()) requests->session_maintenance();
        }
    });
}

void post_date_time_format_learning(const std::string& candidate_key, std::uint64_t client, std::uint64_t epoch) {
    const std::string trigger = date_time_trigger(candidate_key);
    if (trigger.empty()) return;
    if (!guards().date_time.should_run(guard_key({"d", candidate_key}), client, epoch, now_ms())) return;
    run_in_background([candidate_key, category = local_modes::classify_trigger(trigger),
                       formats = local_modes::format_ids_for_category(trigger), policy = config::learning_policy(),
                       user = learning_stores().user] {
        user_dictionary::record_date_time_format_selection(user, category, formats, candidate_key, policy);
    });
}

void post_english_slot_learning(const std::string& code, std::int32_t english_position, EnglishSlotChoice choice,
                                std::uint64_t client, std::uint64_t epoch) {
    if (code.empty()) return;
    const std::string last = choice.bypassed ? std::to_string(choice.selected) : std::string("english");
    const std::string key = guard_key({"s", code, std::to_string(english_position), last});
    if (!guards().english_slot.should_run(key, client, epoch, now_ms())) return;
    const std::int64_t limit = english_input::default_english_slot();
    run_in_background([code, english_position, choice, limit, policy = config::learning_policy(),
                       user = learning_stores().user] {
        if (choice.bypassed)
            user_dictionary::demote_english_slot_after_bypass(user, code, english_position, choice.selected, policy,
                                                              limit);
        else
            user_dictionary::promote_english_slot(user, code, english_position, policy);
    });
}

void post_quick_phrase_learning(const std::string& code, const std::string& text, bool chosen_first,
                                std::int32_t position, std::uint64_t client, std::uint64_t epoch) {
    if (code.empty()) return;
    const std::string key = guard_key({"q", code, text.empty() ? std::to_string(position) : text});
    if (!guards().quick_phrase.should_run(key, client, epoch, now_ms())) return;
    const std::int64_t limit = std::max(config::page_size() - 1, 0);
    run_in_background([code, text, chosen_first, position, limit, policy = config::learning_policy(),
                       paths = learning_stores()] {
        if (!text.empty())
            user_dictionary::promote_quick_phrase(paths.main, paths.user, code, text, chosen_first, policy);
        else
            user_dictionary::demote_quick_phrase_after_bypass(paths.user, code, position, policy, limit);
    });
}

void post_english_word_save(const std::string& word) {
    if (word.empty()) return;
    run_in_background([word, paths = learning_stores()] {
        user_dictionary::add_english_word(paths.english, paths.user, word, kSavedEnglishWordWeight, {});
    });
}

std::string date_time_trigger(const std::string& candidate_key) {
    if (candidate_key.starts_with("date:")) return "rq";
    if (candidate_key.starts_with("time:")) return "sj";
    if (candidate_key.starts_with("week:")) return "xq";
    return {};
}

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
            user_dictionary::set_fixed_candidate_position(user, context, candidate_key, candidate_key, position);
            break;
        case RowAction::unfix_position:
            user_dictionary::remove_fixed_candidate_position(user, context, candidate_key, candidate_key);
            break;
        case RowAction::delete_candidate: break;
    }
}

void start_learning_jobs(MaintenanceRequests& requests) { g_maintenance.store(&requests); }

void background_job_worker_stop() {
    Jobs& j = jobs();
    std::unique_ptr<app::BackgroundWorker> worker;
    {
        std::lock_guard lock(j.mutex);
        j.stopped = true;
        worker = std::move(j.worker);
    }
    if (worker) worker->stop();  // the queued jobs run first
}

void set_learning_clock_for_testing(std::function<std::uint64_t()> now) {
    std::lock_guard lock(jobs().mutex);
    jobs().clock = std::move(now);
}

void set_job_runner_for_testing(std::function<void(std::function<void()>)> runner) {
    std::lock_guard lock(jobs().mutex);
    jobs().runner = std::move(runner);
}

void drain_background_jobs_for_testing() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard lock(jobs().mutex);
        if (!jobs().worker) return;
        jobs().worker->post([done] { done->set_value(); });
    }
    finished.wait();
}

void reset_learning_jobs_for_testing() {
    std::unique_ptr<app::BackgroundWorker> worker;
    {
        std::lock_guard lock(jobs().mutex);
        worker = std::move(jobs().worker);
        jobs().runner = {};
        jobs().clock = {};
        jobs().stopped = false;
    }
    worker.reset();  // lets its jobs finish
    guards() = Guards{};
    g_maintenance.store(nullptr);
}

}  // namespace lifecycle
