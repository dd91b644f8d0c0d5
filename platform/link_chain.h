#pragma once
// Where a path's chain of symbolic links ends, followed once by the kernel's rules, and why that
// end gives no regular file to read or save, in words that name the files involved.

#include <filesystem>
#include <string>

namespace platform {

struct LinkChain {
    enum class End { regular_file, nothing, other, loop, unreadable };
    // The path reached last: the path itself when it is no link. After a followed link, named
    // with its folder's own path ("/home/u/dotfiles/config.toml", not
    // "/home/u/.config/app/../../dotfiles/config.toml").
    std::filesystem::path end;
    int links = 0;               // how many links were followed to reach it
    End kind = End::unreadable;  // what is there
    int error = 0;               // errno, for an unreadable end
    bool foreign = false;        // the end is another user's
    bool read_only = false;      // the end's owner may not write it
};

// A relative link is read from the folder that holds it; past 40 links the chain counts as a
// loop, as the kernel counts it.
LinkChain follow_links(const std::filesystem::path& path);

// Why the chain's end is no regular file: "it links to <end>, which does not exist", "its links
// go round in a loop or run longer than 40", "<end> is not a regular file" ("it" when no link
// was followed), "cannot look at <end>: <error>". Empty for a regular file, and for nothing at a
// path that is no link, which a save creates and a read words itself.
std::string link_chain_failure(const LinkChain& chain);

// The text of an errno value.
std::string error_text(int error);

}  // namespace platform
