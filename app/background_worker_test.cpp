/*
 * Checks the order of tasks, the stopping rules, the priority and the quiet waits of the worker.
 * Results are read after stop() has joined the thread or come back through a promise, so the plain
 * vectors need no lock. Promises also hold tasks back or report how far they got. One test counts
 * its wait on a stepped clock that it moves by hand, the others use the default clock.
 */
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

#include "tests/support/stepped_clock.h"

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
    // An int is no std::exception, so this needs the worker's catch-all handler.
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
    // Stopping earlier could refuse the inner post, since a task posted after stop() is dropped.
    done.get_future().wait();
    worker.stop();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// A task cannot join its own thread: stop() tells it with the resource-deadlock error after
// it stopped taking tasks, the queue still drains, and a later stop joins.
TEST(BackgroundWorker, StopFromOwnTaskFailsWithResourceDeadlockAndDrainsTheQueue) {
    std::vector<int> order;
    BackgroundWorker worker(false);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::error_code failure;
    // Holds the worker until all three tasks are queued; otherwise the second could stop it before
    // the third is posted, and that post would be dropped.
    worker.post([opened] { opened.wait(); });
    worker.post([&] {
        try {
            worker.stop();
        } catch (const std::system_error& e) {
            failure = e.code();
        }
        worker.post([&] { order.push_back(99); });  // refused: already stopping
        order.push_back(1);
    });
    worker.post([&] { order.push_back(2); });
    gate.set_value();
    // May run before or after the task's own stop(); in either order this call joins and the
    // drained queue gives 1, 2.
    EXPECT_NO_THROW(worker.stop());
    EXPECT_EQ(failure, std::errc::resource_deadlock_would_occur);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NO_THROW(worker.stop()) << "joined already";
}

TEST(BackgroundWorker, BelowNormalPriorityRaisesNice) {
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    std::atomic<int> seen{own};
    BackgroundWorker worker(true);
    worker.post([&] { seen = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); });
    worker.stop();
    // 19 is the highest nice value on Linux, so there the worker's cannot rise above it.
    if (own >= 19) GTEST_SKIP() << "already at the lowest priority";
    EXPECT_GT(seen.load(), own);
}

}  // namespace

TEST(BackgroundWorker, AQuietWaitEndsEarlyAtANewPostOrAStop) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        bool post;  // else stop
    };
    for (const Case c : {Case{"a newer task", true}, Case{"a stop", false}}) {
        auto worker = std::make_unique<BackgroundWorker>(false);
        std::promise<bool> quiet;
        std::promise<void> waiting;
        worker->post([&] {
            // The first wait ends undisturbed only if nothing else is queued, so the test posts or
            // stops only after the promise below is set.
            EXPECT_TRUE(worker->wait_quietly_until(std::chrono::steady_clock::now() + 1ms)) << "nothing came";
            waiting.set_value();
            quiet.set_value(worker->wait_quietly_until(std::chrono::steady_clock::now() + 60s));
        });
        waiting.get_future().wait();
        if (c.post) worker->post([] {});
        else worker->stop();
        std::future<bool> answer = quiet.get_future();
        // The limit of 20 s lies well under the 60 s deadline, so an answer in time must come from
        // the interruption.
        ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << c.name;
        EXPECT_FALSE(answer.get()) << c.name;
    }
}

TEST(BackgroundWorker, AQuietWaitIsCountedOnTheWorkersClock) {
    using namespace std::chrono_literals;
    testsupport::SteppedClock clock;
    BackgroundWorker worker(false, clock);
    std::promise<bool> quiet;
    worker.post([&] { quiet.set_value(worker.wait_quietly_until(clock.now() + 500ms)); });
    // The deadline is worked out inside the task, so moving the clock before the wait begins would
    // put it later than 500 ms from the start.
    ASSERT_TRUE(clock.wait_for_waits(1));
    std::future<bool> answer = quiet.get_future();
    // 499 ms leaves the wait 1 ms short, and the next step reaches 500 exactly, which must end it
    // with true.
    clock.advance(499ms);
    ASSERT_TRUE(clock.wait_for_still_waiting());
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "ended before its deadline";
    clock.advance(1ms);
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

}  // namespace app
