#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace platform {
namespace {

constexpr std::string_view kFolderName = "corvane-quennel";
// Leaves room for suffixes such as ".lock" within NAME_MAX.
constexpr std::size_t kMaxObjectName = 200;

std::runtime_error folder_error(const std::string& what, const std::filesystem::path& dir, int err) {
    std::string message = what + " " + dir.string();
    if (err != 0) message += std::string(": ") + std::strerror(err);
    return std::runtime_error(message);
}

// Creates the folder owner-only when missing. Whether new or old, it is used only when it is
// a real directory (not a symlink) of ours that nobody else can enter: anything else could be
// a trap laid by another user in a shared place such as /tmp.
void ensure_private_directory(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // The umask may have taken owner bits away.
        if (::chmod(dir.c_str(), 0700) != 0) throw folder_error("cannot set the mode of", dir, errno);
    } else if (errno != EEXIST) {
        throw folder_error("cannot create the runtime folder", dir, errno);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) throw folder_error("cannot inspect the runtime folder", dir, errno);
    if (!S_ISDIR(st.st_mode)) throw folder_error("runtime folder is not a real directory:", dir, 0);
    if (st.st_uid != ::geteuid()) throw folder_error("runtime folder belongs to another user:", dir, 0);
    if ((st.st_mode & 077) != 0) throw folder_error("runtime folder is open to other users:", dir, 0);
}

std::filesystem::path per_user_tmp_runtime_folder() {
    return std::filesystem::path("/tmp") / (std::string(kFolderName) + "-" + std::to_string(::geteuid()));
}

// Said once for each base folder that cannot be used, not at every lock and pipe.
void note_unusable_runtime_base(const std::filesystem::path& base, const std::string& why,
                                const std::filesystem::path& instead) {
    static struct {
        std::mutex mutex;
        std::filesystem::path base;
    } last_noted;
    {
        std::lock_guard lock(last_noted.mutex);
        if (last_noted.base == base) return;
        last_noted.base = base;
    }
    std::fprintf(stderr, "corvane: XDG_RUNTIME_DIR %s %s; using %s\n", base.c_str(), why.c_str(),
                 instead.c_str());
    std::fflush(stderr);
}

// Why a base folder named by the environment cannot hold ours; empty when it can be tried.
std::string runtime_base_problem(const std::filesystem::path& base) {
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0) return std::string("cannot be used: ") + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "is not a directory";
    return {};
}

}  // namespace

std::filesystem::path runtime_directory() {
    std::filesystem::path dir = per_user_tmp_runtime_folder();
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        // A session without its runtime folder (a stale variable, a folder already removed at
        // logout) still gets a working server and tools, in the folder used without one.
        const std::filesystem::path base(xdg);
        const std::string problem = runtime_base_problem(base);
        if (problem.empty())
            dir = base / kFolderName;
        else
            note_unusable_runtime_base(base, problem, dir);
    }
    ensure_private_directory(dir);
    return dir;
}

std::filesystem::path runtime_subdirectory(std::string_view name) {
    std::filesystem::path dir = runtime_directory() / object_file_name(name);
    ensure_private_directory(dir);
    return dir;
}

std::string object_file_name(std::string_view windows_name) {
    std::string_view name = windows_name;
    for (std::string_view prefix : {std::string_view("Local\\"), std::string_view("Global\\")}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    const auto refuse = [&](const char* why) {
        return std::invalid_argument("object name " + std::string(windows_name) + " " + why);
    };
    if (name.empty()) throw refuse("is empty");
    if (name == "." || name == "..") throw refuse("is not a file name");
    if (name.size() > kMaxObjectName) throw refuse("is too long");
    for (unsigned char c : name) {
        if (c == '/' || c == '\\') throw refuse("holds a path separator");
        if (c < 0x20 || c == 0x7f) throw refuse("holds a control character");
    }
    return std::string(name);
}

}  // namespace platform
