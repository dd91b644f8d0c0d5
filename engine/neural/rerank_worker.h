#pragma once
// The process-wide background service that computes rerank orders off the query path. A query
// asks for the order of its candidate list; the worker answers with a finished order, or queues
// the list, scores it on one of its two threads and announces the result through the
// completion callback, after which the rebuilt query finds the order under the same key.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/neural/rerank.h"

namespace neural {

class NeuralRerankWorker {
public:
    static constexpr std::size_t kMaxResults = 128;  // the stored orders are cleared beyond this
    static constexpr int kThreadCount = 2;

    // How a job is scored; rerank_scores outside tests.
    using Scorer = std::function<RerankOrder(const SentenceModel*, const std::string& context,
                                             const std::vector<std::string>& texts, const std::vector<double>& lattice,
                                             const RerankOptions&)>;
    // Starts one worker thread; throws std::system_error when it cannot.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // The process's worker, created on first use and never destroyed; it stops at exit.
    static NeuralRerankWorker& instance();

    // A worker of its own (tests); empty seams take the real ones.
    explicit NeuralRerankWorker(Scorer scorer = {}, ThreadStarter start_thread = {});
    // Stops and joins the threads.
    ~NeuralRerankWorker();
    NeuralRerankWorker(const NeuralRerankWorker&) = delete;
    NeuralRerankWorker& operator=(const NeuralRerankWorker&) = delete;

    // The finished order of exactly this model, context and texts, or none: the list is then
    // queued (replacing the model's list that waits), already being scored, or the worker has
    // stopped. The lattice scores and options are not part of the key. The threads start with
    // the first queued list; when none can start, the list is dropped again, the next lookup
    // tries anew, and this one throws std::system_error.
    std::optional<RerankOrder> lookup(const SentenceModel* model, const std::string& context,
                                      const std::vector<std::string>& texts, const std::vector<double>& lattice,
                                      const RerankOptions& options);

    // Called on a worker thread after every scored list; it must only hand the event over
    // (and never call stop()). Empty: nothing is announced.
    void set_result_callback(std::function<void()> callback);

    // Drops the waiting lists and the callback, lets the lists being scored finish, and joins
    // the threads. Later lookups answer none and start nothing. There is no restart.
    void stop();

    bool stopped() const;

    // The key of a list: the model's address, then the context and each text after a 0x01 byte.
    static std::string job_key(const SentenceModel* model, const std::string& context,
                               const std::vector<std::string>& texts);

private:
    struct Job {
        const SentenceModel* model = nullptr;
        std::string key;
        std::string context;
        std::vector<std::string> texts;
        std::vector<double> lattice;
        RerankOptions options;
    };

    void run();
    void start_threads();
    std::map<const SentenceModel*, Job>::iterator first_eligible();

    const Scorer scorer_;
    const ThreadStarter start_thread_;
    bool stop_at_exit_ = false;  // the process's worker registers stop() when its threads start

    mutable std::mutex mutex_;
    std::condition_variable work_;  // a job was queued or ended, or the worker stops
    std::condition_variable idle_;  // a job ended
    bool threads_started_ = false;
    std::uint64_t busy_ = 0;
    bool stopped_ = false;
    std::map<const SentenceModel*, Job> pending_;          // the newest list per model
    std::map<const SentenceModel*, std::string> running_;  // key being scored per model
    std::map<std::string, RerankOrder> results_;
    std::function<void()> callback_;
    std::vector<std::thread> threads_;
};

}  // namespace neural
