#pragma once
// The product's companion programs beside the server: the settings program and the emoji,
// keyboard and handwriting panels. They are found by their main window's class, started from the
// folder they are installed in (the server's: ServerFolder) and run there, reaped when they end,
// and told a few things with parameterless messages. All on the UI thread; callers need not look
// at the results.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_channel.h"
#include "platform/window_messages.h"

namespace platform {
class ChildReaper;
}

namespace windows {

struct Companion {
    std::string_view window_class;
    std::string_view executable;
};
inline constexpr Companion kEmojiPanel{"orvelui.EmojiPanel", "TarnwickImeEmojiPanel"};
inline constexpr Companion kHandwritingPanel{"orvelui.HandwritingDemo", "TarnwickImeHandwritingPanel"};
inline constexpr Companion kKeyboardPanel{"orvelui.KeyboardDemo", "TarnwickImeKeyboardPanel"};
inline constexpr Companion kSettingsProgram{"CorvaneSettingsWindow", "CorvaneSettings"};

// The one argument the server ever passes, to the settings program.
inline constexpr std::string_view kAboutArgument = "--about";

// The folder of the server's executable, where the companions are installed; empty when unknown.
std::filesystem::path ServerFolder();

// Starts the companions from the folder they are installed in and reaps them when they end. Any
// thread.
class Companions {
public:
    // An empty folder: nothing starts.
    explicit Companions(std::filesystem::path folder);
    ~Companions();
    Companions(const Companions&) = delete;
    Companions& operator=(const Companions&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    // A running instance of the class (an empty class: none is looked for) is restored and brought
    // forward: whether it came forward. Else the executable starts from the folder: whether it
    // started.
    bool LaunchCompanion(std::string_view executable, std::string_view window_class);
    bool LaunchEmojiPanel();
    bool LaunchHandwritingPanel();
    bool LaunchKeyboardPanel();
    bool OpenSettings();
    bool OpenSettingsAbout();

private:
    bool Start(std::string_view executable, const std::vector<std::string>& args);

    const std::filesystem::path folder_;
    std::mutex mutex_;
    std::unique_ptr<platform::ChildReaper> reaper_;  // made at the first start
};

// The first window of the class gets a close request; true when there is none or it was posted.
bool CloseWindowByClass(std::string_view window_class);
bool CloseEmojiPanel();
bool CloseHandwritingPanel();
bool CloseKeyboardPanel();
// The settings window, when one runs, learns that the server ends for good.
bool NotifySettingsOfExit();
// Posts the message with no parameters and brings the window forward; true.
bool PostAndActivate(platform::WindowHandle window, std::uint32_t message);

}  // namespace windows
