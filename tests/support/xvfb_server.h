#pragma once
// A private X server for one test: Xvfb on a display number it picks itself (so parallel tests
// never race for one), without TCP, ended by its pid. Header-only, so that only the binaries that
// need X carry it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/test_support.h"

namespace testsupport {

class XvfbServer {
public:
    // An empty display() when Xvfb is missing or did not come up within 30 s.
    XvfbServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // Xvfb writes the display number it chose to descriptor 3, its copy of the pipe's write end.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        const char* const argv[] = {"Xvfb", "-displayfd", "3",  "-nolisten",  "tcp", "-noreset",
                                    "-screen", "0",   "1280x800x24", nullptr};
        // Started with no signal blocked and default handlers, as platform::spawn_process starts
        // programs: a test that blocks SIGTERM for itself must not leave Xvfb deaf to stop().
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int spawned =
            ::posix_spawnp(&pid, "Xvfb", &actions, &attributes, const_cast<char* const*>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            return;
        }
        pid_ = pid;
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[16];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            stop();
            return;
        }
        number.resize(number.find('\n'));
        // Made whole at once: GCC 12 takes ":" + number for an overlapping copy in an optimised build.
        display_ = std::string(1, ':') += number;
    }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

    // Ends the server as a crash of the X server would end the connections; one that has not
    // ended 30 s after SIGTERM is killed.
    void stop() {
        if (pid_ <= 0) return;
        stop_child(pid_, SIGTERM);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testsupport
