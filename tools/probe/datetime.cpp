// corvane-probe datetime <input> [limit]: the date and time candidates for a typed input.
#include <ostream>
#include <string>

#include "engine/schemes/date_time_modes.h"
#include "tools/probe/probe.h"

namespace {

int datetime_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    if (args.empty() || args.size() > 2) {
        err << "usage: corvane-probe datetime <input> [limit]\n";
        return 2;
    }
    int limit = 17;  // what the candidate build asks for
    if (args.size() == 2 && !probe::parse_limit(args[1], limit)) {
        err << "limit must be a number\n";
        return 2;
    }
    for (const schemes::WordItem& item : tarnwick::local_modes::date_time_candidates(args[0], std::nullopt, limit))
        out << item.text << '\t' << item.key << '\t' << item.weight << '\n';
    return 0;
}

}  // namespace

PROBE_COMMAND(datetime, "datetime <input> [limit]", datetime_command);
