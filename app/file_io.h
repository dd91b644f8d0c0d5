#pragma once
// Whole-file reading and the two ways of writing a settings file: a plain overwrite and the
// atomic save (temporary file, flush, rename) that other processes reading the file rely on.
// Files written here are created owner-only (0600): settings files hold credentials.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Every byte of the file; empty when it cannot be opened or read.
std::string read_file_to_string(const std::filesystem::path& path);
// The same, telling an unreadable file (nullopt) from an empty one.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// A regular file of at most max_bytes, read into memory in one go: nullopt for anything else
// (missing, a folder, a FIFO or device, which are never waited on, or too large). A file cut
// short while it is read gives the bytes that were there.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::uintmax_t max_bytes);

// Opens (creating 0600), truncates, writes and closes; true only when all of it succeeded.
bool write_file(const std::filesystem::path& path, const std::string& text);

// Writes "<path>.tmp", flushes it, renames it over the path and flushes the folder, so a reader
// sees the old or the new text, never a part. When the rename fails the text is written over
// the file in place, without truncating it first, and the temporary file is removed.
bool save_file_atomically(const std::filesystem::path& path, const std::string& text);

// Gives the owner write access again when the file is read-only for them (nothing else changes).
void clear_read_only(const std::filesystem::path& path);
