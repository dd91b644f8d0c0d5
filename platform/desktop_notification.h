#pragma once
// In place of a hidden window with a timer and a tray balloon: a thread of its own running a GLib
// main loop with a repeating timer, and freedesktop desktop notifications over D-Bus whose
// clicks come back on that thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class NotificationLoop {
public:
    // Runs `tick` on the loop's thread first `first` after the start, then `interval` after the
    // start of each run (at once after a run that took longer). Throws std::system_error when
    // the thread cannot start.
    NotificationLoop(std::chrono::milliseconds first, std::chrono::milliseconds interval,
                     std::function<void(NotificationLoop&)> tick);
    // Quits the loop (after a tick under way) and joins the thread. Not from the loop's thread.
    ~NotificationLoop();
    NotificationLoop(const NotificationLoop&) = delete;
    NotificationLoop& operator=(const NotificationLoop&) = delete;

    // On the loop's thread only. Shows a notification whose default action (a click on it) runs
    // `on_click` on this thread; false with the reason when there is no session bus or no
    // notification service answered.
    bool notify(const std::string& title, const std::string& body, std::function<void()> on_click,
                std::string& error);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Opens a link with the desktop's default handler; false when none took it.
bool open_uri(const std::string& uri);

}  // namespace platform
