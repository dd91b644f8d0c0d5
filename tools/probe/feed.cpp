// corvane-probe feed FILE: the version an update feed announces, or "rejected".
#include <ostream>

#include "platform/regular_file.h"
#include "services/misc/update_feed.h"
#include "tools/probe/probe.h"

namespace {

int feed_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    if (args.size() != 1) {
        err << "usage: corvane-probe feed FILE\n";
        return 2;
    }
    // A larger file is rejected without being read.
    const std::optional<std::string> text = platform::read_whole_file(args[0], updates::kMaxFeedBytes);
    if (!text) {
        std::error_code ec;
        if (!std::filesystem::exists(args[0], ec)) {
            err << "cannot read " << args[0] << '\n';
            return 1;
        }
    }
    const std::optional<updates::Feed> feed = text ? updates::parse_feed(*text) : std::nullopt;
    out << (feed ? feed->version : "rejected") << '\n';
    return 0;
}

}  // namespace

PROBE_COMMAND(feed, "feed FILE", feed_command);
