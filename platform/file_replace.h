#pragma once
// Saving a file whole, as every file the product rewrites is saved. The bytes go to a temporary
// file of this writer's own beside the target, "<name>.<pid>.<unique>.tmp", created exclusively
// and owner-only, which is flushed to disk and renamed over the target; then the folder is
// flushed. A reader sees the old or the new file, never a part, and two writers (threads of one
// process or several processes) never share a temporary file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// True once the new file is in place. On any failure the temporary file is removed and the
// target is left as it was: nothing is ever written over the target in place.
bool save_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates this process's temporary file for a new `target` ("<name>.<pid>.<unique>.tmp" beside
// it), exclusively and owner-only; `temporary` gets its path. Invalid when it cannot.
UniqueFd create_temporary_file(const std::filesystem::path& target, std::string& temporary);

// Removes the temporary files that writes of these targets left beside them when their writer
// ended midway: those named as above whose process no longer runs. Nothing else is touched:
// another name, a link, a folder, another user's file, or one whose writer still runs (this
// process included). The paths removed.
std::vector<std::filesystem::path> remove_abandoned_temporaries(const std::vector<std::filesystem::path>& targets);

}  // namespace platform
