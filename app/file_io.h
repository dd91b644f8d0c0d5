#pragma once
// Whole-file reading and the two ways of writing a settings file: a plain overwrite and the
// atomic save (temporary file, flush, rename) that other processes reading the file rely on.
// Files written here are created owner-only (0600): settings files hold credentials.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace app {

// Settings, catalogues and layouts are small; anything larger is not one of them.
inline constexpr std::size_t kMaxUserFileSize = std::size_t{16} << 20;

// Opens a regular file for reading without ever waiting: a FIFO or a device at the path is
// refused, not waited on or read. Invalid when it cannot be opened or is not a regular file;
// errno is then ENOENT only when nothing is there. Symbolic links are followed unless
// follow_links is false.
platform::UniqueFd open_regular_file(const std::filesystem::path& path, bool follow_links = true);

// Every byte of a regular file of at most max_size bytes; nullopt when it cannot be opened or
// read, is not a regular file, or is larger.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t max_size = kMaxUserFileSize);
// The same, with an empty text for every failure.
std::string read_file_to_string(const std::filesystem::path& path);

// Opens (creating 0600), truncates, writes and closes; true only when all of it succeeded.
bool write_file(const std::filesystem::path& path, const std::string& text);

// Writes "<path>.tmp", flushes it, renames it over the path and flushes the folder, so a reader
// sees the old or the new text, never a part. When the rename fails the text is written over
// the file in place, without truncating it first, and the temporary file is removed.
bool save_file_atomically(const std::filesystem::path& path, const std::string& text);

// Gives the owner write access again when the file is read-only for them (nothing else changes).
void clear_read_only(const std::filesystem::path& path);

}  // namespace app
