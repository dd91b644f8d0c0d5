#include "platform/shared_section.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/regular_file.h"
#include "platform/runtime_dir.h"

namespace platform {
namespace {

// The last mapping's owner holds the file exclusively only to remove it.
constexpr std::chrono::seconds kRemovalWait{10};
// A file removed by its last mapping just before we held it is let go for the one at the path,
// this many times at most.
constexpr int kRemovedSectionAttempts = 64;

// A shared lock, waited for while the last mapping's owner removes the file.
bool lock_shared(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kRemovalWait;
    for (;;) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

std::unique_ptr<SharedSection> SharedSection::open(std::string_view name, std::size_t size, std::string& error) {
    try {
        const auto path = runtime_directory() / object_file_name(name);
        const auto fail = [&](const char* what) {
            error = std::string(what) + " " + path.string() + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
            return nullptr;
        };
        for (int attempt = 1;; ++attempt) {
            if (attempt > kRemovedSectionAttempts) {
                errno = 0;
                return fail("shared section keeps being removed:");
            }
            bool created = true;
            UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd && errno == EEXIST) {
                created = false;
                fd.reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
                if (!fd && errno == ENOENT) continue;  // its last mapping went meanwhile
            }
            if (!fd) return fail("cannot open the shared section");
            if (!lock_shared(fd.get())) return fail("cannot hold the shared section");
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) return fail("cannot inspect the shared section");
            // Removed by its last mapping before we held it: the section is the file there now.
            if (!path_names_open_file(fd.get(), path)) continue;
            errno = 0;
            if (!S_ISREG(st.st_mode)) return fail("shared section is not a regular file:");
            if (st.st_uid != ::geteuid()) return fail("shared section belongs to another user:");
            if ((st.st_mode & 077) != 0) return fail("shared section is open to other users:");
            if (static_cast<std::size_t>(st.st_size) < size && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
                return fail("cannot size the shared section");
            void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
            if (data == MAP_FAILED) return fail("cannot map the shared section");
            return std::make_unique<SharedSection>(path, std::move(fd), data, size, created);
        }
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

SharedSection::~SharedSection() {
    ::munmap(data_, size_);
    // Exclusive only when no other mapping holds it. Only such a holder removes the file, so the
    // one at the path is still ours unless something outside took it away.
    if (::flock(file_.get(), LOCK_EX | LOCK_NB) == 0 && path_names_open_file(file_.get(), path_))
        ::unlink(path_.c_str());
}

}  // namespace platform
