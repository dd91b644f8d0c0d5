#pragma once
// A single-thread task queue: tasks run later, one at a time, in posting order; and the ending of
// a worker thread that loops while a running flag holds.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace app {

class BackgroundWorker {
public:
    // Starts the worker thread; throws std::system_error when it cannot be started.
    explicit BackgroundWorker(bool below_normal_priority);
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Empty tasks, and tasks posted after stop(), are dropped.
    void post(std::function<void()> task);
    // Accepts nothing more, lets the queued tasks finish and joins the thread. Called from one of
    // its own tasks it only stops accepting; the thread then ends once the queue is empty and is
    // joined by a later stop() or the destructor.
    void stop();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stop_requested = false;
    const bool below_normal_priority;
    std::thread thread;
};

// Clears `running` under `mutex`, wakes the thread and joins it; false when it was not running.
// A worker that stops itself cannot be joined: its thread is let go (its loop ends once the
// caller returns) and std::system_error is thrown, as std::thread::join does.
bool stop_worker_loop(std::mutex& mutex, std::atomic<bool>& running, std::condition_variable& wake,
                      std::thread& thread);

}  // namespace app
