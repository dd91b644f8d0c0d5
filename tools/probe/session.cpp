// session: a real input session over the data folder, keys typed one argument after another;
// prints the preedit, the segment offsets and the candidate list.
#include <ostream>
#include <string>

#include "app/data_paths.h"
#include "catalogues/scheme_type.h"
#include "engine/schemes/typed_keys.h"
#include "session/session_factory.h"
#include "session/engine_input_session.h"
#include "tools/probe/probe.h"

namespace {

constexpr const char* kSessionUsage = "session --scheme <quanpin|shuangpin|wubi|japanese-romaji> [--limit N] <keys>...";
constexpr int kDefaultLimit = 20;

// Keys as on a US keyboard ({bs}, {enter} and {esc} stand for those keys), with the settings of
// config.toml. Prints "preedit: ...", "offsets: ..." and then one candidate a line: text, kind,
// weight, key and reading, separated by tabs.
int session_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    std::string scheme_name;
    int limit = kDefaultLimit;
    std::vector<std::string> keys;
    bool usable = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--scheme" && i + 1 < args.size()) {
            scheme_name = args[++i];
        } else if (args[i] == "--limit" && i + 1 < args.size()) {
            usable = probe::parse_limit(args[++i], limit) && usable;
        } else {
            keys.push_back(args[i]);
        }
    }
    const auto type = schemes::scheme_type_from_name(scheme_name);
    if (!type || keys.empty() || !usable) {
        err << "usage: " << kSessionUsage << '\n';
        return 2;
    }
    probe::load_settings(data);
    session::EngineInputSession input(*type, data);
    for (const std::string& text : keys)
        for (const auto& key : schemes::keys_for_text(text)) input.on_key(key.virtual_key, 0, key.character);

    out << "preedit: " << input.preedit() << '\n' << "offsets:";
    for (std::size_t offset : input.segment_offsets()) out << ' ' << offset;
    out << '\n';
    int shown = 0;
    for (const schemes::WordItem& item : input.candidates()) {
        if (shown++ == limit) break;
        out << item.text << '\t' << item.kind << '\t' << item.weight << '\t' << item.key << '\t' << item.pinyin << '\n';
    }
    return 0;
}

}  // namespace

PROBE_COMMAND(session, kSessionUsage, session_command);
