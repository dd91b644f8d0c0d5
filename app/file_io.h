#pragma once
// The plain overwrite of a file, for copies nobody reads while they are written. Files written
// here are created owner-only (0600): settings files hold credentials. Files that others read
// while they change are saved whole with save_file (platform/file_replace.h); both are read back
// with platform/regular_file.h.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/regular_file.h"

namespace app {

// Opens (creating 0600), truncates, writes and closes; true only when all of it succeeded.
bool write_file(const std::filesystem::path& path, const std::string& text);

// platform::save_file_atomically, which follows links to the file they name, with a failure
// said in one diagnostic log line ("cannot save <path>: <why>"). `failure`, when given, gets
// the why. A text longer than `max_size`, the cap its reader reads the file with, is refused and
// the file left as it was: a file its own reader refuses would lose everything in it.
bool save_file(const std::filesystem::path& path, std::string_view text,
               std::string* failure = nullptr, std::size_t max_size = platform::kMaxUserFileSize);

}  // namespace app
