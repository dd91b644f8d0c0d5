/*
 * Carries work from many threads to one worker through a process-wide FIFO. Posters build a task,
 * drop it if its input is out of range or it lacks a needed client or current ticket, and append
 * it under the queue's mutex; the worker takes tasks from the front with take_task. Ticket
 * look-ups finish before that mutex is taken, so the two locks are not nested. Neighbouring page
 * turns, load-more requests and rerank completions are folded together, and client requests wait
 * while the backlog is full. At shut-down the running flag is cleared first, then notify_worker
 * wakes both kinds of waiter.
 */
#include "ipc/lifecycle/lifecycle_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

#include "app/server_running.h"
#include "engine/candidates/cloud/cloud_candidates.h"
#include "platform/pipe_kinds.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"

namespace lifecycle {
namespace {

struct Queue {
    // Guards tasks, rerank_pending, held and worker; both condition variables wait on it.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable room;  // held request posters wait here
    std::deque<LifecycleTask> tasks;
    // True while a RerankDone task is queued, so a burst of completions costs one task. It changes
    // under the same lock as the push or pop it describes.
    bool rerank_pending = false;
    std::size_t held = 0;
    // Matches no running thread until mark_worker_thread sets it, so before that even the worker
    // could be held.
    std::thread::id worker;
    // The worker thread's alone: read and written there without the lock.
    HideSuppression hide;
};

Queue& queue() {
    // Built on first use; the language makes that initialisation thread-safe, so the first posters
    // may race here.
    static Queue instance;
    return instance;
}

std::pair<std::uint64_t, std::uint64_t> candidate_client() { return Global::candidate_client(); }

// A snapshot without the queue's lock. If the flag clears just afterwards the task is still
// appended, but take_task no longer hands it out.
bool running() { return app::server_running().load(); }

// Ignores kRequestBacklogLimit, so a caller on this path is not held and the queue can grow past
// 256.
void append(LifecycleTask task) {
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.tasks.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken worker does not run straight into a held
    // mutex.
    q.wake.notify_one();
}

// The task keeps client and epoch 0, which means it is bound to no client.
void post_simple(LifecycleTaskType type) {
    if (!running()) return;
    LifecycleTask task;
    task.type = type;
    append(std::move(task));
}

// A task bound to a client and epoch; nullopt when either is 0.
std::optional<LifecycleTask> bound_task(LifecycleTaskType type,
                                        std::pair<std::uint64_t, std::uint64_t> target) {
    if (target.first == 0 || target.second == 0) return std::nullopt;
    LifecycleTask task;
    task.type = type;
    task.client = target.first;
    task.epoch = target.second;
    return task;
}

// A task bound to the client and epoch of the last candidate build; nullopt without one.
std::optional<LifecycleTask> candidate_task(LifecycleTaskType type) {
    return bound_task(type, candidate_client());
}

// The client and epoch of a ticket that still holds the result's input and generation; nullopt
// otherwise, and for a ticket bound to no client. The look-up takes the ticket's own lock, so it
// runs before the queue's.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ticket_target(const Global::AsyncCandidateTicket& ticket) {
    if (ticket.generation == 0 || ticket.client_id == 0 || ticket.epoch == 0) return std::nullopt;
    return std::pair{ticket.client_id, ticket.epoch};
}

}  // namespace


void post_result(WorkerResult result, std::uint64_t client, std::uint64_t epoch) {
    // An empty result would otherwise travel as ShowCandidate, the type the visitor gives
    // std::monostate.
    if (std::holds_alternative<std::monostate>(result)) return;
    LifecycleTask task;
    task.type = std::visit(
        [](const auto& record) {
            using Record = std::decay_t<decltype(record)>;
            // Not reached at run time after the check above, but std::visit needs a branch for
            // each alternative and std::monostate has no kType.
            if constexpr (std::is_same_v<Record, std::monostate>) return LifecycleTaskType::ShowCandidate;
            else return Record::kType;
        },
        result);
    task.client = client;
    task.epoch = epoch;
    task.enqueued_tick = tick_ms();
    task.result = std::move(result);
    append(std::move(task));
}

void post_english_words(std::vector<schemes::WordItem>&& words, const std::string& input, std::uint64_t generation) {
    const auto target = ticket_target(Global::english_ticket_if_current(input, generation));
    // A stale result ends here before the words are moved, so the caller's vector is then
    // untouched.
    if (!target) return;
    post_result(EnglishWordsResult{.words = std::move(words), .input = input, .generation = generation},
                target->first, target->second);
}

void post_mixed_result(english_ime::MixedLookupResult&& result, const std::string& input, std::uint64_t generation) {
    const auto target = ticket_target(Global::mixed_ticket_if_current(input, generation));
    if (!target) return;
    // std::exchange leaves the caller a fresh default value instead of whatever a plain move would
    // leave.
    post_result(MixedCandidatesResult{.result = std::exchange(result, {}), .input = input, .generation = generation},
                target->first, target->second);
}

void post_gloss_results(std::vector<english_ime::TranslationResult>&& results, std::uint64_t generation,
                        bool from_translation) {
    post_result(GlossBatchResult{
        .results = std::exchange(results, {}), .generation = generation, .from_translation = from_translation});
}

