/*
 * Passes candidate lists from querying threads to background threads and keeps the finished orders
 * by key. A lookup returns a stored order or leaves its list in the model's single waiting slot; a
 * thread then takes a list whose model is idle, scores it without the mutex, stores the order and
 * calls the callback. One mutex guards the queue, the running keys, the results and the callback.
 * Stopping is final and waits for jobs already taken.
 */
#include "engine/neural/rerank_worker.h"

#include <cstdlib>
#include <system_error>

namespace neural {

namespace {

// std::atexit takes a plain function without arguments, so the worker is reached through
// instance().
void stop_process_worker() { NeuralRerankWorker::instance().stop(); }

}  // namespace

NeuralRerankWorker& NeuralRerankWorker::instance() {
    // Never destroyed: query threads may still ask while the process ends.
    static NeuralRerankWorker* const worker = [] {
        auto* created = new NeuralRerankWorker();
        // Set before any other thread can see the worker, so start_threads() finds it in place.
        created->stop_at_exit_ = true;
        return created;
    }();
    return *worker;
}

NeuralRerankWorker::NeuralRerankWorker(Scorer scorer, ThreadStarter start_thread)
    : scorer_(scorer ? std::move(scorer) : Scorer(rerank_scores)),
      start_thread_(start_thread ? std::move(start_thread)
                                 : ThreadStarter([](std::function<void()> body) { return std::thread(std::move(body)); })) {
    // With the room reserved, push_back in start_threads() need not allocate while it holds a
    // running thread, whose destruction unjoined would end the process.
    threads_.reserve(kThreadCount);
}

NeuralRerankWorker::~NeuralRerankWorker() { stop(); }

std::string NeuralRerankWorker::job_key(const SentenceModel* model, const std::string& context,
                                        const std::vector<std::string>& texts) {
    std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(model));
    key += '\x01';
    key += context;
    for (const std::string& text : texts) {
        key += '\x01';
        key += text;
    }
    return key;
}

std::optional<RerankOrder> NeuralRerankWorker::lookup(const SentenceModel* model, const std::string& context,
                                                      const std::vector<std::string>& texts,
                                                      const std::vector<double>& lattice, const RerankOptions& options) {
    std::string key = job_key(model, context, texts);
    {
        const std::lock_guard lock(mutex_);
        // Tested before the results, so stored orders are not served after a stop either.
        if (stopped_) return std::nullopt;
        if (const auto found = results_.find(key); found != results_.end()) return found->second;
        // This very list is being scored, so queuing it would score it twice; a different list of
        // the same model goes on to wait.
        if (const auto running = running_.find(model); running != running_.end() && running->second == key)
            return std::nullopt;
        // The key is moved away here, so every use of it has to stay above.
        pending_.insert_or_assign(model, Job{model, std::move(key), context, texts, lattice, options});
        if (!threads_started_) {
            try {
                start_threads();
            } catch (...) {
                // Nothing would ever score the list: drop it, and let the next lookup try again.
                pending_.erase(model);
                throw;
            }
        }
    }
    // One wake-up is enough for one list; if its model is busy, the notify_all at the end of that
    // job brings a thread back to it.
    work_.notify_one();
    return std::nullopt;
}

// Under the mutex. Runs on as few threads as could be started; throws when none could.
void NeuralRerankWorker::start_threads() {
    for (int i = 0; i < kThreadCount; ++i) {
        try {
            threads_.push_back(start_thread_([this] { run(); }));
        } catch (const std::system_error&) {
            if (threads_.empty()) throw;
            break;
        }
    }
    // Also set when only one thread started, so the missing one is not tried again.
    threads_started_ = true;
    if (stop_at_exit_) std::atexit(stop_process_worker);
}

// Under the mutex. Passing over running models keeps two threads from scoring with one model at
// once; the choice among the rest follows the map's order, not their age.
std::map<const SentenceModel*, NeuralRerankWorker::Job>::iterator NeuralRerankWorker::first_eligible() {
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (!running_.contains(it->first)) return it;
    return pending_.end();
}

void NeuralRerankWorker::set_result_callback(std::function<void()> callback) {
    const std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

bool NeuralRerankWorker::stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

void NeuralRerankWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Waits for an eligible list, not just a pending one; otherwise a thread would spin while
        // the only waiting list belongs to a busy model.
        work_.wait(lock, [this] { return stopped_ || first_eligible() != pending_.end(); });
        if (stopped_) return;
        const auto taken = first_eligible();
        const Job job = std::move(taken->second);
        pending_.erase(taken);
        // Recorded under the same lock as the removal from pending_, so lookup() and stop() cannot
        // catch the job between the two.
        running_[job.model] = job.key;
        ++busy_;
        lock.unlock();

        // A failing job is dropped: no order is stored and nothing is announced.
        try {
            RerankOrder order = scorer_(job.model, job.context, job.texts, job.lattice, job.options);
            std::function<void()> callback;
            {
                const std::lock_guard store(mutex_);
                // The 129th order empties the store and is then kept as its only entry.
                if (results_.size() >= kMaxResults) results_.clear();
                results_.emplace(job.key, std::move(order));
                // Copied so that it runs without the mutex, which leaves it free to call lookup().
                callback = callback_;
            }
            if (callback) callback();
        } catch (...) {
        }

        lock.lock();
        // Reached after a failure too; otherwise the model would stay blocked and stop() would
        // wait forever.
        running_.erase(job.model);
        --busy_;
        work_.notify_all();
        idle_.notify_all();
    }
}

void NeuralRerankWorker::stop() {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        stopped_ = true;
        // A job that stores its order after this finds no callback and is not announced.
        callback_ = nullptr;
        pending_.clear();
        work_.notify_all();
        // The wait releases the mutex, which running jobs need to finish. A callback that called
        // stop() would wait here for its own job.
        idle_.wait(lock, [this] { return busy_ == 0; });
        // The threads are joined outside the mutex because run() has to take it to leave its loop;
        // a later stop() finds none left to join.
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) {
        if (thread.get_id() != std::this_thread::get_id()) {
            thread.join();
            continue;
        }
        // Stopped from its own thread (the process ending there): that thread cannot join itself,
        // so it stays with the worker for a later stop or the destructor to join.
        const std::lock_guard lock(mutex_);
        threads_.push_back(std::move(thread));
    }
}

}  // namespace neural
