#include "app/background_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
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

TEST(StopWorkerLoop, JoinsARunningLoopOnceAndRefusesToJoinItself) {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> running{true};
    std::thread thread([&] {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return !running.load(); });
    });
    EXPECT_TRUE(stop_worker_loop(mutex, running, wake, thread));
    EXPECT_FALSE(thread.joinable());
    EXPECT_FALSE(stop_worker_loop(mutex, running, wake, thread));  // not running any more

    // A loop that stops itself: told by an exception, and its thread is let go.
    running.store(true);
    // The let-go thread owns its promise: it may still be leaving set_value when the test ends.
    auto threw = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = threw->get_future();
    std::promise<void> started;
    std::shared_future<void> start = started.get_future().share();
    thread = std::thread([&mutex, &running, &wake, &thread, threw, start] {
        start.wait();
        try {
            stop_worker_loop(mutex, running, wake, thread);
            threw->set_value(false);
        } catch (const std::system_error& e) {
            threw->set_value(e.code() == std::errc::resource_deadlock_would_occur);
        }
    });
    started.set_value();
    EXPECT_TRUE(answer.get());
    EXPECT_FALSE(running.load());
}

}  // namespace app
