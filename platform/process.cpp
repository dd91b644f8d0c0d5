/*
 * Starts programs through posix_spawn, follows them through pidfds, and reads facts about
 * processes from /proc and system calls. A start builds its attributes and file actions in one
 * short-lived object, which the detail function hands to posix_spawn together with an argv that
 * borrows the caller's strings. The reaper shares a list, a count and a stop flag with its thread
 * under one mutex, and wakes that thread through an eventfd. Functions that take a pid mostly
 * refuse zero and negative values first, since to the system calls those mean groups or any
 * process.
 */
#include "platform/process.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <signal.h>
#include <time.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/spawn_detail.h"

extern char** environ;

namespace platform {
namespace {

// Owns the posix_spawn attribute and file-action objects.
class SpawnSetup {
public:
    SpawnSetup() {
        // Each init result is kept, because the destructor may destroy only the objects that were
        // really initialised.
        attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
        actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSetup() {
        if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
        if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child starts clean: no inherited descriptors past stderr (like a process started
    // without inherited handles) except the channel, no blocked signals, no ignored ones.
    int prepare(int channel_fd, const SpawnOptions& options) {
        if (!attr_ok_ || !actions_ok_) return ENOMEM;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (int err = ::posix_spawnattr_setsigmask(&attr_, &none)) return err;
        if (int err = ::posix_spawnattr_setsigdefault(&attr_, &all)) return err;
        // The mask and the default handlers set above take effect only when their flags are set
        // too.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (options.new_session) flags |= POSIX_SPAWN_SETSID;
        if (int err = ::posix_spawnattr_setflags(&attr_, flags)) return err;
        // The file actions run in the child, in the order added and before the program is
        // executed, so a relative program path is looked up from this folder.
        if (!options.working_folder.empty()) {
            if (int err = ::posix_spawn_file_actions_addchdir_np(&actions_, options.working_folder.c_str())) return err;
        }
        // Closing starts at 3, just past stderr. With a channel it starts one past the channel's
        // number, and the dup2 has to be added first, or its source would already be closed.
        int first_closed = 3;
        if (channel_fd >= 0) {
            if (int err = ::posix_spawn_file_actions_adddup2(&actions_, channel_fd, kSpawnChannelFd)) return err;
            first_closed = kSpawnChannelFd + 1;
        }
        return ::posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed);
    }
    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool attr_ok_ = false;
    bool actions_ok_ = false;
};

SpawnResult failure(const std::filesystem::path& program, int err) {
    return SpawnResult{false, -1, "cannot start " + program.string() + ": " + std::strerror(err)};
}

}  // namespace

namespace detail {

SpawnResult spawn_with_descriptor(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  int channel_fd, const SpawnOptions& options) {
    if (program.empty()) return failure(program, ENOENT);
    const std::string path = program.string();
    std::vector<char*> argv;
    // Two more than the arguments: the program's path in front and the null pointer that ends
    // argv. The entries point into `path` and `args`, which both outlive the posix_spawn call.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (int err = setup.prepare(channel_fd, options)) return failure(program, err);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so that number goes into the
    // message.
    if (int err = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ))
        return failure(program, err);
    return SpawnResult{true, static_cast<int>(pid), {}};
}

}  // namespace detail

SpawnResult spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const SpawnOptions& options) {
    return detail::spawn_with_descriptor(program, args, -1, options);
}

std::optional<int> wait_process(int pid) {
    if (pid <= 0) return std::nullopt;  // waitpid would reap any child
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) break;
        // A signal handler that interrupts the wait is no reason to give up. Any other error, such
        // as ECHILD for a process that is not our child, ends it without a status.
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by SIGKILL (9) gives 137, as a shell would report it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

std::optional<ProcessHandle> ProcessHandle::open(int pid) {
    if (pid <= 0) return std::nullopt;
    // Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage, so C++ cannot link it.
    UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd) return std::nullopt;
    return ProcessHandle(pid, std::move(fd));
}

bool ProcessHandle::running() const {
    // A zero timeout makes this a mere look: poll returns 0 while the pidfd is not readable, which
    // is as long as the process runs. An ended process that is not yet reaped already counts as
    // not running.
    pollfd ended{fd_.get(), POLLIN, 0};
    return ::poll(&ended, 1, 0) == 0;
}

bool ProcessHandle::request_stop() const {
    return ::syscall(SYS_pidfd_send_signal, fd_.get(), SIGTERM, nullptr, 0) == 0;
}

