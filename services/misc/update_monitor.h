#pragma once
// The update monitor: a thread with a main loop whose timer runs the update check 15 s after
// the start and then hourly, and announces a newer release once with a desktop notification
// whose click opens the release page.

#include <chrono>
#include <functional>

#include <memory>
#include <mutex>

#include "services/misc/update_checker.h"

namespace platform {
class NotificationLoop;
}

namespace updates {

inline constexpr std::string_view kNotificationTitle = "Corvane有新版本";

// The announcement's text for a release.
std::string notification_body(const Feed& feed);

// After a timer check: when automatic checks are on and a newer release is known that was not
// announced before, `show` announces it; "Notified" is written only when it succeeded.
void notify_step(const UpdateCheckResult& result, const std::function<bool(const Feed&)>& show);

struct MonitorOptions {
    std::chrono::milliseconds first{15000};
    std::chrono::milliseconds interval{3600000};
    UpdateEnvironment environment;
};

// The monitor's thread, owned by the service that starts it; the end of the object stops it.
class UpdateMonitor {
public:
    UpdateMonitor();
    ~UpdateMonitor();
    UpdateMonitor(const UpdateMonitor&) = delete;
    UpdateMonitor& operator=(const UpdateMonitor&) = delete;

    // Starts the monitor unless it runs; stop waits for a check under way.
    void start_update_monitor(MonitorOptions options = {});
    void stop_update_monitor();

private:
    std::mutex mutex_;
    std::unique_ptr<platform::NotificationLoop> loop_;
};

}  // namespace updates
