#pragma once
// A compositing manager on a private X display for one test, as a desktop runs one: a program
// (picom, xcompmgr) started on the display and ended by its pid. Header-only, so that only the
// binaries that need X carry it.

#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/xcb_reply.h"
#include "tests/support/test_support.h"

namespace testsupport {

class CompositingManager {
public:
    // `argv` names the program and its arguments. Not running() when the program is missing or
    // has not taken the display's `selection` within 30 s: the compositing one, or "WM_S0" for a
    // window manager.
    CompositingManager(const std::string& display, const std::vector<std::string>& argv,
                       const char* selection_name = "_NET_WM_CM_S0") {
        // Through the shell for the search of PATH and the quiet; exec leaves the pid the program's.
        std::vector<std::string> args{"-c", "d=$1; shift; DISPLAY=$d exec \"$@\" >/dev/null 2>&1", "sh", display};
        args.insert(args.end(), argv.begin(), argv.end());
        const platform::SpawnResult spawned = platform::spawn_process("/bin/sh", args);
        if (!spawned.started) return;
        pid_ = spawned.pid;
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        const xcb_atom_t selection = platform::intern_atom(connection, selection_name);
        bool ended = false;
        running_ = poll_until([&] {
            ended = wait_for_child(pid_, std::chrono::milliseconds(0)).has_value();
            const platform::XcbReply<xcb_get_selection_owner_reply_t> owner(
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
            return ended || (owner && owner->owner != XCB_NONE);
        }) && !ended;
        xcb_disconnect(connection);
        if (ended) pid_ = -1;
        if (!running_) stop();
    }
    ~CompositingManager() { stop(); }
    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

    bool running() const { return running_; }

    void stop() {
        if (pid_ <= 0) return;
        stop_child(pid_, SIGTERM);
        pid_ = -1;
        running_ = false;
    }

private:
    int pid_ = -1;
    bool running_ = false;
};

}  // namespace testsupport
