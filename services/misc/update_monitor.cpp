/*
 * Runs the update check on a timer and announces what it finds. Each tick passes the result of
 * run_update_check to notify_step, which calls back into the loop to show the notification. mutex_
 * guards loop_, whose presence marks the monitor as running.
 */
#include "services/misc/update_monitor.h"

#include <memory>
#include <mutex>

#include "platform/desktop_notification.h"

namespace updates {
std::string notification_body(const Feed& feed) { return "版本 " + feed.version + " 已发布。点击前往官网下载。"; }

void notify_step(const UpdateCheckResult& result, const std::function<bool(const Feed&)>& show) {
    if (!automatic_checks_enabled() || !result.latest) return;
    if (read_registry_value("Notified") == result.latest->version) return;
    if (show(*result.latest)) write_registry_value("Notified", result.latest->version);
}

UpdateMonitor::UpdateMonitor() = default;

UpdateMonitor::~UpdateMonitor() { stop_update_monitor(); }

void UpdateMonitor::start_update_monitor(MonitorOptions options) {
    std::lock_guard lock(mutex_);
    if (loop_) return;
    const UpdateEnvironment environment = options.environment;
    loop_ = std::make_unique<platform::NotificationLoop>(
        options.first, options.interval, [environment](platform::NotificationLoop& loop) {
            // Not forced, so a tick fetches only when a check is due.
            const UpdateCheckResult result = run_update_check(false, environment);
            notify_step(result, [&](const Feed& feed) {
                // The checker writes no log: an announcement that cannot be shown is tried again at
                // the next check.
                std::string error;
                // The click may come after this tick, so its handler holds its own copy of the
                // sources and opens the release stored at that time.
                return loop.notify(std::string(kNotificationTitle), notification_body(feed),
                                   [sources = environment.sources] {
                                       if (const std::optional<Feed> latest = load_cached_latest(sources))
                                           platform::open_uri(latest->url);
                                   },
                                   error);
            });
        });
}

void UpdateMonitor::stop_update_monitor() {
    // Declared outside the lock's scope, so the loop is destroyed, and a running check waited for,
    // after the mutex is released.
    std::unique_ptr<platform::NotificationLoop> stopping;
    {
        std::lock_guard lock(mutex_);
        stopping = std::move(loop_);
    }
}

}  // namespace updates
