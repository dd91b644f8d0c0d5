/*
 * Runs the reranker against real workers with made-up scoring, so no model has to be loaded.
 * Typically a first call queues the list and returns false; the test then waits for the worker's
 * result callback and calls again to see what is applied. Scoring runs in the background, so what
 * it records is guarded by a mutex.
 */
#include "engine/decoders/neural_reranker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "engine/neural/rerank_worker.h"
#include "tests/support/test_support.h"

namespace quanpin {
namespace {

// Only has to be non-null: the scoring functions here ignore it, and nothing may dereference it.
const neural::SentenceModel* fake_model() { return reinterpret_cast<const neural::SentenceModel*>(0x1000); }

// A worker whose scoring reverses the list and records what it was given.
class ReversingWorker {
public:
    ReversingWorker()
        : worker([this](const neural::SentenceModel*, const std::string& context, const std::vector<std::string>& texts,
                        const std::vector<double>& lattice, const neural::RerankOptions&) {
              const std::lock_guard lock(mutex);
              contexts.push_back(context);
              scores.push_back(lattice);
              neural::RerankOrder order;
              for (std::size_t i = texts.size(); i-- > 0;) order.push_back(i);
              return order;
          }) {
        worker.set_result_callback([this] {
            const std::lock_guard lock(mutex);
            ++done;
            changed.notify_all();
        });
    }
    // The count only grows, so a result that came before this call still satisfies the wait; the
    // 60 seconds just bound a hang.
    bool wait_done(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return done >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;
    std::vector<std::string> contexts;
    std::vector<std::vector<double>> scores;
    // Declared last so that it is built after, and destroyed before, the mutex, condition variable
    // and records its callbacks use.
    neural::NeuralRerankWorker worker;
};

std::vector<LatticePath> paths(std::vector<std::string> texts) {
    std::vector<LatticePath> out;
    double score = -1.0;
    for (std::string& text : texts) out.push_back({std::move(text), "ni'hao", score--, {}});
    return out;
}

using testsupport::texts;

TEST(NeuralReranker, NoModelNoReranker) { EXPECT_FALSE(make_neural_reranker(nullptr, "", {})); }

TEST(NeuralReranker, TheOrderAppliesOnceTheWorkerHasIt) {
    ReversingWorker w;
    const PathReranker rerank = make_neural_reranker(fake_model(), "上文", {}, &w.worker);
    ASSERT_TRUE(rerank);
    std::vector<LatticePath> list = paths({"你好", "拟好", "泥好"});
    EXPECT_FALSE(rerank(list));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"你好", "拟好", "泥好"}));
    ASSERT_TRUE(w.wait_done(1));
    // Same texts and context as in the first call, so the finished order 2, 1, 0 is found and
    // applied.
    EXPECT_TRUE(rerank(list));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"泥好", "拟好", "你好"}));
    EXPECT_EQ(list.front().score, -3.0) << "whole paths move";
    EXPECT_EQ(w.scores.front(), (std::vector<double>{-1.0, -2.0, -3.0}));

    // The reordered list is another list: asked again, it is queued.
    EXPECT_FALSE(rerank(list));
    ASSERT_TRUE(w.wait_done(2));
}

TEST(NeuralReranker, OneCandidateIsNeverQueued) {
    ReversingWorker w;
    const PathReranker rerank = make_neural_reranker(fake_model(), "", {}, &w.worker);
    std::vector<LatticePath> one = paths({"你好"});
    EXPECT_FALSE(rerank(one));
    // Gives the test something to wait for: a single recorded scoring afterwards means the
    // one-path list was not scored.
    std::vector<LatticePath> two = paths({"你好", "拟好"});
    EXPECT_FALSE(rerank(two));
    ASSERT_TRUE(w.wait_done(1));
    EXPECT_EQ(w.scores.size(), 1u);
}

TEST(NeuralReranker, AnEmptyOrderLeavesTheListAlone) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    neural::NeuralRerankWorker worker([](auto&&...) { return neural::RerankOrder{}; });
    worker.set_result_callback([&] {
        const std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    const PathReranker rerank = make_neural_reranker(fake_model(), "", {}, &worker);
    std::vector<LatticePath> list = paths({"你好", "拟好"});
    EXPECT_FALSE(rerank(list));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
    }
    // An order of length 0 does not match two paths, so a finished but empty answer counts as
    // none.
    EXPECT_FALSE(rerank(list));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"你好", "拟好"}));
}

TEST(NeuralReranker, TheModelSeesTheLast64CharactersOfTheContext) {
    ReversingWorker w;
    std::string context = "abcdef";
    // Each of these characters takes three bytes in UTF-8, so a cut counted in bytes would keep
    // only about 21 of them. Dropping the six ASCII letters leaves the 64 characters expected
    // below.
    for (int i = 0; i < 64; ++i) context += "字";
    std::vector<LatticePath> list = paths({"你好", "拟好"});
    EXPECT_FALSE(make_neural_reranker(fake_model(), context, {}, &w.worker)(list));
    ASSERT_TRUE(w.wait_done(1));
    EXPECT_EQ(w.contexts.front(), context.substr(6));
}

TEST(NeuralReranker, AWorkerWithoutThreadsLeavesTheDecoderOrder) {
    // The return type has to be spelled out, since a body that only throws would be deduced as
    // void. No thread starts, so the empty scoring function is not called.
    neural::NeuralRerankWorker worker({}, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::vector<LatticePath> list = paths({"你好", "拟好"});
    EXPECT_FALSE(make_neural_reranker(fake_model(), "", {}, &worker)(list));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"你好", "拟好"}));
}

}  // namespace
}  // namespace quanpin
