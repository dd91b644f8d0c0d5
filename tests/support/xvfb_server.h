#pragma once
// A private X server for one test: Xvfb on a display number nobody uses, without TCP, ended by
// its pid. Header-only, so that only the binaries that need X link the process helpers.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.h"

namespace testsupport {

class XvfbServer {
public:
    // An empty display() when Xvfb is missing or did not come up.
    XvfbServer() {
        const std::filesystem::path program = "/usr/bin/Xvfb";
        if (!std::filesystem::exists(program)) return;
        // Numbers well away from the usual ones, spread by pid so that parallel tests differ.
        const int first = 200 + platform::current_process_id() % 500;
        for (int n = first; n < first + 40; ++n) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
            const std::string display = ":" + std::to_string(n);
            const platform::SpawnResult started = platform::spawn_process(
                program, {display, "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
            if (!started.started) return;
            pid_ = started.pid;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline) {
                if (std::filesystem::exists(socket)) {
                    display_ = display;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            stop();
            return;
        }
    }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

    // Ends the server as a crash of the X server would end the connections.
    void stop() {
        if (pid_ <= 0) return;
        platform::request_process_stop(pid_);
        platform::wait_process(pid_);
        pid_ = -1;
    }

private:
    int pid_ = -1;
    std::string display_;
};

}  // namespace testsupport
