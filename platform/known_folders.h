#pragma once
// The user's standard folders, after the XDG base-directory and user-dirs conventions.

#include <filesystem>
#include <optional>

namespace platform {

enum class KnownFolder {
    home,            // $HOME if absolute, else the home folder of the password database
    local_app_data,  // $XDG_DATA_HOME if usable, else $HOME/.local/share
    desktop,         // XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop, only when
                     // that folder exists
    config_home      // $XDG_CONFIG_HOME if usable, else $HOME/.config
};
// A usable XDG folder is absolute, holds no empty component ("//") and is not the root itself
// ("/", "/.."); any other value is ignored, as an unset one is.

// nullopt when the folder cannot be worked out (no home folder, no desktop folder).
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

}  // namespace platform
