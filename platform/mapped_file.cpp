#include "platform/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/regular_file.h"

namespace platform {

namespace {

// A file mapped here can be cut short under us: a user who copies a new file over it in place
// truncates it first, and reading a page past its new end raises SIGBUS. That must not end the
// server, so the pages of these mappings past the end read as zeros instead, and their readers
// check what they read. The table is read from the signal handler: atomics only, no locks.
struct GuardedRange {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};  // non-zero while the slot is taken
};
constexpr std::size_t kGuardedRanges = 64;  // beyond that, a mapping is made unguarded
std::array<GuardedRange, kGuardedRanges> guarded_ranges;
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

struct sigaction previous_bus_action {};
std::uintptr_t guarded_page_size = 4096;

bool is_guarded(std::uintptr_t address) {
    for (const GuardedRange& range : guarded_ranges) {
        const std::uintptr_t begin = range.begin.load();
        const std::uintptr_t end = range.end.load();
        if (begin != 0 && begin <= address && address < end && range.begin.load() == begin) return true;
    }
    return false;
}

// Async-signal-safe: atomics, mmap, sigaction and raise only.
void on_bus_error(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code > 0 && is_guarded(address)) {
        void* page = reinterpret_cast<void*>(address & ~(guarded_page_size - 1));
        if (::mmap(page, guarded_page_size, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED)
            return;  // the access is made again and reads zeros
    }
    const struct sigaction& previous = previous_bus_action;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
    } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
               previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigemptyset(&default_action.sa_mask);
        ::sigaction(signal, &default_action, nullptr);
        ::raise(signal);
    }
}

void install_bus_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        guarded_page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previous_bus_action);
    });
}

void guard(std::uintptr_t begin, std::size_t size) {
    for (GuardedRange& range : guarded_ranges) {
        std::uintptr_t free = 0;
        if (range.end.compare_exchange_strong(free, begin + size)) {
            range.begin.store(begin);
            return;
        }
    }
}

void unguard(std::uintptr_t begin) {
    for (GuardedRange& range : guarded_ranges) {
        if (range.begin.load() != begin) continue;
        range.begin.store(0);
        range.end.store(0);
        return;
    }
}

}  // namespace

std::optional<MappedFile> map_regular_file(const std::filesystem::path& path, std::size_t max_size) {
    const UniqueFd fd = open_regular_file(path);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0 || static_cast<std::uintmax_t>(st.st_size) > max_size)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(st.st_size);
    install_bus_error_handler();
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    // The descriptor closes here: the mapping keeps the file on its own.
    if (view == MAP_FAILED) return std::nullopt;
    guard(reinterpret_cast<std::uintptr_t>(view), size);
    return MappedFile{std::shared_ptr<const char>(static_cast<const char*>(view),
                                                  [size](const char* bytes) {
                                                      unguard(reinterpret_cast<std::uintptr_t>(bytes));
                                                      ::munmap(const_cast<char*>(bytes), size);
                                                  }),
                      size};
}

void release_resident_pages(const char* data, std::size_t size) {
    // Nothing is ever written to a read-only private mapping, so nothing is lost.
    ::madvise(const_cast<char*>(data), size, MADV_DONTNEED);
}

}  // namespace platform
