// segment: how typed full pinyin is cut into syllables.
#include <ostream>

#include "engine/schemes/quanpin_segmentation.h"
#include "tools/probe/probe.h"

namespace {

// segment <letters> [greedy|correction] [plain]: one split per line, syllables separated by
// spaces. Correction mode repairs swapped finals unless "plain" is given.
int segment_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    if (args.empty() || args.size() > 3) {
        err << "usage: segment <letters> [greedy|correction] [plain]\n";
        return 2;
    }
    const std::string mode = args.size() >= 2 ? args[1] : "correction";
    const bool typo_correction = !(args.size() == 3 && args[2] == "plain");
    if (args.size() == 3 && args[2] != "plain") {
        err << "segment: the third argument can only be \"plain\"\n";
        return 2;
    }
    for (const auto& split : quanpin::segment_input(args[0], mode, typo_correction)) {
        for (std::size_t i = 0; i < split.size(); ++i) out << (i ? " " : "") << split[i];
        out << "\n";
    }
    return 0;
}

}  // namespace

PROBE_COMMAND(segment, "segment <letters> [greedy|correction] [plain]", segment_command);
