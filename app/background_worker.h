#pragma once
// A single-thread task queue: tasks run later, one at a time, in posting order. Workers that
// answer only their latest request post one task per request and let a task whose request was
// overtaken return at once; a task may wait for a quiet period that a newer post cuts short.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/worker_clock.h"

namespace app {

class BackgroundWorker {
public:
    // Starts the worker thread; throws std::system_error when it cannot be started. Quiet waits
    // are counted on `clock`, which must outlive the worker.
    explicit BackgroundWorker(bool below_normal_priority, WorkerClock& clock = steady_worker_clock());
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Empty tasks, and tasks posted after stop(), are dropped.
    void post(std::function<void()> task);
    // Accepts nothing more, lets the queued tasks finish and joins the thread; at once when it
    // was joined already. Called from one of its own tasks it cannot join: it stops accepting and
    // then throws std::system_error (resource deadlock), as std::thread::join does; the thread
    // ends once the queue is empty and is joined by a later stop() or the destructor.
    void stop();

    // From a task: waits until `deadline` on the worker's clock unless another task is posted or
    // stop() is called first; true when the whole wait passed undisturbed.
    bool wait_quietly_until(WorkerClock::time_point deadline);

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stop_requested = false;
    const bool below_normal_priority;
    WorkerClock& clock;
    std::thread thread;
};

}  // namespace app
