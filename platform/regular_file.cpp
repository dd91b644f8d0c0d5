/*
 * Opens and reads files while checking the descriptor rather than the path: type and size come
 * from fstat on what was opened, so replacing the path afterwards cannot change what was checked.
 * The whole-file readers build on open_regular_file, while read_failure examines the path anew to
 * put a failure into words.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/fd_io.h"
#include "platform/link_chain.h"

namespace platform {

UniqueFd open_regular_file(const std::filesystem::path& path, bool follow_links) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; O_NOFOLLOW
    // makes it fail when the last component is a link.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return {};
    }
    // The non-blocking flag was needed for the open alone, so callers get a descriptor in ordinary
    // blocking mode.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return {};
    return fd;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_size,
                                           bool follow_links) {
    const UniqueFd fd = open_regular_file(path, follow_links);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || static_cast<std::uintmax_t>(st.st_size) > max_size)
        return std::nullopt;
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        // text never grows past max_size, so the subtraction below cannot wrap. With a cap of 5
        // and nothing read yet, a block of 6 bytes is refused.
        const std::optional<std::size_t> n = read_up_to(fd.get(), buffer, sizeof buffer);
        if (!n) return std::nullopt;
        // The size may grow while reading; the cap holds all the same.
        if (*n > max_size - text.size()) return std::nullopt;
        text.append(buffer, *n);
        // A block that is not full marks the end. A file of exactly 65536 bytes takes a second
        // round, which reads 0.
        if (*n < sizeof buffer) return text;
    }
}

std::string read_file_to_string(const std::filesystem::path& path) {
    return read_whole_file(path).value_or(std::string());
}

std::string read_failure(const std::filesystem::path& path, std::size_t max_size) {
    const LinkChain chain = follow_links(path);
    if (std::string why = link_chain_failure(chain); !why.empty()) return why;
    const std::string file = chain.links == 0 ? std::string("it") : chain.end.string();
    if (chain.kind == LinkChain::End::nothing) return file + " does not exist";
    const UniqueFd fd = open_regular_file(chain.end);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return "cannot read " + chain.end.string() + ": " + error_text(errno);
    if (static_cast<std::uintmax_t>(st.st_size) > max_size)
        return file + " is larger than " +
               (max_size % (1u << 20) == 0 ? std::to_string(max_size >> 20) + " MiB"
                                           : std::to_string(max_size) + " bytes");
    return {};
}

// Device and inode together identify a file, and the open descriptor keeps its inode from being
// reused by a new one.
bool path_names_open_file(int fd, const std::filesystem::path& path) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
           open_file.st_ino == named.st_ino;
}

}  // namespace platform
