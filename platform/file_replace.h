#pragma once
// Saving a file whole, as every file the product rewrites is saved. The bytes go to a temporary
// file of this writer's own beside the target, "<name>.<pid>.<unique>.tmp", created exclusively
// and owner-only, which is flushed to disk and renamed over the target; then the folder is
// flushed. A reader sees the old or the new file, never a part, and two writers (threads of one
// process or several processes) never share a temporary file.

#include <filesystem>
#include <string_view>

namespace platform {

// True once the new file is in place. On any failure the temporary file is removed and the
// target is left as it was: nothing is ever written over the target in place.
bool save_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
