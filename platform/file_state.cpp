/*
 * Snapshots a path's stat result for later comparison, and separately asks the system whether a
 * path can be written.
 */
#include "platform/file_state.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

FileState::FileState(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // The other fields stay zero, so two failures with the same errno compare equal.
        error = errno;
        return;
    }
    device = st.st_dev;
    inode = st.st_ino;
    size = st.st_size;
    modified = st.st_mtim;
    changed = st.st_ctim;
}

bool FileState::operator==(const FileState& other) const {
    // Change time also exposes a same-size rewrite whose modification time was set back.
    return error == other.error && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::string unwritable(const std::filesystem::path& path) {
    if (::access(path.c_str(), W_OK) == 0) return {};
    const int error = errno;
    // ENOENT, for example, gives an empty string, just like a writable path.
    if (error != EACCES && error != EROFS && error != EPERM) return {};
    return std::generic_category().message(error);
}

}  // namespace platform
