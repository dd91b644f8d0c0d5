#include "app/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace app {

namespace {

constexpr mode_t kOwnerOnly = 0600;

void sync_folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

// Overwrites the file from its start and only then cuts it to the new length, so a crash in
// between leaves the old length rather than an empty file.
bool overwrite_in_place(const std::filesystem::path& path, const std::string& text) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kOwnerOnly));
    if (!fd) return false;
    if (!platform::write_all(fd.get(), text)) return false;
    if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0) return false;
    if (::fsync(fd.get()) != 0) return false;
    return ::close(fd.release()) == 0;
}

}  // namespace

bool write_file(const std::filesystem::path& path, const std::string& text) {
    platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly));
    if (!fd) return false;
    if (!platform::write_all(fd.get(), text)) return false;
    return ::close(fd.release()) == 0;
}

void clear_read_only(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & S_IWUSR) == 0) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

FileReplace replace_file_through(const std::filesystem::path& temporary, const std::filesystem::path& path,
                                 const std::string& text) {
    {
        platform::UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly));
        if (!fd) return FileReplace::not_written;
        // An older temporary file may have other bits; the new file must be owner-only.
        if (::fchmod(fd.get(), kOwnerOnly) != 0) return FileReplace::not_written;
        if (!platform::write_all(fd.get(), text) || ::fsync(fd.get()) != 0) return FileReplace::not_written;
        if (::close(fd.release()) != 0) return FileReplace::not_written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) return FileReplace::not_moved;
    sync_folder_of(path);
    return FileReplace::replaced;
}

bool save_file_atomically(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    clear_read_only(path);
    clear_read_only(tmp);
    switch (replace_file_through(tmp, path, text)) {
    case FileReplace::replaced: return true;
    case FileReplace::not_written: return false;
    case FileReplace::not_moved: break;
    }
    const bool written = overwrite_in_place(path, text);
    ::unlink(tmp.c_str());
    return written;
}

}  // namespace app
