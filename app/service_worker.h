#pragma once
// The start and stop of a service's one worker thread, for the services that answer only their
// latest request (word look-ups, mixed candidates, cloud and AI candidates, glosses). Start and
// stop may come from any thread and are serialised. A stop from the worker's own task (a result
// callback that stops its service) cannot join there: it stops the queue and throws
// std::system_error, and the next start or stop joins the thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "app/background_worker.h"

namespace app {

class ServiceWorker {
public:
    // `state` guards what the service's tasks share with its callers (callbacks, the pending
    // request); the worker takes it while it installs or drops its thread, and callers hold it
    // around thread().
    explicit ServiceWorker(std::mutex& state, bool below_normal_priority = false,
                           WorkerClock& clock = steady_worker_clock());
    // Joins the thread after its task in flight.
    ~ServiceWorker();
    ServiceWorker(const ServiceWorker&) = delete;
    ServiceWorker& operator=(const ServiceWorker&) = delete;

    // Nothing while running. Otherwise joins a thread that stopped itself, starts a new one and,
    // with `state` held, hands it to `install` (the place to store callbacks and post a first
    // task) before it counts as running: only requests submitted from then on are answered.
    // Throws std::system_error when the thread cannot start.
    void start(const std::function<void(BackgroundWorker&)>& install = {});
    // Stops taking tasks, lets the task in flight finish, joins the thread, then runs `drop` with
    // `state` held. Nothing when no thread was started.
    void stop(const std::function<void()>& drop = {});

    // Lock-free, for tasks and cancellation checks.
    bool running() const { return running_.load(); }
    // With `state` held: the thread while running, else null.
    BackgroundWorker* thread() const { return running_.load() ? worker_.get() : nullptr; }

private:
    std::mutex& state_;
    std::mutex lifecycle_;
    const bool below_normal_priority_;
    WorkerClock& clock_;
    std::atomic<bool> running_{false};
    std::unique_ptr<BackgroundWorker> worker_;  // replaced with `state_` held
};

}  // namespace app
