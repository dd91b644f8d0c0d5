/*
 * Runs posted tasks one by one on a thread of its own. Posting, stopping and waiting share the
 * queue and the stop flag under one mutex and signal through one condition variable. The loop in
 * run takes a task out under the lock and calls it after letting go, so a task may itself post,
 * stop or wait. It leaves once the flag is up and the queue is empty.
 */
#include "app/background_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace app {

namespace {

constexpr int kBelowNormalNiceStep = 5;

void lower_current_thread_priority() {
    const pid_t tid = ::gettid();
    // A nice value of -1 is valid, so only errno, cleared beforehand, tells it from a failure.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) return;
    // Best effort: a thread that cannot be lowered still runs its tasks.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + kBelowNormalNiceStep);
}

}  // namespace

// The thread member is declared last, so run() starts with the mutex, queue and flag already
// built.
BackgroundWorker::BackgroundWorker(bool below_normal_priority, WorkerClock& clock)
    : below_normal_priority(below_normal_priority), clock(clock), thread([this] { run(); }) {}

BackgroundWorker::~BackgroundWorker() { stop(); }

void BackgroundWorker::post(std::function<void()> task) {
    if (!task) return;
    {
        std::lock_guard lock(mutex);
        if (stop_requested) return;
        tasks.push_back(std::move(task));
    }
    wake.notify_one();
}

void BackgroundWorker::stop() {
    {
        std::lock_guard lock(mutex);
        stop_requested = true;
    }
    wake.notify_one();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    thread.join();
}

bool BackgroundWorker::wait_quietly_until(WorkerClock::time_point deadline) {
    std::unique_lock lock(mutex);
    return !clock.wait_until(lock, wake, deadline, [this] { return stop_requested || !tasks.empty(); });
}

void BackgroundWorker::run() {
    if (below_normal_priority) lower_current_thread_priority();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stop_requested || !tasks.empty(); });
            // The wait ended with nothing queued, so a stop was asked for; tasks still queued are
            // run first.
            if (tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            // One failing task must not end the queue.
        }
    }
}

}  // namespace app
