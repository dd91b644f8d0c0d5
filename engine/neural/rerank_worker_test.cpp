#include "engine/neural/rerank_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace neural {
namespace {

// Stand-ins for loaded models: the worker only compares and prints their addresses.
const SentenceModel* model_a() { return reinterpret_cast<const SentenceModel*>(0x1000); }
// A second address gives both another key and a waiting slot of its own.
const SentenceModel* model_b() { return reinterpret_cast<const SentenceModel*>(0x2000); }

// Long enough for a loaded machine; the tests never wait for it unless something is broken.
constexpr auto kPatience = std::chrono::seconds(60);

// Records the lists scored, and can hold every scoring until released.
class Scoring {
public:
    // The returned function points back to this object, so a Scoring has to be declared before its
    // worker: the worker is then destroyed first and joins its threads while the Scoring still
    // exists.
    NeuralRerankWorker::Scorer scorer() {
        return [this](const SentenceModel*, const std::string&, const std::vector<std::string>& texts,
                      const std::vector<double>&, const RerankOptions& options) {
            std::unique_lock lock(mutex_);
            // Recorded before the hold and before a possible failure, so scored() and
            // wait_started() also count jobs that are still blocked or that throw later.
            scored_.push_back(texts);
            ++started_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_ || releases_ > 0; });
            // A release is used up by one held job; with the hold lifted, jobs pass without taking
            // any.
            if (held_) --releases_;
            if (!texts.empty() && texts.front() == fail_text_) throw std::runtime_error("scoring failed");
            // Weight 0 yields an empty order, which lets a test tell "scored, nothing to reorder"
            // from "not scored".
            if (options.weight == 0.0) return RerankOrder{};
            // Three texts give 2, 1, 0, an order that cannot be mistaken for the original one.
            RerankOrder reversed;
            for (std::size_t i = texts.size(); i-- > 0;) reversed.push_back(i);
            return reversed;
        };
    }
    // The callback to install: counts announced results.
    std::function<void()> announce() {
        // Also points back to this object. The worker calls it without holding its own mutex, so
        // only this object's mutex is taken here.
        return [this] {
            const std::lock_guard lock(mutex_);
            ++announced_;
            changed_.notify_all();
        };
    }
    // Lifting the hold lets every blocked job go on; release_one() lets through just one.
    void hold(bool held) {
        const std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    // Lets one held job go on.
    void release_one() {
        const std::lock_guard lock(mutex_);
        ++releases_;
        changed_.notify_all();
    }
    // Lists whose first text is this one fail.
    void fail_on(const std::string& text) {
        const std::lock_guard lock(mutex_);
        fail_text_ = text;
    }
    // True once the total has reached count, even if it has gone past it; false when the patience
    // runs out. The order is stored before its announcement, so a lookup after this can find it.
    bool wait_announced(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return announced_ >= count; });
    }
    // Says only that the scorer was entered; the order of that job need not be stored yet.
    bool wait_started(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return started_ >= count; });
    }
    // Returns a copy, since worker threads may still be adding lists.
    std::vector<std::vector<std::string>> scored() {
        const std::lock_guard lock(mutex_);
        return scored_;
    }
    std::size_t announced() {
        const std::lock_guard lock(mutex_);
        return announced_;
    }

private:
    // Guards the state below, which the test thread and the worker threads share.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::size_t releases_ = 0;
    std::string fail_text_;
    std::size_t started_ = 0;
    std::size_t announced_ = 0;
    std::vector<std::vector<std::string>> scored_;
};

using Texts = std::vector<std::string>;
const std::vector<double> kScores = {-1.0, -2.0, -3.0};

