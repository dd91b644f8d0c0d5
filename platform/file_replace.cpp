#include "platform/file_replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "platform/fd_io.h"
#include "platform/link_chain.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kUniqueLength = 6;  // the X's that mkostemps fills

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

void sync_folder(const std::filesystem::path& path) {
    const UniqueFd dir(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

// The file a save of `path` replaces or creates; empty, with `failure` set, when there is none.
std::filesystem::path file_to_replace(const std::filesystem::path& path, std::string& failure) {
    const LinkChain chain = follow_links(path);
    if (chain.kind == LinkChain::End::regular_file) {
        // The file a link leads to is kept as its owner made it: a save would put the user's
        // own owner-only file in its place.
        failure = link_end_kept(chain);
        return failure.empty() ? chain.end : std::filesystem::path();
    }
    // A link that leads nowhere stays a link: the file it names may be on a drive not mounted
    // yet, and a file put in the link's place would hide it for good.
    failure = link_chain_failure(chain);
    return failure.empty() ? chain.end : std::filesystem::path();
}

bool fail(std::string* failure, std::string why) {
    if (failure) *failure = std::move(why);
    return false;
}

bool is_unique_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The writer's pid when `name` is a temporary file of `target_name`; 0 when it is not one.
int temporary_writer(std::string_view name, std::string_view target_name) {
    if (!name.starts_with(target_name) || !name.ends_with(kTemporarySuffix)) return 0;
    name.remove_prefix(target_name.size());
    name.remove_suffix(kTemporarySuffix.size());
    // ".<pid>.<unique>"
    if (name.size() < 3 + kUniqueLength || name.front() != '.') return 0;
    const std::string_view unique = name.substr(name.size() - kUniqueLength);
    const std::string_view pid_text = name.substr(1, name.size() - kUniqueLength - 2);
    if (name[name.size() - kUniqueLength - 1] != '.' || !std::all_of(unique.begin(), unique.end(), is_unique_char))
        return 0;
    int pid = 0;
    const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0 || pid_text.front() == '0')
        return 0;
    return pid;
}

// A regular file of this user's, looked at without following a link.
bool own_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

UniqueFd create_temporary_file(const std::filesystem::path& target, std::string& temporary) {
    // mkostemps fills the X's and creates the file with O_EXCL, mode 0600: never through a link,
    // never a file another writer has open.
    temporary = target.string() + "." + std::to_string(current_process_id()) + "." +
                std::string(kUniqueLength, 'X') + std::string(kTemporarySuffix);
    return UniqueFd(::mkostemps(temporary.data(), static_cast<int>(kTemporarySuffix.size()), O_CLOEXEC));
}

std::string save_refusal(const std::filesystem::path& path) {
    if (path.empty() || !path.has_filename()) return "no file name";
    std::string why;
    const std::filesystem::path target = file_to_replace(path, why);
    if (target.empty()) return why;
    const std::filesystem::path folder = folder_of(target);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        return "cannot create a file in " + folder.string() + ": " + error_text(error);
    }
    return {};
}

bool save_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                          std::string* failure) {
    if (path.empty() || !path.has_filename()) return fail(failure, "no file name");
    std::string why;
    const std::filesystem::path target = file_to_replace(path, why);
    if (target.empty()) return fail(failure, std::move(why));
    std::string temporary;
    UniqueFd fd = create_temporary_file(target, temporary);
    if (!fd) {
        const int error = errno;
        return fail(failure, "cannot create a file in " + folder_of(target).string() + ": " +
                                 error_text(error));
    }
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(failure, "cannot write " + temporary + ": " + error_text(error));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(failure, "cannot rename " + temporary + " over " + target.string() + ": " +
                                 error_text(error));
    }
    sync_folder(target);
    return true;
}

std::vector<std::filesystem::path> remove_abandoned_temporaries(const std::vector<std::filesystem::path>& targets) {
    std::map<std::filesystem::path, std::set<std::string>> names_by_folder;
    const auto add = [&](const std::filesystem::path& target) {
        if (target.is_absolute() && target.has_filename())
            names_by_folder[target.parent_path()].insert(target.filename().string());
    };
    for (const std::filesystem::path& target : targets) {
        add(target);
        // A save through a link writes its temporary file beside the file the links end at.
        const LinkChain chain = follow_links(target);
        if (chain.links > 0 &&
            (chain.kind == LinkChain::End::regular_file || chain.kind == LinkChain::End::nothing))
            add(chain.end);
    }
    const int self = current_process_id();
    std::vector<std::filesystem::path> removed;
    for (const auto& [folder, names] : names_by_folder) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            for (const std::string& name : names) {
                const int writer = temporary_writer(entry, name);
                // A pid that runs may be the writer, or a later process given its pid: either way
                // the file stays.
                if (writer == 0 || writer == self || process_exists(writer) || !own_regular_file(it->path())) continue;
                if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
                break;
            }
        }
    }
    return removed;
}

}  // namespace platform
