/*
 * Follows a path link by link to the entry it really stands for, and puts into words why that
 * entry cannot be used or should be left alone. follow_links fills a LinkChain: where the chain
 * ends, what is there, how many links were followed and whether the user owns it and may write it.
 * tidied then cleans up the end's spelling and notices a linked folder above a path that is no
 * link itself. link_chain_failure and link_end_kept work from that result alone and do not look at
 * the disk again.
 */
#include "platform/link_chain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/known_folders.h"

namespace platform {
namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

// The home folder as the file system knows it, so that any spelling of it, or a link to it, is it.
std::optional<std::pair<dev_t, ino_t>> home_folder_identity() {
    const std::optional<std::filesystem::path> home = known_folder(KnownFolder::home);
    struct stat st {};
    if (!home || ::stat(home->c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

bool is_home_folder(const std::filesystem::path& folder, const std::optional<std::pair<dev_t, ino_t>>& home) {
    struct stat st {};
    return home && ::stat(folder.c_str(), &st) == 0 && std::pair{st.st_dev, st.st_ino} == *home;
}

// Whether a folder above `path` is a link, looking upwards only while the entries are the user's
// and below the home folder: root owns everything above its own, and the system's links there
// (/root -> /var/roothome) are no more root's than /home -> /var/home is another user's.
bool in_linked_folder(const std::filesystem::path& path) {
    std::error_code ec;
    // Made absolute so that a relative path, too, has its parents up to the root to walk through.
    std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
    if (ec) return false;
    const std::optional<std::pair<dev_t, ino_t>> home = home_folder_identity();
    for (;;) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
        // Asked before the link test, so a home folder that is itself a link does not count as a
        // linked folder.
        if (is_home_folder(folder, home)) return false;
        if (S_ISLNK(st.st_mode)) return true;
        // The root is its own parent; without this the walk would never end for root, who owns
        // "/".
        if (folder == folder.parent_path()) return false;
        folder = folder.parent_path();
    }
}

LinkChain tidied(LinkChain chain) {
    const std::filesystem::path name = chain.end.filename();
    if (name.empty() || name == "." || name == "..") return chain;
    // A path that is no link and has no linked folder above it keeps the caller's spelling.
    if (chain.links == 0) {
        chain.linked_folder = in_linked_folder(chain.end);
        if (!chain.linked_folder) return chain;
    }
    const std::filesystem::path parent = chain.end.parent_path();
    std::error_code ec;
    // Resolves the parent alone, since the last name may not exist. If /home/u/cfg/a links to
    // ../dots/a, the end is /home/u/cfg/../dots/a and becomes /home/u/dots/a. When resolving
    // fails, the end stays as it was.
    std::filesystem::path folder = std::filesystem::canonical(parent.empty() ? "." : parent, ec);
    if (!ec) chain.end = std::move(folder) / name;
    return chain;
}

}  // namespace

std::string error_text(int error) { return std::generic_category().message(error); }

LinkChain follow_links(const std::filesystem::path& path) {
    LinkChain chain{path};
    for (;;) {
        struct stat st {};
        // lstat looks at the link itself; stat would jump to the end and hide the steps between.
        if (::lstat(chain.end.c_str(), &st) != 0) {
            chain.error = errno;
            chain.kind =
                chain.error == ENOENT ? LinkChain::End::nothing : LinkChain::End::unreadable;
            return chain.kind == LinkChain::End::nothing ? tidied(std::move(chain)) : chain;
        }
        if (!S_ISLNK(st.st_mode)) {
            chain.kind = S_ISREG(st.st_mode) ? LinkChain::End::regular_file : LinkChain::End::other;
            chain.foreign = st.st_uid != ::getuid();
            // Goes by the owner's write bit alone: a file of mode 0464 counts as read-only.
            chain.read_only = (st.st_mode & S_IWUSR) == 0;
            return tidied(std::move(chain));
        }
        // Tested before the next link is read, so a chain of exactly kMaxLinks links that ends in
        // a file still passes.
        if (chain.links == kMaxLinks) {
            chain.kind = LinkChain::End::loop;
            return chain;
        }
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(chain.end, ec);
        if (ec) {
            chain.error = ec.value();
            chain.kind = LinkChain::End::unreadable;
            return chain;
        }
        // A relative target counts from the folder holding the link, not from the working
        // directory.
        chain.end = next.is_absolute() ? next : chain.end.parent_path() / next;
        ++chain.links;
    }
}

// Empty means no objection. A file reached without any link gives none either, even when it is
// foreign or read-only.
std::string link_end_kept(const LinkChain& chain) {
    const bool linked = chain.links > 0 || chain.linked_folder;
    if (!linked || chain.kind != LinkChain::End::regular_file) return {};
    if (chain.foreign) return "it links to " + chain.end.string() + ", which belongs to another user";
    if (chain.read_only) return "it links to " + chain.end.string() + ", which is read-only";
    return {};
}

std::string link_chain_failure(const LinkChain& chain) {
    switch (chain.kind) {
        case LinkChain::End::regular_file:
            return {};
        case LinkChain::End::nothing:
            // A missing path without links is no failure; a link to nothing is.
            if (chain.links == 0) return {};
            return "it links to " + chain.end.string() + ", which does not exist";
        case LinkChain::End::other:
            return (chain.links == 0 ? std::string("it") : chain.end.string()) + " is not a regular file";
        case LinkChain::End::loop:
            return "its links go round in a loop or run longer than " + std::to_string(kMaxLinks);
        case LinkChain::End::unreadable:
            break;
    }
    return "cannot look at " + chain.end.string() + ": " + error_text(chain.error);
}

}  // namespace platform