TEST(NeuralRerankWorker, TheFirstLookupQueuesAndALaterOneFindsTheOrder) {
    Scoring scoring;
    NeuralRerankWorker worker(scoring.scorer());
    worker.set_result_callback(scoring.announce());
    const Texts texts = {"一", "二", "三"};
    EXPECT_FALSE(worker.lookup(model_a(), "ctx", texts, kScores, {}));
    ASSERT_TRUE(scoring.wait_announced(1));
    EXPECT_EQ(worker.lookup(model_a(), "ctx", texts, kScores, {}), (RerankOrder{2, 1, 0}));
    // Lattice scores and options are not part of the key.
    RerankOptions other;
    other.max_candidates = 2;
    // Neither the changed scores nor the changed options lead to a new scoring: the stored order
    // comes back as it is.
    EXPECT_EQ(worker.lookup(model_a(), "ctx", texts, {0.0, 0.0, 0.0}, other), (RerankOrder{2, 1, 0}));
    // Another order of the texts, another context or another model is another list.
    EXPECT_FALSE(worker.lookup(model_a(), "ctx", {"二", "一", "三"}, kScores, {}));
    ASSERT_TRUE(scoring.wait_announced(2));
    EXPECT_FALSE(worker.lookup(model_b(), "ctx", texts, kScores, {}));
    ASSERT_TRUE(scoring.wait_announced(3));
    // Five lookups led to three scorings; the other two were answered from the store.
    EXPECT_EQ(scoring.scored().size(), 3u);
}

TEST(NeuralRerankWorker, The129thStoredKeyClearsTheResults) {
    Scoring scoring;
    NeuralRerankWorker worker(scoring.scorer());
    worker.set_result_callback(scoring.announce());
    // A different number in the first text gives each list its own key.
    auto texts = [](std::size_t i) { return Texts{"a" + std::to_string(i), "b"}; };
    for (std::size_t i = 0; i < NeuralRerankWorker::kMaxResults; ++i) {
        ASSERT_FALSE(worker.lookup(model_a(), "", texts(i), {0, 0}, {}));
        // Waiting in each round matters: a list queued while another still waited would replace
        // it, and fewer than 128 orders would be stored.
        ASSERT_TRUE(scoring.wait_announced(i + 1));
    }
    EXPECT_TRUE(worker.lookup(model_a(), "", texts(0), {0, 0}, {})) << "128 orders are kept";
    // The store is full at 128, so finishing this list clears it and leaves this order alone in
    // it.
    EXPECT_FALSE(worker.lookup(model_a(), "", texts(128), {0, 0}, {}));
    ASSERT_TRUE(scoring.wait_announced(129));
    EXPECT_TRUE(worker.lookup(model_a(), "", texts(128), {0, 0}, {}));
    EXPECT_FALSE(worker.lookup(model_a(), "", texts(0), {0, 0}, {})) << "cleared, so asked again";
    ASSERT_TRUE(scoring.wait_announced(130));
    // The store now holds two orders, those of lists 128 and 0.
    EXPECT_TRUE(worker.lookup(model_a(), "", texts(0), {0, 0}, {}));
}