void post_learning_call(const std::string& code, const std::string& text, bool pinyin,
                        std::shared_ptr<session::IInputSession> session) {
    LifecycleTask task;
    task.type = LifecycleTaskType::LearnWord;
    task.learn_code = code;
    task.learn_text = text;
    task.learn_pinyin = pinyin;
    // The task shares ownership, so the session that made the choice stays alive until the word is
    // learnt, even if it is replaced meanwhile.
    task.learn_session = std::move(session);
    append(std::move(task));
}

// Does not test the running flag on entry: with room in the queue the request is appended even
// during shut-down.
void post_request_task(LifecycleTaskType type, const ipc::ClientRequestPacket& request, std::uint64_t epoch) {
    LifecycleTask task;
    task.type = type;
    task.has_request = true;
    task.request = request;
    task.client = request.client_id;
    task.epoch = epoch;
    // Taken before any hold, so that the queue stage of the trace shows the whole wait.
    task.enqueued_tick = tick_ms();
    Queue& q = queue();
    {
        std::unique_lock lock(q.mutex);
        // The worker is exempt because only its own takes make room; held here, it would wait for
        // itself forever.
        if (q.tasks.size() >= kRequestBacklogLimit && std::this_thread::get_id() != q.worker) {
            ++q.held;
            // Waiting releases the mutex, so the worker can take tasks meanwhile. The condition is
            // tested again on each wake-up, since another poster may have filled the free place
            // first.
            q.room.wait(lock, [&] { return q.tasks.size() < kRequestBacklogLimit || !running(); });
            --q.held;
        }
        // A poster released by shut-down also comes through here, so its task is queued although
        // take_task will not return it.
        q.tasks.push_back(std::move(task));
    }
    q.wake.notify_one();
}

// Builds the request packet itself, so the worker sees a suspension in the same form as a client's
// request. It goes through append and is therefore not subject to the backlog limit.
void post_client_suspended(std::uint64_t client, std::uint64_t epoch) {
    if (!running() || client == 0 || epoch == 0) return;
    LifecycleTask task;
    task.type = LifecycleTaskType::ClientSuspended;
    task.has_request = true;
    task.request = ipc::made_up_packet(platform::kRequestSuspended, client);
    task.client = client;
    task.epoch = epoch;
    task.enqueued_tick = tick_ms();
    append(std::move(task));
}

void post_rerank_done() {
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        // The task already waiting stands for this completion too, since it carries no data of its
        // own.
        if (q.rerank_pending) return;
        q.rerank_pending = true;
        LifecycleTask task;
        task.type = RerankFinished::kType;
        task.result = RerankFinished{};
        q.tasks.push_back(std::move(task));
    }
    q.wake.notify_one();
}

void post_cloud_result(const cloud_candidates::CloudWorker& worker, const std::string& candidate,
                       const std::string& input, std::uint64_t generation) {
    if (!running()) return;
    // The ticket's own lock is taken and released before the queue's.
    const cloud_candidates::CloudTicket ticket = worker.cloud_ticket_if_current(input, generation);
    if (ticket.client_id == 0) return;
    post_result(CloudCandidateResult{.candidate = candidate, .input = input, .generation = generation},
                ticket.client_id, ticket.epoch);
}

void post_ai_result(const std::string& candidate, const std::string& input, std::uint64_t generation) {
    if (!running()) return;
    // The ticket's own lock is taken and released before the queue's.
    const Global::AsyncCandidateTicket ticket = Global::ai_ticket_if_current(input, generation);
    if (ticket.generation == 0) return;
    // The ticket's state token travels along, so the session state the query saw stays known when
    // the result is handled.
    post_result(AiCandidateResult{
                    .candidate = candidate, .input = input, .generation = generation, .state_token = ticket.token},
                ticket.client_id, ticket.epoch);
}

void post_candidate_action(std::uint32_t action, std::uint32_t slot, std::uint32_t value, std::uint64_t page_generation) {
    if (!running() || slot < 1 || slot > 10) return;
    LifecycleTaskType type = LifecycleTaskType::SelectCandidate;
    // Maps actions 1 to 6 onto task types 20 to 25, so action 5 becomes 24, FixPosition. This ties
    // the arithmetic to the enum's numbering: renumbering those types breaks it. Action 0 and
    // those above 8 stay SelectCandidate.
    if (action >= 1 && action <= 6) type = static_cast<LifecycleTaskType>(19 + action);
    // These two numbers are page turns, which post_page_turn accepts as its directions.
    if (action == 7 || action == 8) return;
    // Only FixPosition has its value checked, as it must be 1 to 5; other actions pass theirs on
    // unchecked.
    if (action == 5 && (value < 1 || value > 5)) return;
    auto task = candidate_task(type);
    if (!task) return;
    task->slot = static_cast<std::int32_t>(slot);
    // Not compared with anything here; it goes to the worker with the slot.
    task->page_generation = page_generation;
    task->action_value = static_cast<std::int32_t>(value);
    append(std::move(*task));
}

