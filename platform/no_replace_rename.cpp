/*
 * Tries the atomic rename first and falls back to lstat and rename(2) only on EINVAL or ENOSYS;
 * other errors go straight to the caller.
 */
#include "platform/no_replace_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return std::error_code(error, std::generic_category());
    struct stat target {};
    // lstat does not follow links, so even a dangling link counts as a target.
    if (::lstat(to.c_str(), &target) == 0) return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT) return std::error_code(errno, std::generic_category());
    if (::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

}  // namespace platform
