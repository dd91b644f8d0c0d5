#pragma once
// The update feed: a small JSON document announcing the newest release per platform, the
// version triple and its order, and the rule a release link must satisfy. Every fault rejects
// the whole feed without saying why.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

inline constexpr std::size_t kMaxFeedBytes = 65536;
inline constexpr std::string_view kPlatformKey = "windows";
inline constexpr std::string_view kRunningVersion = "0.1.7";

// Where feeds come from and where release links may point. Tests put loopback servers here.
struct UpdateSources {
    std::string website_feed;
    std::string repository_feed;
    std::string website_prefix;     // links to the web site's release pages
    std::string repository_prefix;  // links to the repository's release downloads
};
const UpdateSources& default_update_sources();

struct Feed {
    std::string version;
    std::string notes;
    std::string url;
    std::string github_url;
    std::string sha256;
    std::string raw_json;  // the document as received, to be parsed again later
};

using VersionTriple = std::array<int, 3>;

std::optional<VersionTriple> parse_version(std::string_view text);
bool is_release_url(std::string_view link, const UpdateSources& sources = default_update_sources());
std::optional<Feed> parse_feed(std::string_view text, std::string_view platform_key = kPlatformKey,
                               const UpdateSources& sources = default_update_sources());

}  // namespace updates