void post_select_candidate_text(std::int32_t start_index, std::u16string text) {
    if (!running() || start_index < 0 || text.empty()) return;
    auto task = candidate_task(LifecycleTaskType::SelectCandidateText);
    if (!task) return;
    task->start_index = start_index;
    task->select_text = std::move(text);
    append(std::move(*task));
}

// Merges a turn into the last queued task when type, client and epoch all match. Three single
// turns forward become one task with page_count 3.
void post_page_turn(std::uint32_t direction, std::int32_t count) {
    if (!running() || count <= 0 || (direction != 7 && direction != 8)) return;
    const LifecycleTaskType type = direction == 7 ? LifecycleTaskType::PagePrevious : LifecycleTaskType::PageNext;
    auto task = candidate_task(type);
    if (!task) return;
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        if (!q.tasks.empty()) {
            LifecycleTask& last = q.tasks.back();
            // Only the back is examined: merging into an earlier task would move this turn ahead
            // of work queued in between.
            if (last.type == type && last.client == task->client && last.epoch == task->epoch) {
                last.page_count += count;
                q.wake.notify_one();
                return;
            }
        }
        task->page_count = count;
        // Pushed under the same lock as the check, so no other poster can slip a task in between.
        q.tasks.push_back(std::move(*task));
    }
    q.wake.notify_one();
}

void post_load_more_candidates() {
    if (!running()) return;
    auto task = candidate_task(LifecycleTaskType::LoadMoreCandidates);
    if (!task) return;
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        if (!q.tasks.empty()) {
            const LifecycleTask& last = q.tasks.back();
            // Unlike page turns, a repeat is dropped without being counted. With another task
            // queued in between, the request is added again.
            if (last.type == task->type && last.client == task->client && last.epoch == task->epoch) return;
        }
        q.tasks.push_back(std::move(*task));
    }
    q.wake.notify_one();
}

void post_refresh_page_size() { post_simple(LifecycleTaskType::RefreshPageSize); }
void post_repage() { post_simple(LifecycleTaskType::Repage); }
void post_recreate_session() { post_simple(LifecycleTaskType::RecreateSession); }
void post_recreate_session_if_scheme_changed() { post_simple(LifecycleTaskType::RecreateSessionIfSchemeChanged); }
void post_session_maintenance() { post_simple(LifecycleTaskType::SessionMaintenance); }
void post_leave_ipa_mode() { post_simple(LifecycleTaskType::LeaveIpaMode); }

void post_toggle_ipa_mode(bool keep_composition) {
    if (!running()) return;
    LifecycleTask task;
    task.type = LifecycleTaskType::ToggleIpaMode;
    task.keep_composition = keep_composition;
    append(std::move(task));
}

void post_rule_changed(const std::string& rule_id) {
    if (!running()) return;
    LifecycleTask task;
    task.type = LifecycleTaskType::RuleChanged;
    task.rule_id = rule_id;
    append(std::move(task));
}

HideSuppression& hide_suppression() { return queue().hide; }

void suppress_next_hide(std::uint64_t client, std::uint64_t epoch) {
    HideSuppression& s = hide_suppression();
    // Runs before client and epoch are overwritten, as it compares against the old ones. Two calls
    // for client 7, epoch 3 give 2; a call for epoch 4 then starts again at 1.
    s.count = s.client == client && s.epoch == epoch ? s.count + 1 : 1;
    s.client = client;
    s.epoch = epoch;
    s.tick = tick_ms();
}

std::optional<LifecycleTask> take_task(const std::atomic<bool>& running_flag) {
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    q.wake.wait(lock, [&] { return !q.tasks.empty() || !running_flag.load(); });
    // Tested before the queue is touched, so shut-down wins over waiting tasks and leaves them
    // queued.
    if (!running_flag.load()) return std::nullopt;
    LifecycleTask task = std::move(q.tasks.front());
    q.tasks.pop_front();
    // Cleared when the task is taken, not when it is finished, so a rerank that completes during
    // the rebuild queues another one.
    if (task.type == LifecycleTaskType::RerankDone) q.rerank_pending = false;
    // One take frees one place, so one poster is woken. If the queue is over the limit, that
    // poster goes back to waiting: from 260 tasks it takes five takes to reach 255.
    if (q.held > 0) q.room.notify_one();
    return task;
}

// Call it after clearing the running flag; waiters woken earlier would find the flag still set and
// sleep again.
void notify_worker() {
    Queue& q = queue();
    {
        // Taken so that a waiter between its check and its wait cannot miss the wake-up.
        std::lock_guard lock(q.mutex);
    }
    q.wake.notify_all();
    q.room.notify_all();
}

void mark_worker_thread() {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    // Written under the lock because post_request_task compares it there from other threads.
    q.worker = std::this_thread::get_id();
}

std::size_t held_posters() {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.held;
}

std::size_t queued_count() {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.tasks.size();
}

std::optional<LifecycleTask> last_queued_task() {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    if (q.tasks.empty()) return std::nullopt;
    // A copy, so it stays valid after the lock is released and the queue is unchanged.
    return q.tasks.back();
}

}  // namespace lifecycle
