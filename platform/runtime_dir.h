#pragma once
// The per-user folder that holds what Windows keeps in the session's object namespace:
// sockets, shared files and lock files.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// $XDG_RUNTIME_DIR/corvane-quennel, else /tmp/corvane-quennel-<uid>; created 0700 on first use.
// A variable naming a folder that does not exist (or is no directory) is passed over for the
// /tmp folder, with one line on stderr for each such folder.
// Throws std::runtime_error unless lstat shows a real directory owned by the user with no
// group/other bits.
std::filesystem::path runtime_directory();

// A folder directly inside the runtime folder, created and checked the same way.
std::filesystem::path runtime_subdirectory(std::string_view name);

// Strips a leading "Local\" or "Global\" from a Windows object name and refuses names that are
// not a single safe file name component (throws std::invalid_argument).
std::string object_file_name(std::string_view windows_name);

}  // namespace platform
