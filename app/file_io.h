#pragma once
// The plain overwrite of a file, for copies nobody reads while they are written. Files written
// here are created owner-only (0600): settings files hold credentials. Files that others read
// while they change are saved whole with save_file (platform/file_replace.h); both are read back
// with platform/regular_file.h.

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// Opens (creating 0600), truncates, writes and closes; true only when all of it succeeded.
bool write_file(const std::filesystem::path& path, const std::string& text);

// platform::save_file_atomically, which follows links to the file they name, with a failure
// said in one diagnostic log line ("cannot save <path>: <why>"). `failure`, when given, gets
// the why.
bool save_file(const std::filesystem::path& path, std::string_view text,
               std::string* failure = nullptr);

}  // namespace app
