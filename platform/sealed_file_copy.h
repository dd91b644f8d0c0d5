#pragma once
// A regular file copied whole into memory of this process's own: an anonymous file sealed so
// that nothing, this process included, can change, cut or grow it. A data file mapped straight
// from the disk is only as steady as the file: a user who copies a new one over it in place
// truncates it first, and its mapping then reads other bytes, zeros or SIGBUS. A copy keeps
// what was read until its last owner lets go, and a new copy sees the new file.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

class SealedFileCopy {
public:
    // The file at `path` copied whole, read once; nullopt when it cannot be opened or read, is
    // not a regular file (a FIFO or a device is refused without waiting on it), is empty or
    // larger than max_size, when there is no memory for the copy, or when the file was cut
    // short, grew or was written while it was read. `error`, when given, then says which.
    // Symbolic links are followed.
    static std::optional<SealedFileCopy> make(const std::filesystem::path& path, std::size_t max_size,
                                              std::string* error = nullptr);
    // The same for the regular file already open on `fd` (named `path` in the error), copied
    // from its first byte whatever its offset: what was looked at through that descriptor is
    // what is copied, even when another file takes the name meanwhile.
    static std::optional<SealedFileCopy> make(int fd, const std::filesystem::path& path, std::size_t max_size,
                                              std::string* error = nullptr);

    // The first `size` bytes of the regular file open on `fd`, the size its status gave when it
    // was opened; fails as make does when the file ends before them or goes on past them.
    // `name` shows in the process's mappings.
    static std::optional<SealedFileCopy> copy_open_file(int fd, std::size_t size, const std::string& name,
                                                        std::string* error = nullptr);

    std::size_t size() const { return size_; }

    // The copy mapped read-only; empty when it cannot be mapped. The mapping keeps the copy on
    // its own and is unmapped with its last owner: the copy's memory goes back to the system
    // once that and this object are gone.
    std::shared_ptr<const char> map() const;

    // A file name under which this process opens the copy while this object lives, for a
    // library that loads only from a file name; nullopt when no such name can be opened (the
    // names live in /proc, which a chroot or a small container may lack).
    std::optional<std::filesystem::path> name_in_process() const;

private:
    SealedFileCopy(UniqueFd fd, std::size_t size) : fd_(std::move(fd)), size_(size) {}

    UniqueFd fd_;
    std::size_t size_ = 0;
};

}  // namespace platform
