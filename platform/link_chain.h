#pragma once
// Where a path's chain of symbolic links ends, followed once by the kernel's rules, and why that
// end gives no regular file to read or save, in words that name the files involved.

#include <filesystem>
#include <string>

namespace platform {

struct LinkChain {
    enum class End { regular_file, nothing, other, loop, unreadable };
    // The path reached last: the path itself when neither it nor a folder above it is a link.
    // Else named with its folder's own path ("/home/u/dotfiles/config.toml", not
    // "/home/u/.config/app/../../dotfiles/config.toml").
    std::filesystem::path end;
    int links = 0;               // how many links were followed to reach it
    bool linked_folder = false;  // with no link followed, a folder above the path is a link
    End kind = End::unreadable;  // what is there
    int error = 0;               // errno, for an unreadable end
    bool foreign = false;        // the end is another user's
    bool read_only = false;      // the end's owner may not write it
};

// A relative link is read from the folder that holds it; past 40 links the chain counts as a
// loop, as the kernel counts it. Folders above the path are looked at only while they are the
// user's own and below the home folder, so a link the system made (/home -> /var/home, or
// /root -> /var/roothome for root, who owns both) links no one's files.
LinkChain follow_links(const std::filesystem::path& path);

// Why a save must leave the chain's end as its owner made it: a link, of the file or of a folder
// above it, leads to a regular file that is another user's or read-only ("it links to <end>,
// which belongs to another user" / ", which is read-only"). Empty otherwise, and for a path that
// reaches its file through no link.
std::string link_end_kept(const LinkChain& chain);

// Why the chain's end is no regular file: "it links to <end>, which does not exist", "its links
// go round in a loop or run longer than 40", "<end> is not a regular file" ("it" when no link
// was followed), "cannot look at <end>: <error>". Empty for a regular file, and for nothing at a
// path that is no link, which a save creates and a read words itself.
std::string link_chain_failure(const LinkChain& chain);

// The text of an errno value.
std::string error_text(int error);

}  // namespace platform
