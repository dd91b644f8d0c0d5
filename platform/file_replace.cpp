#include "platform/file_replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/fd_io.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

void sync_folder(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

}  // namespace

bool save_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty() || !path.has_filename()) return false;
    // mkostemps fills the X's and creates the file with O_EXCL, mode 0600: never through a link,
    // never a file another writer has open.
    std::string temporary =
        path.string() + "." + std::to_string(current_process_id()) + ".XXXXXX" + std::string(kTemporarySuffix);
    UniqueFd fd(::mkostemps(temporary.data(), static_cast<int>(kTemporarySuffix.size()), O_CLOEXEC));
    if (!fd) return false;
    const bool written = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    sync_folder(path);
    return true;
}

}  // namespace platform
