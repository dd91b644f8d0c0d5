// typo and fuzzy: how mistyped pinyin is read, and what fuzzy pinyin expands a syllable to.
#include <charconv>
#include <optional>
#include <ostream>

#include "engine/schemes/fuzzy_pinyin.h"
#include "engine/schemes/typo_segmentation.h"
#include "tools/probe/probe.h"

namespace {

std::optional<std::uint64_t> parse_number(const std::string& text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// typo <letters> [kind-mask] [beam]: one reading per line, best first, as
// "<syllables> (<penalty>)"; the typed letters of each corrected syllable follow in brackets.
int typo_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    const auto mask = args.size() >= 2 ? parse_number(args[1]) : std::optional<std::uint64_t>(15);
    const auto beam = args.size() >= 3 ? parse_number(args[2]) : std::optional<std::uint64_t>(9);
    if (args.empty() || args.size() > 3 || !mask || !beam || *mask > 0xFFFFFFFFu) {
        err << "usage: typo <letters> [kind-mask=15] [beam=9]\n";
        return 2;
    }
    for (const auto& reading :
         pinyin::typo_lattice_columns(args[0], static_cast<std::uint32_t>(*mask), *beam)) {
        std::string syllables, typed;
        for (const auto& segment : reading.segments) {
            syllables += (syllables.empty() ? "" : " ") + segment.syllable;
            if (segment.corrected)
                typed += (typed.empty() ? "" : " ") + segment.typed + ">" + segment.syllable;
        }
        out << syllables << " (" << reading.penalty << ") [" << typed << "]"
            << (reading.uses_generated ? " generated" : "") << "\n";
    }
    return 0;
}

// fuzzy <syllable> <mask>: the syllable's fuzzy alternatives, one per line, itself first.
int fuzzy_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    const auto mask = args.size() == 2 ? parse_number(args[1]) : std::nullopt;
    if (!mask || *mask > 0xFFFFFFFFu) {
        err << "usage: fuzzy <syllable> <mask>\n";
        return 2;
    }
    for (const auto& s :
         tarnwick::fuzzy_syllable_alternatives(args[0], {static_cast<std::uint32_t>(*mask)}))
        out << s << "\n";
    return 0;
}

}  // namespace

PROBE_COMMAND(typo, "typo <letters> [kind-mask=15] [beam=9]", typo_command);
PROBE_COMMAND(fuzzy, "fuzzy <syllable> <mask>", fuzzy_command);
