/*
 * Checks how a ServiceWorker starts its thread, runs posted tasks and stops. start() passes the
 * worker to a callback that posts the first task; stop() joins the thread and then calls its drop
 * callback. Promises bring results back from the worker thread, so a check waits for its task
 * instead of racing it.
 */
#include "app/service_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <system_error>

namespace app {
namespace {

TEST(ServiceWorker, StartsOnceAndDropsAfterTheJoin) {
    std::mutex state;
    ServiceWorker service(state);
    EXPECT_FALSE(service.running());
    EXPECT_EQ(service.thread(), nullptr);

    int installs = 0;
    std::promise<void> first_task;
    service.start([&](BackgroundWorker& worker) {
        ++installs;
        worker.post([&] { first_task.set_value(); });
    });
    service.start([&](BackgroundWorker&) { ++installs; });
    EXPECT_EQ(installs, 1) << "a running service is not started again";
    EXPECT_TRUE(service.running());
    first_task.get_future().get();

    bool ran = false;
    {
        std::lock_guard lock(state);
        ASSERT_NE(service.thread(), nullptr);
        service.thread()->post([&] { ran = true; });
    }
    bool dropped_after_join = false;
    // The callback copies ran, a plain bool written on the worker thread: it can be true here only
    // if the queued task finished first, and the join makes that write visible.
    service.stop([&] { dropped_after_join = ran; });
    EXPECT_TRUE(dropped_after_join) << "the queued task ran before the drop";
    EXPECT_FALSE(service.running());
    EXPECT_EQ(service.thread(), nullptr);
    service.stop([&] { ADD_FAILURE() << "nothing to drop without a thread"; });
}

// A result callback that stops its own service: told by an exception, joined by the next start.
TEST(ServiceWorker, AStopFromItsOwnTaskIsJoinedByTheNextStart) {
    std::mutex state;
    ServiceWorker service(state);
    std::promise<bool> threw;
    service.start([&](BackgroundWorker& worker) {
        worker.post([&] {
            try {
                // A thread cannot join itself, so the stop throws std::system_error and the drop
                // callback must not run.
                service.stop([] { ADD_FAILURE() << "no drop without a join"; });
                threw.set_value(false);
            } catch (const std::system_error&) {
                threw.set_value(true);
            }
        });
    });
    EXPECT_TRUE(threw.get_future().get());
    EXPECT_FALSE(service.running());

    std::promise<void> again;
    service.start([&](BackgroundWorker& worker) { worker.post([&] { again.set_value(); }); });
    EXPECT_TRUE(service.running());
    again.get_future().get();
    service.stop();
}

}  // namespace
}  // namespace app
