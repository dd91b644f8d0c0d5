// lookup: the words the full-pinyin dictionary finds for typed pinyin, over the data folder's
// orvel.db, as the sentence decoder asks for them.
#include <fmt/format.h>

#include <cstdlib>
#include <ostream>

#include "app/text.h"
#include "engine/dictionaries/quanpin_dictionary.h"
#include "tools/probe/probe.h"

namespace {

// lookup [--fuzzy MASK] [--limit N] <pinyin>: "syllables <s'y'l>", then one word per line,
// "<text>\t<weight>\t<key>" best first; with a fuzzy mask the words of the fuzzy spellings
// follow as "fuzzy\t<text>\t<weight>\t<key>\t<typed>".
int lookup_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    long fuzzy = 0;
    long limit = 32;
    std::string input;
    auto usage = [&err] {
        err << "usage: lookup [--fuzzy MASK] [--limit N] <pinyin>\n";
        return 2;
    };
    auto number = [](const std::string& text, long min, long max, long& value) {
        char* end = nullptr;
        value = std::strtol(text.c_str(), &end, 10);
        return !text.empty() && *end == '\0' && value >= min && value <= max;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--fuzzy" || arg == "--limit") {
            const bool is_fuzzy = arg == "--fuzzy";
            if (i + 1 == args.size() || !number(args[++i], is_fuzzy ? 0 : 1, is_fuzzy ? 2047 : 1000,
                                                 is_fuzzy ? fuzzy : limit))
                return usage();
        } else if (input.empty() && !arg.starts_with("--")) {
            input = arg;
        } else {
            return usage();
        }
    }
    if (input.empty()) return usage();
    quanpin::QuanpinDictionary dictionary("", user_dictionary::RuntimeDirectories::defaults(data));
    if (!dictionary.has_database()) {
        err << "lookup: cannot open " << dictionary.database_path() << "\n";
        return 1;
    }
    dictionary.set_fuzzy_options(static_cast<std::uint32_t>(fuzzy));
    const auto scope = dictionary.read_transaction();
    const std::vector<std::string> syllables = dictionary.syllables_for(input, "", true);
    out << "syllables " << app::join_strings(syllables, "'") << "\n";
    if (syllables.empty()) return 0;
    for (const quanpin::LatticeLexeme& word : dictionary.lattice_lookup(static_cast<int>(limit), true)(syllables))
        out << fmt::format("{}\t{}\t{}\n", word.value, word.weight, word.key);
    for (const schemes::WordItem& item : dictionary.fuzzy_candidates(app::join_strings(syllables, "'"), static_cast<std::uint32_t>(fuzzy)))
        out << fmt::format("fuzzy\t{}\t{}\t{}\t{}\n", item.text, item.weight, item.pinyin, item.key);
    return 0;
}

}  // namespace

PROBE_COMMAND(lookup, "lookup [--fuzzy MASK] [--limit N] <pinyin>", lookup_command);
