#include "app/background_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace app {

namespace {

TEST(BackgroundWorker, TasksPostedBeforeStopAllRunInOrder) {
    std::vector<int> order;  // touched only by the worker until stop() returns
    BackgroundWorker worker(false);
    for (int i = 1; i <= 3; ++i) worker.post([&order, i] { order.push_back(i); });
    worker.stop();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(BackgroundWorker, TaskPostedAfterStopIsDropped) {
    std::atomic<bool> ran{false};
    BackgroundWorker worker(false);
    worker.stop();
    worker.post([&] { ran = true; });
    worker.post({});
    worker.stop();  // second stop returns at once
    EXPECT_FALSE(ran);
}

TEST(BackgroundWorker, ThrowingTaskDoesNotEndTheWorker) {
    std::atomic<int> after{0};
    BackgroundWorker worker(false);
    worker.post([] { throw std::runtime_error("boom"); });
    worker.post([] { throw 42; });
    worker.post([&] { ++after; });
    worker.stop();
    EXPECT_EQ(after.load(), 1);
}

TEST(BackgroundWorker, TaskMayPostToItsOwnWorker) {
    std::vector<std::string> order;
    BackgroundWorker worker(false);
    std::promise<void> done;
    worker.post([&] {
        worker.post([&] {
            order.push_back("second");
            done.set_value();
        });
        order.push_back("first");
    });
    done.get_future().wait();
    worker.stop();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(BackgroundWorker, StopFromOwnTaskDrainsQueueAndDoesNotThrow) {
    std::vector<int> order;
    BackgroundWorker worker(false);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    worker.post([opened] { opened.wait(); });
    worker.post([&] {
        worker.stop();
        worker.post([&] { order.push_back(99); });  // refused: already stopping
        order.push_back(1);
    });
    worker.post([&] { order.push_back(2); });
    gate.set_value();
    worker.stop();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(BackgroundWorker, BelowNormalPriorityRaisesNice) {
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    std::atomic<int> seen{own};
    BackgroundWorker worker(true);
    worker.post([&] { seen = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); });
    worker.stop();
    if (own >= 19) GTEST_SKIP() << "already at the lowest priority";
    EXPECT_GT(seen.load(), own);
}

}  // namespace

}  // namespace app
