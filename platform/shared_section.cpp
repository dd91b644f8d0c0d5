#include "platform/shared_section.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/runtime_dir.h"
#include "platform/unique_fd.h"

namespace platform {

std::unique_ptr<SharedSection> SharedSection::open(std::string_view name, std::size_t size, std::string& error) {
    try {
        const auto path = runtime_directory() / object_file_name(name);
        const auto fail = [&](const char* what) {
            error = std::string(what) + " " + path.string() + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
            return nullptr;
        };
        bool created = true;
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST) {
            created = false;
            fd.reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!fd) return fail("cannot open the shared section");
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return fail("cannot inspect the shared section");
        errno = 0;
        if (!S_ISREG(st.st_mode)) return fail("shared section is not a regular file:");
        if (st.st_uid != ::geteuid()) return fail("shared section belongs to another user:");
        if ((st.st_mode & 077) != 0) return fail("shared section is open to other users:");
        if (static_cast<std::size_t>(st.st_size) < size && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
            return fail("cannot size the shared section");
        void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (data == MAP_FAILED) return fail("cannot map the shared section");
        return std::make_unique<SharedSection>(data, size, created);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

SharedSection::~SharedSection() { ::munmap(data_, size_); }

}  // namespace platform
