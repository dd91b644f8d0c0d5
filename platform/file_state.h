#pragma once
// What a path names, as far as a reading of it could turn out otherwise: a file written,
// replaced, cut or grown since shows another state, and so does one that appears or goes. For
// remembering that a file failed as it is, until it changes.

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>

namespace platform {

struct FileState {
    int error = 0;  // why nothing could be looked at there, 0 when something could
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    FileState() = default;
    // The state of what `path` names, a link followed.
    explicit FileState(const std::filesystem::path& path);

    bool operator==(const FileState& other) const;
};

// Why `path` cannot be written ("Permission denied", "Read-only file system"): no file can be
// made in it, for a folder; it cannot be changed, for a file (made read-only, another user's).
// Empty when it can, or when that cannot be told.
std::string unwritable(const std::filesystem::path& path);

}  // namespace platform
