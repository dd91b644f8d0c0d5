#pragma once
// What the shell gives elsewhere, from the desktop portal over D-Bus: the file-open dialog, and
// the colour scheme (light or dark) the user chose for applications.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Asks the portal for one existing local file; blocks until the user answers or `wait` passes.
// Empty when no portal answered, the user cancelled or the choice is not a local file.
// Filters are (name, glob pattern).
std::filesystem::path choose_file(const std::string& title,
                                  const std::vector<std::pair<std::string, std::string>>& filters,
                                  std::chrono::seconds wait = std::chrono::minutes(10));

// The portal's org.freedesktop.appearance color-scheme, numbered as the portal numbers it.
enum class ColorScheme : std::uint32_t { no_preference = 0, prefer_dark = 1, prefer_light = 2 };

// Follows the portal's colour scheme on a thread of its own: reads it once, then takes the
// portal's SettingChanged signal. While a watcher lives, portal_color_scheme() gives its answer.
class ColorSchemeWatcher {
public:
    // Runs on the watcher's thread whenever the answer changed, the first one included (a desktop
    // without a portal never gives one). Throws std::system_error when the thread cannot start.
    explicit ColorSchemeWatcher(std::function<void()> on_change);
    // Stops listening and joins the thread; the answer is forgotten. Not from the watcher's thread.
    ~ColorSchemeWatcher();
    ColorSchemeWatcher(const ColorSchemeWatcher&) = delete;
    ColorSchemeWatcher& operator=(const ColorSchemeWatcher&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The colour scheme the living watcher last read; none without a watcher, before the portal
// answered, or when no portal answers. Callable from any thread.
std::optional<ColorScheme> portal_color_scheme();

}  // namespace platform
