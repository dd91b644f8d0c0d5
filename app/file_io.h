#pragma once
// The plain overwrite of a file, for copies nobody reads while they are written. Files written
// here are created owner-only (0600): settings files hold credentials. Files that others read
// while they change are saved with platform/file_replace.h; both are read back with
// platform/regular_file.h.

#include <filesystem>
#include <string>

namespace app {

// Opens (creating 0600), truncates, writes and closes; true only when all of it succeeded.
bool write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace app
