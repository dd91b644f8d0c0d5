#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regular_file.h"

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_directory() {
    if (auto home = absolute_env("HOME")) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

// An XDG base folder the user set: absolute (a relative one is ignored, as the base-directory
// rules say), without an empty component, and below the root, so that a folder of ours inside it
// never lands at the top of the file system. A closing "/" is dropped: the folder is joined to
// ours as text, and "share/" would give a "//" that no later step accepts.
std::optional<std::filesystem::path> usable_base_env(const char* variable) {
    auto dir = absolute_env(variable);
    if (!dir) return std::nullopt;
    std::string text = dir->native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.find("//") != std::string::npos) return std::nullopt;
    std::filesystem::path folder(std::move(text));
    if (folder.lexically_normal() == folder.root_path()) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> base_directory(const char* variable, const char* fallback) {
    if (auto dir = usable_base_env(variable)) return dir;
    if (auto home = home_directory()) return *home / fallback;
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// One value of user-dirs.dirs: "$HOME/Desktop" or "/abs/path", shell-quoted.
std::optional<std::filesystem::path> user_dir_value(std::string_view raw) {
    raw = trim(raw);
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
    raw = raw.substr(1, raw.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
    }
    constexpr std::string_view kHome = "$HOME";
    if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
        auto home = home_directory();
        if (!home) return std::nullopt;
        const std::string rest = value.substr(kHome.size());
        return rest.size() <= 1 ? *home : *home / rest.substr(1);
    }
    if (value.empty() || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// XDG_DESKTOP_DIR as user-dirs.dirs gives it; nullopt when the file gives none that can be read.
std::optional<std::filesystem::path> user_dirs_desktop() {
    const auto config = base_directory("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    const std::optional<std::string> text = read_whole_file(*config / "user-dirs.dirs");
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
    std::optional<std::filesystem::path> found;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || trim(text.substr(0, equals)) != kKey) continue;
        found = user_dir_value(text.substr(equals + 1));  // the last assignment wins, as in a shell
    }
    return found;
}

// As xdg-user-dir and GLib take it: the folder user-dirs.dirs names, else $HOME/Desktop. Either
// counts only while it is a folder.
std::optional<std::filesystem::path> desktop_directory() {
    std::optional<std::filesystem::path> found = user_dirs_desktop();
    if (!found) {
        const auto home = home_directory();
        if (!home) return std::nullopt;
        found = *home / "Desktop";
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(*found, ec)) return std::nullopt;
    return found;
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::home:
            return home_directory();
        case KnownFolder::local_app_data:
            return base_directory("XDG_DATA_HOME", ".local/share");
        case KnownFolder::config_home:
            return base_directory("XDG_CONFIG_HOME", ".config");
        case KnownFolder::desktop:
            return desktop_directory();
    }
    return std::nullopt;
}

}  // namespace platform
