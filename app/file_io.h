#pragma once
// The two ways of writing a settings file: a plain overwrite and the atomic save (temporary
// file, flush, rename) that other processes reading the file rely on. Files written here are
// created owner-only (0600): settings files hold credentials. They are read back with
// platform/regular_file.h.

#include <filesystem>
#include <string>

namespace app {

// Opens (creating 0600), truncates, writes and closes; true only when all of it succeeded.
bool write_file(const std::filesystem::path& path, const std::string& text);

// Writes "<path>.tmp", flushes it, renames it over the path and flushes the folder, so a reader
// sees the old or the new text, never a part. When the rename fails the text is written over
// the file in place, without truncating it first, and the temporary file is removed.
bool save_file_atomically(const std::filesystem::path& path, const std::string& text);

enum class FileReplace { replaced, not_written, not_moved };
// Writes the text to `temporary` (created owner-only, truncated, flushed to disk), then renames
// it over `path` and flushes the folder, so a reader sees the old or the new file. When the
// rename fails the temporary file is left where it is.
FileReplace replace_file_through(const std::filesystem::path& temporary, const std::filesystem::path& path,
                                 const std::string& text);

// Gives the owner write access again when the file is read-only for them (nothing else changes).
void clear_read_only(const std::filesystem::path& path);

}  // namespace app
