/*
 * Wraps an owner living in the test's own process, and starts a separate GTK program that reports
 * readiness through a .ready file.
 */
#include "tests/support/xvfb_clipboard_owner.h"

#include <signal.h>

#include <stdexcept>

#include "platform/process.h"

namespace testsupport {

ClipboardOwner::ClipboardOwner() : owner_(platform::ClipboardOwner::open()) {
    if (!owner_) throw std::runtime_error("no display for the clipboard owner");
}

void ClipboardOwner::copy(std::vector<std::pair<std::string, std::string>> targets, Options options) {
    owner_->copy(std::move(targets), options);
}

GtkImageOwner::GtkImageOwner(const std::string& display) {
    const std::filesystem::path out = dir_.path() / "owner";
    // Display and paths travel as positional parameters, so the shell does not parse them as
    // script. The exec keeps the shell's pid, so pid_ is the program itself and SIGTERM reaches it
    // directly.
    const platform::SpawnResult spawned = platform::spawn_process(
        "/bin/sh", {"-c", "d=$1; shift; DISPLAY=$d exec \"$@\" >/dev/null 2>&1", "sh", display, "/usr/bin/python3",
                    (build_dir() / "tests" / "corvane-gtk-image-owner.py").string(), out.string()});
    if (!spawned.started) return;
    pid_ = spawned.pid;
    std::error_code error;
    ready_ = poll_until([&] { return std::filesystem::exists(out.string() + ".ready", error); });
}

GtkImageOwner::~GtkImageOwner() {
    if (pid_ > 0) stop_child(pid_, SIGTERM);
}

}  // namespace testsupport