TEST(NeuralRerankWorker, LookupsAfterStopAreAbsentAndStartNothing) {
    Scoring scoring;
    int starts = 0;
    // Counts the attempts to start a thread; lookup() makes them on the calling thread, so a plain
    // int is enough.
    NeuralRerankWorker worker(scoring.scorer(), [&starts](std::function<void()> body) {
        ++starts;
        return std::thread(std::move(body));
    });
    worker.set_result_callback(scoring.announce());
    worker.stop();
    EXPECT_FALSE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
    EXPECT_EQ(starts, 0);

    // The stopped worker scored nothing, so the shared counts are still zero when this one begins.
    NeuralRerankWorker running(scoring.scorer());
    running.set_result_callback(scoring.announce());
    ASSERT_FALSE(running.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
    ASSERT_TRUE(scoring.wait_announced(1));
    running.stop();
    EXPECT_FALSE(running.lookup(model_a(), "", {"一", "二"}, {0, 0}, {})) << "stored orders are not served either";
}

TEST(NeuralRerankWorker, StopLetsTheRunningJobFinishWithoutAnnouncingIt) {
    Scoring scoring;
    NeuralRerankWorker worker(scoring.scorer());
    worker.set_result_callback(scoring.announce());
    // Set before the first lookup, so the job is certain to block inside the scorer.
    scoring.hold(true);
    ASSERT_FALSE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
    ASSERT_TRUE(scoring.wait_started(1));
    // Model b is not being scored, so the second thread can take its list while the first is held.
    ASSERT_FALSE(worker.lookup(model_b(), "", {"三", "四"}, {0, 0}, {}));
    ASSERT_TRUE(scoring.wait_started(2)) << "two models are scored at once";
    ASSERT_FALSE(worker.lookup(model_a(), "", {"五", "六"}, {0, 0}, {}));  // waits behind model a's job
    // stop() blocks until both held jobs have ended, so it needs a thread of its own while this
    // one lifts the hold.
    std::thread stopper([&] { worker.stop(); });
    while (!worker.stopped()) std::this_thread::yield();
    // The hold is lifted only after stopped() turns true. The flag, the callback and the queue
    // change under one lock, so by now neither job can announce itself and the third list is gone.
    scoring.hold(false);
    stopper.join();
    EXPECT_EQ(scoring.announced(), 0u);
    EXPECT_EQ(scoring.scored().size(), 2u) << "the waiting list was dropped";
}

TEST(NeuralRerankWorker, OnlyTheNewestListOfAModelWaits) {
    Scoring scoring;
    // The threads start only when the gate opens, so both lists are queued before either runs.
    std::mutex gate_mutex;
    // Declared before the worker, because its threads use the gate until the worker's destructor
    // has joined them.
    std::condition_variable gate;
    bool open = false;
    NeuralRerankWorker worker(scoring.scorer(), [&](std::function<void()> body) {
        // The thread is returned at once and waits at the gate inside its body; waiting in the
        // starter itself would block lookup() while it holds the worker's mutex.
        return std::thread([&, body = std::move(body)] {
            {
                std::unique_lock lock(gate_mutex);
                gate.wait(lock, [&] { return open; });
            }
            body();
        });
    });
    worker.set_result_callback(scoring.announce());
    ASSERT_FALSE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
    // Takes the place of the first list, which no thread has picked up yet.
    ASSERT_FALSE(worker.lookup(model_a(), "", {"三", "四"}, {0, 0}, {}));
    {
        const std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate.notify_all();
    ASSERT_TRUE(scoring.wait_announced(1));
    EXPECT_EQ(scoring.scored(), (std::vector<Texts>{{"三", "四"}}));
    // This queues the list anew; the worker's destructor then drops it or waits for it to finish.
    EXPECT_FALSE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {})) << "never scored";
}

TEST(NeuralRerankWorker, TheListBeingScoredIsNotQueuedAgain) {
    Scoring scoring;
    NeuralRerankWorker worker(scoring.scorer());
    worker.set_result_callback(scoring.announce());
    scoring.hold(true);
    ASSERT_FALSE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
    ASSERT_TRUE(scoring.wait_started(1));
    // The key equals the one being scored, so nothing is queued.
    EXPECT_FALSE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
    // A different key for the same model is queued and waits until the held job ends.
    EXPECT_FALSE(worker.lookup(model_a(), "", {"三", "四"}, {0, 0}, {}));
    scoring.hold(false);
    ASSERT_TRUE(scoring.wait_announced(2));
    // One model's lists are scored one after the other, so the order of the records is fixed even
    // with two threads.
    EXPECT_EQ(scoring.scored(), (std::vector<Texts>{{"一", "二"}, {"三", "四"}}));
    EXPECT_TRUE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
    EXPECT_TRUE(worker.lookup(model_a(), "", {"三", "四"}, {0, 0}, {}));
}

