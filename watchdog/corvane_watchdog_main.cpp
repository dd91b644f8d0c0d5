// CorvaneWatchdog: keeps CorvaneServer running for the user session. No options, no output.
#include <exception>
#include <optional>

#include "platform/process.h"
#include "watchdog/watchdog.h"

int main() {
    // SIGTERM and SIGINT end the watchdog as a stop, through its own end, so that its lock goes
    // with it: the server sends SIGTERM when it stops for good, and so does the session as it ends.
    std::optional<platform::StopSignals> stop;
    try {
        stop.emplace();
    } catch (const std::exception&) {
        // Without the descriptor the signals keep their default action.
    }
    const int stop_descriptor = stop ? stop->descriptor() : -1;
    return watchdog::run({.folder = watchdog::module_directory(),
                          .clock = watchdog::system_clock(stop_descriptor),
                          .stop_descriptor = stop_descriptor});
}
