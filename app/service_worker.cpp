/*
 * Replaces a service's worker thread under two locks, taken in one order: lifecycle_ for a whole
 * start or stop, then state_ while worker_ changes. stop() joins before taking state_, so a task
 * in flight that needs that lock can still finish.
 */
#include "app/service_worker.h"

namespace app {

ServiceWorker::ServiceWorker(std::mutex& state, bool below_normal_priority, WorkerClock& clock)
    : state_(state), below_normal_priority_(below_normal_priority), clock_(clock) {}

ServiceWorker::~ServiceWorker() {
    running_.store(false);
    worker_.reset();
}

void ServiceWorker::start(const std::function<void(BackgroundWorker&)>& install) {
    std::lock_guard lifecycle(lifecycle_);
    if (running_.load()) return;
    if (worker_) {
        // It stopped itself from one of its tasks and waits to be joined.
        worker_->stop();
        std::lock_guard lock(state_);
        worker_.reset();
    }
    auto worker = std::make_unique<BackgroundWorker>(below_normal_priority_, clock_);
    std::lock_guard lock(state_);
    if (install) install(*worker);
    worker_ = std::move(worker);
    running_.store(true);
}

void ServiceWorker::stop(const std::function<void()>& drop) {
    std::lock_guard lifecycle(lifecycle_);
    if (!worker_) return;
    // Cleared before the join, so thread() gives null at once and tasks that poll running() can
    // leave early.
    running_.store(false);
    // If this throws on the worker's own thread, worker_ stays set for the next start or stop to
    // join.
    worker_->stop();
    std::lock_guard lock(state_);
    worker_.reset();
    if (drop) drop();
}

}  // namespace app
