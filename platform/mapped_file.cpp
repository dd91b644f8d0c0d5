#include "platform/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform/regular_file.h"

namespace platform {

std::optional<MappedFile> map_regular_file(const std::filesystem::path& path, std::size_t max_size) {
    const UniqueFd fd = open_regular_file(path);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0 || static_cast<std::uintmax_t>(st.st_size) > max_size)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    // The descriptor closes here: the mapping keeps the file on its own.
    if (view == MAP_FAILED) return std::nullopt;
    return MappedFile{std::shared_ptr<const char>(static_cast<const char*>(view),
                                                  [size](const char* bytes) {
                                                      ::munmap(const_cast<char*>(bytes), size);
                                                  }),
                      size};
}

void release_resident_pages(const char* data, std::size_t size) {
    // Nothing is ever written to a read-only private mapping, so nothing is lost.
    ::madvise(const_cast<char*>(data), size, MADV_DONTNEED);
}

}  // namespace platform