bool ProcessHandle::wait_for_end(int or_until) const {
    pollfd waits[2] = {{fd_.get(), POLLIN, 0}, {or_until, POLLIN, 0}};
    while (::poll(waits, or_until >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
    }
    // The end of the process wins when both descriptors are ready. Without `or_until` only the
    // first entry is polled, so the second keeps its zero revents.
    return waits[0].revents != 0 || waits[1].revents == 0;
}

StopSignals::StopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Never read: a signal that came stays pending, so the descriptor stays readable.
    fd_ = UniqueFd(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    // Checked before the signals are blocked, so a throw leaves the thread's mask as it was.
    if (!fd_) throw std::system_error(errno, std::generic_category(), "signalfd");
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

ThreadProcessorTime ThreadProcessorTime::of_calling_thread() {
    clockid_t clock{};
    // The clock id is stored as an int and cast back in used(), which needs both types to have the
    // same size.
    static_assert(sizeof(clockid_t) == sizeof(int));
    const bool known = ::pthread_getcpuclockid(::pthread_self(), &clock) == 0;
    return ThreadProcessorTime(static_cast<int>(clock), known);
}

std::chrono::nanoseconds ThreadProcessorTime::used() const {
    timespec used{};
    if (!known_ || ::clock_gettime(static_cast<clockid_t>(clock_), &used) != 0) return {};
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

ChildReaper::ChildReaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Thrown before the thread exists, so there is nothing to join. The thread is started last,
    // when the members it uses are ready.
    if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { run(); });
}

ChildReaper::~ChildReaper() {
    {
        // The flag is set before the eventfd is written: the thread, once woken, takes the lock
        // and must find it set, or it would poll again and the join would hang.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

void ChildReaper::adopt(int pid) {
    if (pid <= 0) return;
    {
        // The list and the count change under one lock, so waiting() includes a child before the
        // thread has seen it. The write comes afterwards, so the woken thread finds the pid in the
        // list.
        std::lock_guard lock(mutex_);
        adopted_.push_back(pid);
        ++waiting_;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
}

std::size_t ChildReaper::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

// Each round takes the newly adopted pids, sleeps until a child ends or the eventfd is written,
// and reaps what has ended. `children` belongs to this thread alone and needs no lock.
void ChildReaper::run() {
    // Each child is watched through its handle's descriptor, readable once it has ended.
    std::vector<ProcessHandle> children;
    const auto reaped = [this] {
        std::lock_guard lock(mutex_);
        --waiting_;
    };
    for (;;) {
        std::vector<int> taken;
        {
            std::lock_guard lock(mutex_);
            // Returning only closes the handles; the children themselves are neither signalled nor
            // waited for.
            if (stopping_) return;
            // Swapped out so that the handles are opened without holding the lock.
            taken.swap(adopted_);
        }
        for (const int pid : taken) {
            if (std::optional<ProcessHandle> child = ProcessHandle::open(pid)) {
                children.push_back(std::move(*child));
            } else {
                (void)::waitpid(pid, nullptr, WNOHANG);  // already gone, or not ours
                reaped();
            }
        }
        // The eventfd takes index 0, so children[i - 1] belongs to watched[i].
        std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
        for (const ProcessHandle& child : children) watched.push_back({child.descriptor(), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
        // One read sets the counter back to zero however many writes it sums up; left unread, it
        // would make every later poll return at once. The list is looked at only after this, so a
        // pid adopted in between is either found there or wakes the next poll. The descriptor does
        // not block, so reading it when only a child ended does no harm.
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
        // Goes from the back because erasing shifts the later children. With three children of
        // which the first and third ended, i = 3 erases index 2 and i = 1 then still finds index
        // 0.
        for (std::size_t i = watched.size() - 1; i >= 1; --i) {
            if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            (void)wait_process(children[i - 1].pid());
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i - 1));
            reaped();
        }
    }
}

std::vector<int> running_process_ids() {
    std::vector<int> pids;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        int pid = 0;
        // The whole name has to be a number: "123" is taken, while "self" does not parse and "12a"
        // leaves a rest.
        const auto [last, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parsed == std::errc() && last == name.data() + name.size() && pid > 0) pids.push_back(pid);
    }
    return pids;
}

std::filesystem::path process_executable(int pid) {
    if (pid <= 0) return {};
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::filesystem::path() : path;
}

std::optional<std::uint64_t> process_start_time(int pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return std::nullopt;
    // The program name (field 2) is in parentheses and may hold spaces and parentheses itself:
    // the fields after it are counted from its last ')'.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // Skips the 19 fields from 3 to 21, so the next one read is field 22.
    for (int number = 3; number < 22; ++number)
        if (!(fields >> field)) return std::nullopt;
    std::uint64_t start = 0;
    if (!(fields >> field)) return std::nullopt;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return start;
}

// Signal 0 is not delivered, only checked. EPERM means the process is there but may not be
// signalled by this user.
bool process_exists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool request_process_stop(int pid) {
    // kill with 0 would reach the caller's whole process group and with -1 every process it may
    // signal, hence the test first.
    return pid > 0 && ::kill(pid, SIGTERM) == 0;
}

bool pin_to_processors(const std::vector<int>& processors) {
    if (processors.empty()) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : processors) {
        // CPU_SET must stay within the fixed size of the set. One bad number refuses the whole
        // list, before any affinity has changed.
        if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
        CPU_SET(cpu, &set);
    }
    // Pid 0 means the calling thread; threads and children it starts later inherit the set.
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

std::optional<std::uint64_t> resident_memory_bytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        // Skips the six characters of "VmRSS:". The value is in KiB, so "VmRSS: 1234 kB" gives
        // 1234 * 1024 = 1263616 bytes.
        std::istringstream fields(line.substr(6));
        std::uint64_t kib = 0;
        if (fields >> kib) return kib * 1024;
    }
    return std::nullopt;
}

std::filesystem::path current_executable_path() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

int current_process_id() {
    return static_cast<int>(::getpid());
}

std::uint64_t current_thread_id() {
    return static_cast<std::uint64_t>(::gettid());
}

}  // namespace platform
