/*
 * Gives tests temporary folders, environment values that are put back, whole-file reads and
 * writes, child processes with time limits, and a look through /proc at what the process itself
 * has open or mapped. Waiting for children rests on poll_until: wait_for_child polls through it,
 * and stop_child and run_program build on that. A child is reaped by the wait that reports its
 * status, so its pid must not be used afterwards. A time limit that runs out shows in the return
 * value, not as an exception.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "tests/support/dictionary_fixture.h"

namespace testsupport {

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so the string has to be writable and holds the real
    // path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all does not throw for a file it cannot delete, which a destructor
    // could not pass on.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // Copied, because the setenv below may invalidate the text getenv points to. Two objects for
    // one name must go in the reverse order of their making, or the wrong value is put back.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing file reads as empty, but one that exists and cannot be opened still throws.
std::string read_if_there(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? read_file(path) : std::string();
}

// Descriptors whose link cannot be read are left out. Pipes and sockets appear under kernel names
// such as "pipe:[123]", and the descriptor this walk holds on the folder is in the list too.
std::vector<std::filesystem::path> open_descriptor_targets() {
    std::vector<std::filesystem::path> targets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error) targets.push_back(std::move(target));
    }
    return targets;
}

std::size_t mappings_of(const std::filesystem::path& file) {
    // The kernel lists paths with symbolic links resolved, hence canonical, which throws when the
    // file does not exist.
    const std::string name = std::filesystem::canonical(file).string();
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    // A line ends with the source path, after the address range, the rights and the inode.
    for (std::string line; std::getline(maps, line);)
        if (line.size() > name.size() && line.ends_with(" " + name)) ++count;
    return count;
}

std::size_t copies_mapped_of(const std::filesystem::path& file) {
    // The kernel shows a memfd as "/memfd:", its name and " (deleted)". Only copies whose memfd
    // was named after the absolute path are counted, and links in that path are not resolved.
    const std::string source = " /memfd:" + std::filesystem::absolute(file).string() + " (deleted)";
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.ends_with(source)) ++count;
    return count;
}

namespace {

// Lives in run_with_stack's frame; the join there keeps it valid for as long as the thread uses
// it.
struct StackRun {
    const std::function<void()>* body;
    std::exception_ptr error;
};

void* run_stack_body(void* arg) {
    auto* run = static_cast<StackRun*>(arg);
    try {
        (*run->body)();
    } catch (...) {
        // An exception leaving a thread's start function would end the process, so it is carried
        // to the joining thread and rethrown there.
        run->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::runtime_error("pthread_attr_init failed");
    StackRun run{&body, nullptr};
    pthread_t thread;
    // A size below the system's minimum is refused here, and then no thread is started.
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    if (err == 0) err = pthread_create(&thread, &attr, run_stack_body, &run);
    pthread_attr_destroy(&attr);
    if (err != 0) throw std::system_error(err, std::generic_category(), "cannot start a thread");
    pthread_join(thread, nullptr);
    if (run.error) std::rethrow_exception(run.error);
}

namespace {
const std::filesystem::path kCharisFont = "/usr/share/fonts/truetype/charis/CharisSIL-Regular.ttf";
}  // namespace

// A function-local value, so that other files' globals may refer to it.
const std::filesystem::path& doulos_font_file() {
    static const std::filesystem::path path = "/usr/share/fonts/truetype/doulos/DoulosSIL-Regular.ttf";
    return path;
}

bool ipa_fonts_installed() {
    return std::filesystem::exists(doulos_font_file()) && std::filesystem::exists(kCharisFont);
}

// The folder must exist and hold neither file yet, since copy_file throws otherwise. The Charis
// font goes in under a different file name.
bool copy_ipa_fonts(const std::filesystem::path& ipa_folder) {
    if (!ipa_fonts_installed()) return false;
    std::filesystem::copy_file(doulos_font_file(), ipa_folder / "DoulosSIL-Regular.ttf");
    std::filesystem::copy_file(kCharisFont, ipa_folder / "ZovikIPAPlus-Regular.ttf");
    return true;
}

bool poll_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, so a condition that came true during the final sleep still counts, and a
    // limit of zero checks once.
    return ready();
}

// waitpid gives 0 while the child runs, its pid once it is reaped and -1 on an error; the last two
// both end the polling. An error and a time-out both come back as nullopt. Death by a signal is
// reported as a shell does: SIGKILL gives 128 + 9 = 137.
std::optional<int> wait_for_child(int pid, std::chrono::milliseconds limit) {
    int status = 0;
    pid_t ended = 0;
    if (!poll_until([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; }, limit) || ended < 0)
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Forks a child that binds the folder over itself read-only in a mount namespace of its own, so
// the caller's view of the folder stays writable. Gives nullopt when the namespace or the mounts
// are refused, and -1 when the fork fails or a signal ends the child. Only the low eight bits of
// body's result arrive, and 77 is taken.
std::optional<int> run_with_read_only_folder(const std::filesystem::path& folder, const std::function<int()>& body) {
    constexpr int kNoNamespace = 77;
    // Inside id, outside id, count: "1000 1000 1" maps user 1000 to itself. Read before the fork,
    // because in a new user namespace getuid gives a placeholder id until the map is written.
    const std::string uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
    const std::string gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";
    const pid_t child = ::fork();
    if (child == 0) {
        // Each map must arrive in a single write. An unprivileged process may write gid_map only
        // after setgroups has been set to "deny", hence the order below.
        const auto put = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool put = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) ::close(fd);
            return put;
        };
        // Root makes a mount namespace alone; anyone else in a user namespace, keeping its ids.
        const bool separate = ::unshare(CLONE_NEWNS) == 0 ||
                              (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && put("/proc/self/setgroups", "deny") &&
                               put("/proc/self/uid_map", uid_map) && put("/proc/self/gid_map", gid_map));
        // Mounts are made private first, or the bind could spread to the parent's namespace. The
        // read-only flag needs the second, remounting call, because a plain bind ignores it.
        if (!separate || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            std::_Exit(kNoNamespace);
        // Leaves without running destructors, exit handlers or stream flushes, which belong to the
        // parent's copy of the process.
        std::_Exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
    return WEXITSTATUS(status);
}

// Children inherit the limit. An unprivileged process cannot raise it again, because the hard
// limit is 0 as well.
void no_core_dumps() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

int stop_child(int pid, int signal) {
    ::kill(pid, signal);
    // A child that outlasts the default limit is killed and normally reported as 137; -1 means
    // that no status could be had at all.
    if (const auto status = wait_for_child(pid)) return *status;
    ::kill(pid, SIGKILL);
    return wait_for_child(pid).value_or(-1);
}

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, std::chrono::milliseconds limit) {
    TempDir capture;
    write_file(capture / "in", input);
    // The first three arguments name the redirected files; after the shift "$@" is the program and
    // its arguments, quoted so that spaces and quotes in them arrive unchanged.
    std::vector<std::string> shell{"-c", "i=$1; o=$2; e=$3; shift 3; exec \"$@\" <\"$i\" >\"$o\" 2>\"$e\"", "sh",
                                   (capture / "in").string(), (capture / "out").string(), (capture / "err").string(),
                                   program.string()};
    shell.insert(shell.end(), args.begin(), args.end());
    ProgramRun run;
    const auto spawned = platform::spawn_process("/bin/sh", shell);
    if (!spawned.started) {
        // When the shell cannot be started, the reason takes the place of the error output and the
        // status keeps its initial value.
        run.err = spawned.error;
        return run;
    }
    if (const auto status = wait_for_child(spawned.pid, limit)) run.status = *status;
    else stop_child(spawned.pid, SIGKILL);
    // Read after the child has ended or been killed, so a program that ran out of time still hands
    // over what it had written.
    if (std::filesystem::exists(capture / "out")) run.out = read_file(capture / "out");
    if (std::filesystem::exists(capture / "err")) run.err = read_file(capture / "err");
    return run;
}

// Linking fails across file systems, for one, and then the bytes are copied. A link shares its
// content with the source, so writing to it in place changes both.
void link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code linked;
    std::filesystem::create_hard_link(from, to, linked);
    if (linked) std::filesystem::copy_file(from, to);
}

// Returns the whole error output when one of the sanitizers' marks is in it, so a failing test
// shows the full report, and an empty text otherwise.
std::string sanitizer_faults(const std::string& err) {
    for (const char* fault : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (err.find(fault) != std::string::npos) return err;
    return {};
}

// "ni" gets five words and "zhong'guo" two, with falling weights, so their order by weight is
// known. The fonts are optional: without them the folder is still complete but for the font files.
void write_server_data_folder(const std::filesystem::path& data) {
    std::filesystem::create_directories(data / "ipa");
    build_main_dictionary(data / "orvel.db", {{"ni", "你", 1000},
                                              {"ni", "泥", 900},
                                              {"ni", "呢", 800},
                                              {"ni", "尼", 700},
                                              {"ni", "拟", 600},
                                              {"hao", "好", 2000},
                                              {"ni'hao", "你好", 1000},
                                              {"zhong'guo", "中国", 2000},
                                              {"zhong'guo", "种果", 1000}});
    write_file(data / "ipa" / "ipa.cin", "%chardef begin\ne\tə\n%chardef end\n");
    copy_ipa_fonts(data / "ipa");
    write_file(data / "config.toml", "[general]\ndiagnostic_log = true\n[input]\nschema = \"quanpin\"\n");
}

// The environment variable wins; otherwise /b/tests/some_test gives /b, and the working directory
// is the last resort.
std::filesystem::path build_dir() {
    if (const char* dir = std::getenv("CORVANE_BUILD_DIR")) return dir;
    // Test binaries live in <build>/tests.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path().parent_path();
    return std::filesystem::current_path();
}

// An empty value counts as unset. Text that does not begin with a number throws, while "12abc" is
// read as 12.
std::uint64_t number_from_environment(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::stoull(text) : otherwise;
}

}  // namespace testsupport
