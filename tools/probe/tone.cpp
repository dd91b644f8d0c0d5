// corvane-probe tone <text>...: tone-marked pinyin from the dictionaries beside the executable.
#include <ostream>

#include "engine/schemes/tone_pinyin.h"
#include "tools/probe/probe.h"

namespace {

int tone_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << "usage: corvane-probe tone <text>...\n";
        return 2;
    }
    // One text without a reading makes the final status 1, but the texts after it are still looked
    // up. Readings go to the normal output and misses to the error stream, so the two can be
    // separated.
    int status = 0;
    for (const std::string& text : args) {
        const std::string pinyin = tone::to_tone_pinyin(text);
        if (pinyin.empty()) {
            err << "no reading for " << text << '\n';
            status = 1;
            continue;
        }
        out << pinyin << '\t' << text << '\n';
    }
    return status;
}

}  // namespace

PROBE_COMMAND(tone, "tone <text>...", tone_command);
