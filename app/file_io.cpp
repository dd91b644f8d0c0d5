#include "app/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/diagnostic_log.h"
#include "platform/fd_io.h"
#include "platform/file_replace.h"
#include "platform/unique_fd.h"

namespace app {

namespace {

constexpr mode_t kOwnerOnly = 0600;

}  // namespace

bool write_file(const std::filesystem::path& path, const std::string& text) {
    platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly));
    if (!fd) return false;
    if (!platform::write_all(fd.get(), text)) return false;
    return ::close(fd.release()) == 0;
}

bool save_file(const std::filesystem::path& path, std::string_view text, std::string* failure,
               std::size_t max_size) {
    std::string why;
    if (text.size() > max_size)
        why = fmt::format("it would hold {} bytes, more than the {} it is read back with",
                          text.size(), max_size);
    else if (platform::save_file_atomically(path, text, &why))
        return true;
    diagnostic_log::log("cannot save {}: {}", path.string(), why);
    if (failure) *failure = std::move(why);
    return false;
}

}  // namespace app
