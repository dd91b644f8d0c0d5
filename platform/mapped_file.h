#pragma once
// A regular file mapped whole, read-only and private, as Windows maps a view of a file: its
// pages come from the page cache and go back to the system when the last owner lets go, so a
// large file that comes and goes never fragments the heap.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

namespace platform {

struct MappedFile {
    std::shared_ptr<const char> data;  // unmapped with its last owner
    std::size_t size = 0;
};

// The file at `path` mapped whole; nullopt when it cannot be opened or mapped, is not a regular
// file (a FIFO or a device is refused without waiting on it), is empty, or is larger than
// max_size. Symbolic links are followed. Should the file be cut short while mapped, its pages
// past the new end read as zeros instead of raising SIGBUS: what reads a mapping checks what it
// reads.
std::optional<MappedFile> map_regular_file(const std::filesystem::path& path, std::size_t max_size);

// Takes the pages of a mapping made by map_regular_file out of this process's resident memory:
// they stay in the page cache and are read in again where they are used. For a file read
// through once at load and then only here and there.
void release_resident_pages(const char* data, std::size_t size);

}  // namespace platform