TEST(NeuralRerankWorker, EmptyOrdersAreStoredAndFailedJobsAreDropped) {
    Scoring scoring;
    NeuralRerankWorker worker(scoring.scorer());
    worker.set_result_callback(scoring.announce());
    RerankOptions off;
    off.weight = 0.0;
    ASSERT_FALSE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, off));
    ASSERT_TRUE(scoring.wait_announced(1));
    // The result holds a value, an empty order, and is not the same as no result: the list has
    // been scored and is not queued again.
    EXPECT_EQ(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, off), RerankOrder{});

    scoring.fail_on("三");
    // Held so that the next list is surely waiting before the failing job ends.
    scoring.hold(true);
    ASSERT_FALSE(worker.lookup(model_a(), "", {"三", "四"}, {0, 0}, {}));
    // The count of two includes the list scored with weight 0.
    ASSERT_TRUE(scoring.wait_started(2));
    ASSERT_FALSE(worker.lookup(model_a(), "", {"五", "六"}, {0, 0}, {}));  // runs after the failing one
    scoring.hold(false);
    // The second announcement comes from the list behind the failed one. That list could start
    // only after the failed job had ended, so a wrong announcement would already be in the count
    // checked next.
    ASSERT_TRUE(scoring.wait_announced(2));
    EXPECT_EQ(scoring.announced(), 2u) << "the failed list is not announced";
    scoring.fail_on("");
    EXPECT_FALSE(worker.lookup(model_a(), "", {"三", "四"}, {0, 0}, {})) << "no order kept; queued anew";
    ASSERT_TRUE(scoring.wait_announced(3));
    EXPECT_EQ(worker.lookup(model_a(), "", {"三", "四"}, {0, 0}, {}), (RerankOrder{1, 0}));
}

TEST(NeuralRerankWorker, AThreadThatCannotStartLeavesNoJobBehind) {
    Scoring scoring;
    int refusals = 1;
    NeuralRerankWorker worker(scoring.scorer(), [&refusals](std::function<void()> body) {
        // Only the first attempt is refused. No thread is running at that point, so the error goes
        // through lookup() to the caller.
        if (refusals-- > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    worker.set_result_callback(scoring.announce());
    EXPECT_THROW(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}), std::system_error);
    // The next lookup starts the threads and queues its list; the refused one was dropped.
    EXPECT_FALSE(worker.lookup(model_b(), "", {"三", "四"}, {0, 0}, {}));
    ASSERT_TRUE(scoring.wait_announced(1));
    // Had the refused list stayed in the queue, it would be scored as well once the threads run.
    EXPECT_EQ(scoring.scored(), (std::vector<Texts>{{"三", "四"}}));
    EXPECT_FALSE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
    ASSERT_TRUE(scoring.wait_announced(2));
    EXPECT_TRUE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));

    // One thread of two is enough to work.
    Scoring second;
    int started = 0;
    NeuralRerankWorker half(second.scorer(), [&started](std::function<void()> body) {
        // The count is 0 for the first start and 1 for the second, so just the second is refused;
        // one thread is there by then and the worker carries on with it.
        if (started++ == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    half.set_result_callback(second.announce());
    EXPECT_FALSE(half.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
    ASSERT_TRUE(second.wait_announced(1));
    EXPECT_TRUE(half.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
}

TEST(NeuralRerankWorker, WithoutACallbackOrdersAreStillStored) {
    Scoring scoring;
    NeuralRerankWorker worker(scoring.scorer());
    // The hold keeps the first job in the scorer until the second list has been queued behind it.
    scoring.hold(true);
    ASSERT_FALSE(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}));
    ASSERT_TRUE(scoring.wait_started(1));
    ASSERT_FALSE(worker.lookup(model_a(), "", {"三", "四"}, {0, 0}, {}));
    scoring.release_one();
    // The second list of the model starts only once the first has been stored.
    ASSERT_TRUE(scoring.wait_started(2));
    // Installed when the first job is already past its announcement and the second is still held,
    // so only the second can use it.
    worker.set_result_callback(scoring.announce());
    EXPECT_EQ(worker.lookup(model_a(), "", {"一", "二"}, {0, 0}, {}), (RerankOrder{1, 0}));
    EXPECT_EQ(scoring.announced(), 0u);
    scoring.hold(false);
    // The callback is read when an order is stored, not when its list is queued, so the second
    // list is announced although it was queued earlier.
    ASSERT_TRUE(scoring.wait_announced(1));
}

TEST(NeuralRerankWorker, KeysSeparateTheModelContextAndTexts) {
    const std::string key = NeuralRerankWorker::job_key(model_a(), "ctx", {"一", "二"});
    // The address appears in decimal, 4096. The literal is split after \x01 because the c of "ctx"
    // is a hex digit and would otherwise become part of the escape.
    EXPECT_EQ(key, std::to_string(0x1000) + "\x01" "ctx\x01一\x01二");
}

}  // namespace
}  // namespace neural
