/*
 * Chooses the desktop for the process and keeps the installed one. Opening a desktop does not
 * install it: callers of current_desktop see it only once install_desktop has put it in the shared
 * record. The last two functions derive a work area and a notification state from what a desktop
 * reports.
 */
#include "platform/desktop/desktop.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/desktop/headless_desktop.h"
#include "platform/desktop/x11_desktop.h"

namespace platform::desktop {
namespace {

// The installed desktop: one process-wide record, swapped whole under its mutex.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<Desktop> desktop;
};

Installed& installed() {
    static Installed record;
    return record;
}

}  // namespace

std::shared_ptr<Desktop> open_desktop(const LogSink& log) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
        if (auto x11 = X11Desktop::open(display, log)) return x11;
    }
    // A LogSink may be empty, and calling an empty std::function throws.
    if (log) {
        log(display != nullptr && *display != '\0'
                ? std::string("desktop: the X display ") + display + " cannot be opened; running headless"
                : std::string("desktop: no X display; running headless"));
    }
    return std::make_shared<HeadlessDesktop>(steady_clock_ms(), log);
}

std::shared_ptr<Desktop> install_desktop(std::shared_ptr<Desktop> desktop) {
    Installed& record = installed();
    std::lock_guard lock(record.mutex);
    // Must come before the swap, after which the parameter holds the old desktop. Sharing the lock
    // keeps concurrent installs from leaving channel and record on different desktops.
    set_window_channel(desktop);
    std::swap(record.desktop, desktop);
    return desktop;
}

std::shared_ptr<Desktop> current_desktop() {
    Installed& record = installed();
    std::lock_guard lock(record.mutex);
    return record.desktop;
}

Rect Desktop::work_area() {
    const std::vector<Monitor> all = monitors();
    const auto primary = std::find_if(all.begin(), all.end(), [](const Monitor& m) { return m.primary; });
    if (primary != all.end()) return primary->work_area;
    // With monitors but none marked primary, the first one stands in.
    return all.empty() ? Rect{} : all.front().work_area;
}

NotificationState notification_state_of(const std::optional<WindowInfo>& active) {
    if (!active || !active->mapped || !active->full_screen) return NotificationState::accepts_notifications;
    return active->bypass_compositor ? NotificationState::running_d3d_full_screen : NotificationState::busy;
}

}  // namespace platform::desktop
