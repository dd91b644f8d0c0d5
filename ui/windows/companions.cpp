/*
 * Finds companion programs by window class on the current desktop and either talks to the running
 * one or starts its executable. Each request begins with a lookup; a found window is activated or
 * sent a message, and only a missing one leads to Start. Start spawns the program and hands its
 * process id to a reaper shared by all starts. Nothing is remembered about running programs, so
 * each call looks again.
 */
#include "ui/windows/companions.h"

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/diagnostic_log.h"
#include "platform/desktop/desktop.h"
#include "platform/process.h"
#include "platform/window_messages.h"

namespace windows {
namespace {

// The running instance's window and the desktop it is on; window 0 when none runs.
struct Found {
    // Held so that the follow-up call goes to the desktop that was searched. It may be null, but
    // only while `window` is 0, so callers test `window` before using it.
    std::shared_ptr<platform::desktop::Desktop> desktop;
    platform::WindowHandle window = 0;
};
Found find(std::string_view window_class) {
    Found found{platform::desktop::current_desktop(), 0};
    if (found.desktop) found.window = found.desktop->find_window(window_class);
    return found;
}

}  // namespace

std::filesystem::path ServerFolder() {
    const std::filesystem::path self = platform::current_executable_path();
    return self.empty() ? std::filesystem::path{} : self.parent_path();
}

Companions::Companions(std::filesystem::path folder) : folder_(std::move(folder)) {}
// Defined here because the header only forward-declares ChildReaper, and destroying the unique_ptr
// needs the complete type.
Companions::~Companions() = default;

bool Companions::Start(std::string_view executable, const std::vector<std::string>& args) {
    // With an empty folder the path would be just the executable's name, resolved against whatever
    // the working directory is.
    if (folder_.empty()) return false;
    const std::filesystem::path file = folder_ / executable;
    const platform::SpawnResult started =
        platform::spawn_process(file, args, {.working_folder = folder_, .new_session = true});
    if (!started.started) {
        diagnostic_log::log("companion {} not started: {}", file.string(), started.error);
        return false;
    }
    // It runs on its own; it is reaped whenever it ends.
    try {
        // Starts may come from several threads; the lock keeps them from making two reapers. A
        // failure in this block is only logged, since the program is already running and the start
        // still counts.
        const std::lock_guard lock(mutex_);
        if (!reaper_) reaper_ = std::make_unique<platform::ChildReaper>();
        reaper_->adopt(started.pid);
    } catch (const std::system_error& e) {
        diagnostic_log::log("companion {} not watched: {}", file.string(), e.what());
    }
    return true;
}

bool Companions::LaunchCompanion(std::string_view executable, std::string_view window_class) {
    if (!window_class.empty()) {
        // A found window settles the call: if it can't be brought forward the result is false, and
        // no second instance is started.
        if (const Found running = find(window_class); running.window != 0)
            return running.desktop->activate_window(running.window);
    }
    return Start(executable, {});
}

bool Companions::LaunchEmojiPanel() { return LaunchCompanion(kEmojiPanel.executable, kEmojiPanel.window_class); }
bool Companions::LaunchHandwritingPanel() {
    return LaunchCompanion(kHandwritingPanel.executable, kHandwritingPanel.window_class);
}
bool Companions::LaunchKeyboardPanel() {
    return LaunchCompanion(kKeyboardPanel.executable, kKeyboardPanel.window_class);
}

bool PostAndActivate(platform::WindowHandle window, std::uint32_t message) {
    if (const auto desktop = platform::desktop::current_desktop()) {
        // Posted before the activation. Neither result is looked at, so true does not tell whether
        // the message arrived.
        desktop->post_to_program(window, message, 0);
        desktop->activate_window(window);
    }
    return true;
}

bool Companions::OpenSettings() {
    if (const Found settings = find(kSettingsProgram.window_class); settings.window != 0)
        return PostAndActivate(settings.window, platform::kOpenSettingsMessage);
    // The empty class skips a second lookup, as the settings window was just found missing.
    return LaunchCompanion(kSettingsProgram.executable, {});
}

bool Companions::OpenSettingsAbout() {
    if (const Found settings = find(kSettingsProgram.window_class); settings.window != 0)
        return PostAndActivate(settings.window, platform::kOpenSettingsAboutMessage);
    // Goes to Start directly because LaunchCompanion passes no arguments.
    return Start(kSettingsProgram.executable, {std::string(kAboutArgument)});
}

bool CloseWindowByClass(std::string_view window_class) {
    const Found found = find(window_class);
    // No window counts as success, since the wanted state already holds.
    return found.window == 0 || found.desktop->post_to_program(found.window, platform::wm::close, 0);
}

bool CloseEmojiPanel() { return CloseWindowByClass(kEmojiPanel.window_class); }
bool CloseHandwritingPanel() { return CloseWindowByClass(kHandwritingPanel.window_class); }
bool CloseKeyboardPanel() { return CloseWindowByClass(kKeyboardPanel.window_class); }

bool NotifySettingsOfExit() {
    const Found found = find(kSettingsProgram.window_class);
    return found.window == 0 || found.desktop->post_to_program(found.window, platform::kServerExitingMessage, 0);
}

}  // namespace windows
