#pragma once
// Reading files a user can put anything at: only regular files are taken, a FIFO or a device
// is refused without waiting on it, and nothing larger than a cap is read.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// Settings, catalogues and layouts are small; anything larger is not one of them.
inline constexpr std::size_t kMaxUserFileSize = std::size_t{16} << 20;

// Opens a regular file for reading without ever waiting: a FIFO or a device at the path is
// refused, not waited on or read. Invalid when it cannot be opened or is not a regular file;
// errno is then ENOENT only when nothing is there. Symbolic links are followed unless
// follow_links is false.
UniqueFd open_regular_file(const std::filesystem::path& path, bool follow_links = true);

// Every byte of a regular file of at most max_size bytes; nullopt when it cannot be opened or
// read, is not a regular file, or is larger. Symbolic links are followed unless follow_links
// is false.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t max_size = kMaxUserFileSize, bool follow_links = true);
// The same, with an empty text for every failure.
std::string read_file_to_string(const std::filesystem::path& path);
// Why read_whole_file(path, max_size) gives nothing, in words that name the files involved ("it
// does not exist", "it links to <file>, which does not exist", "cannot read <file>: Permission
// denied", "it is larger than 16 MiB"...); empty when nothing stands in its way.
std::string read_failure(const std::filesystem::path& path, std::size_t max_size = kMaxUserFileSize);

// Whether `path` (a link not followed) still names the file open on `fd`: nothing removed or
// replaced it since it was opened.
bool path_names_open_file(int fd, const std::filesystem::path& path);

}  // namespace platform
