/*
 * Makes a sealed in-memory copy of a file, which can then be mapped or opened by name. The path
 * form of make opens the file and hands its descriptor to the other form. That one checks the size
 * against the cap, has copy_open_file fill and seal a memory file, then compares the file's status
 * with the one taken before the copy. An object exists only once its copy is complete and sealed,
 * so map and name_in_process never meet a half-filled one.
 */
#include "platform/sealed_file_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/regular_file.h"

namespace platform {

namespace {

constexpr std::size_t kMaxShownNameBytes = 249;  // memfd_create's own limit

// Returns false so that a bool function can fail in one statement; those returning an optional use
// it for the text alone.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

std::string system_text(int code) {
    return std::generic_category().message(code);
}

// Whether the file still is what it was when opened: a write, a truncation or a change of size
// since moves its times or its size.
bool unchanged_since(const struct stat& opened, const struct stat& now) {
    // The change time is compared as well because a program can set the modification time back,
    // but doing so moves the change time.
    return opened.st_dev == now.st_dev && opened.st_ino == now.st_ino && opened.st_size == now.st_size &&
           opened.st_mtim.tv_sec == now.st_mtim.tv_sec && opened.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
           opened.st_ctim.tv_sec == now.st_ctim.tv_sec && opened.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

// Copies exactly `size` bytes from `from` into `to`, in the kernel: no buffer of ours, and a
// copy that finds no memory fails with an error instead of a fault.
bool copy_bytes(int from, int to, std::size_t size, const std::string& name, std::string* error) {
    // sendfile reads at this offset and advances it, leaving the descriptor's own position alone,
    // so the copy starts at byte 0 even if the caller has already read from it.
    off_t offset = 0;
    // One call may copy less than asked: of 10000 bytes with 4096 copied, the next call asks for
    // 5904 from offset 4096.
    while (static_cast<std::size_t>(offset) < size) {
        const ssize_t copied = ::sendfile(to, from, &offset, size - static_cast<std::size_t>(offset));
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0) return fail(error, "cannot copy " + name + ": " + system_text(errno));
        if (copied == 0) return fail(error, name + " was cut short while it was read");
    }
    // The offset now equals size, so a byte found there means the file goes on: with a size of
    // 9999 given for a 10000-byte file, this pread returns 1.
    char past_the_end = 0;
    ssize_t more = 0;
    do {
        more = ::pread(from, &past_the_end, 1, offset);
    } while (more < 0 && errno == EINTR);
    if (more < 0) return fail(error, "cannot read " + name + ": " + system_text(errno));
    if (more > 0) return fail(error, name + " grew while it was read");
    return true;
}

}  // namespace

std::optional<SealedFileCopy> SealedFileCopy::make(const std::filesystem::path& path, std::size_t max_size,
                                                   std::string* error) {
    const UniqueFd file = open_regular_file(path);
    if (!file) {
        fail(error, path.string() + ": " + (errno == EINVAL ? std::string("not a regular file") : system_text(errno)));
        return std::nullopt;
    }
    return make(file.get(), path, max_size, error);
}

std::optional<SealedFileCopy> SealedFileCopy::make(int fd, const std::filesystem::path& path, std::size_t max_size,
                                                   std::string* error) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        fail(error, path.string() + ": " + system_text(errno));
        return std::nullopt;
    }
    // A file of exactly max_size passes: 5 bytes are accepted under a cap of 5 and refused under
    // 4.
    if (static_cast<std::uintmax_t>(opened.st_size) > max_size) {
        fail(error, path.string() + " is larger than " + std::to_string(max_size) + " bytes");
        return std::nullopt;
    }
    std::error_code ignored;
    // Serves only as the memory file's label and in messages, so failing to make it absolute does
    // not stop the copy.
    const std::filesystem::path shown = std::filesystem::absolute(path, ignored);
    std::optional<SealedFileCopy> copy =
        copy_open_file(fd, static_cast<std::size_t>(opened.st_size), shown.string(), error);
    if (!copy) return std::nullopt;
    // Catches a write in place that kept the size, which copy_bytes cannot notice. The finished
    // copy is then dropped.
    struct stat read {};
    if (::fstat(fd, &read) != 0 || !unchanged_since(opened, read)) {
        fail(error, path.string() + " was written while it was read");
        return std::nullopt;
    }
    return copy;
}

std::optional<SealedFileCopy> SealedFileCopy::copy_open_file(int fd, std::size_t size, const std::string& name,
                                                             std::string* error) {
    // mmap refuses a length of zero, so a copy of an empty file could never be mapped.
    if (size == 0) {
        fail(error, name + " is empty");
        return std::nullopt;
    }
    // Without MFD_ALLOW_SEALING the memory file would refuse the seals added below.
    UniqueFd memory(::memfd_create(name.substr(0, kMaxShownNameBytes).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!memory) {
        fail(error, "no memory for a copy of " + name + ": " + system_text(errno));
        return std::nullopt;
    }
    if (!copy_bytes(fd, memory.get(), size, name, error)) return std::nullopt;
    // The seals come last because they would also stop our own copying: the memory file starts
    // empty and has to grow and be written. F_SEAL_SEAL then fixes the set of seals itself.
    if (::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        fail(error, "cannot seal the copy of " + name + ": " + system_text(errno));
        return std::nullopt;
    }
    return SealedFileCopy(std::move(memory), size);
}

std::shared_ptr<const char> SealedFileCopy::map() const {
    void* view = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (view == MAP_FAILED) return {};
    // The deleter holds the size by value because the view may outlive this object.
    const std::size_t size = size_;
    return std::shared_ptr<const char>(static_cast<const char*>(view), [size](const char* bytes) {
        ::munmap(const_cast<char*>(bytes), size);
    });
}

std::optional<std::filesystem::path> SealedFileCopy::name_in_process() const {
    // The name stands for a descriptor number, which may belong to another file once this object
    // is gone.
    std::filesystem::path name = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::access(name.c_str(), R_OK) != 0) return std::nullopt;
    return name;
}

}  // namespace platform
