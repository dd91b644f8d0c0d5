// scheme: what an input scheme makes of typed keys, as the session would query it.
#include <functional>
#include <map>
#include <ostream>

#include "app/text.h"
#include "catalogues/shuangpin_layout.h"
#include "engine/japanese/romaji.h"
#include "engine/japanese/romaji_scheme.h"
#include "engine/schemes/quanpin_scheme.h"
#include "engine/schemes/shuangpin_scheme.h"
#include "engine/schemes/typed_keys.h"
#include "engine/schemes/wubi_scheme.h"
#include "tools/probe/probe.h"

namespace {

constexpr const char* kSchemeUsage =
    "scheme <quanpin|shuangpin|wubi|romaji> <keys> [--layout=NAME] [--typo] [--quanpin-helpcode]"
    " [--helpcode] [--helpcode-direct] [--uppercase-trigger] [--mid-sentence] [--mid-uppercase]"
    " [--direct-helpcode] [--long-codes] [--mixed-pinyin] [--z-mode] [--complete]";

// Indexing tests only whether a switch was given, and being const it adds no entry, as the map's
// own operator would. A name that is misspelt where it is read therefore just yields false.
struct Flags {
    std::string layout = "xiaohe";
    std::map<std::string, bool> on;
    bool operator[](const std::string& name) const { return on.count(name) > 0; }
};

// Names are kept without their leading dashes, since scheme_command strips those before it looks
// here. A switch added to this list is accepted at once but has no effect until some code reads it
// through Flags.
const std::vector<std::string> kSwitches = {
    "typo",         "quanpin-helpcode", "helpcode",        "helpcode-direct", "uppercase-trigger",
    "mid-sentence", "mid-uppercase",    "direct-helpcode", "long-codes",      "mixed-pinyin",
    "z-mode",       "complete"};

// Gives null for a name it does not know, which scheme_command answers with the usage text. Each
// branch reads only its own switches, so one meant for another scheme is accepted and ignored.
std::unique_ptr<schemes::IInputScheme> make_scheme(const std::string& name, const Flags& flags) {
    if (name == "quanpin") {
        auto scheme = std::make_unique<schemes::QuanpinScheme>();
        scheme->set_typo_correction(flags["typo"] ? 1 : 0);
        return scheme;
    }
    if (name == "shuangpin") {
        // The result is dereferenced straight away, so find_layout has to give a layout even for a
        // name it does not know. scheme_command reports such a substitute.
        auto scheme = std::make_unique<schemes::ShuangpinScheme>(*shuangpin::find_layout(flags.layout));
        schemes::ShuangpinHelpcodeSettings settings;
        settings.shuangpin_helpcode = flags["helpcode"];
        settings.shuangpin_helpcode_direct = flags["helpcode-direct"];
        settings.uppercase_trigger_active = flags["uppercase-trigger"];
        settings.shuangpin_direct_helpcode = flags["direct-helpcode"];
        settings.shuangpin_mid_sentence_helpcode = flags["mid-sentence"];
        settings.shuangpin_mid_sentence_helpcode_uppercase = flags["mid-uppercase"];
        scheme->apply_helpcode_settings(settings);
        return scheme;
    }
    if (name == "wubi") {
        auto scheme = std::make_unique<schemes::WubiScheme>();
        scheme->set_long_codes(flags["long-codes"]);
        scheme->set_mixed_pinyin(flags["mixed-pinyin"]);
        scheme->set_z_mode(flags["z-mode"]);
        return scheme;
    }
    if (name == "romaji") return japanese::make_romaji_scheme();
    return nullptr;
}

void print_request(const schemes::QueryRequest& r, std::ostream& out) {
    out << "scheme_type: " << static_cast<std::uint32_t>(r.scheme_type) << '\n'
        << "input: " << r.input << '\n'
        << "raw_input: " << r.raw_input << '\n'
        << "letters: " << r.letters << '\n'
        << "display_text: " << r.display_text << '\n'
        << "pinyin: " << r.pinyin << '\n'
        << "query_pinyin: " << r.query_pinyin << '\n'
        << "has_input: " << app::bool_text(r.has_input) << '\n'
        << "helpcode: " << r.helpcode << '\n'
        << "trailing_helpcode: " << app::bool_text(r.trailing_helpcode) << '\n'
        << "quanpin_helpcode: " << app::bool_text(r.quanpin_helpcode) << '\n'
        << "mid_sentence_helpcode: " << app::bool_text(r.mid_sentence_helpcode) << '\n'
        << "direct_helpcode: " << app::bool_text(r.direct_helpcode) << '\n'
        << "autocorrect: " << app::bool_text(r.autocorrect_transposition) << '\n'
        << "wildcard: " << app::bool_text(r.wildcard) << '\n'
        << "shuangpin_analyzed: " << app::bool_text(r.shuangpin_analyzed) << '\n'
        << "shuangpin_text: " << r.shuangpin_text << '\n';
    // The offsets and the keys each take one line that is printed even when they are empty.
    // Position filters and segment marks take one line per element, so an empty list leaves no
    // trace in the output.
    out << "source_offsets:";
    for (auto offset : r.source_offsets) out << ' ' << offset;
    out << '\n';
    // A zero in first or second is written as the digit 0, which keeps NUL bytes out of the
    // output. A filter at position 1 with the letter a and no second one prints "position_filter:
    // 1 a 0".
    for (const schemes::HelpLetterFilter& f : r.position_filters)
        out << "position_filter: " << f.position << ' ' << (f.first ? std::string(1, f.first) : "0")
            << ' ' << (f.second ? std::string(1, f.second) : "0") << '\n';
    for (const schemes::SegmentMark& m : r.segment_marks)
        out << "segment_mark: " << m.position << ' ' << m.token << '\n';
    out << "keys:";
    for (const schemes::SchemeKey& key : r.keys) out << ' ' << key.virtual_key << '/' << key.character;
    out << '\n';
}

// Completions are looked up for the rest that the conversion left over, not for the whole input.
void print_romaji(const std::string& input, std::ostream& out) {
    const japanese::RomajiConversion conversion = japanese::romaji_to_hiragana(input);
    out << "kana: " << conversion.kana << '\n'
        << "katakana: " << japanese::to_katakana(conversion.kana) << '\n'
        << "rest: " << conversion.rest << '\n'
        << "complete: " << app::bool_text(conversion.complete) << '\n';
    out << "boundaries:";
    for (const auto& [romaji_bytes, kana_bytes] : conversion.boundaries)
        out << " (" << romaji_bytes << ',' << kana_bytes << ')';
    out << '\n';
    out << "completions: " << app::join_strings(japanese::romaji_completions(conversion.rest), " ")
        << '\n';
}

// Keys are typed as on a US keyboard; {bs}, {enter} and {esc} stand for those keys. The
// request is printed as the scheme built it; with --complete it is first completed with the
// switches given, as the session completes it.
int scheme_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) {
        err << "usage: " << kSchemeUsage << '\n';
        return 2;
    }
    Flags flags;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // rfind with position 0 is a prefix test, and 9 is the length of "--layout=", so
        // "--layout=xiaohe" leaves "xiaohe". When the option is repeated, the last one wins.
        if (arg.rfind("--layout=", 0) == 0) {
            flags.layout = arg.substr(9);
            continue;
        }
        // The dashes are optional here: "typo" and "--typo" set the same switch. A bare "--layout"
        // without its equals sign is not in kSwitches and is refused as unknown.
        const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(2) : arg;
        if (std::find(kSwitches.begin(), kSwitches.end(), name) == kSwitches.end()) {
            err << "scheme: unknown option " << arg << '\n';
            return 2;
        }
        flags.on[name] = true;
    }
    auto scheme = make_scheme(args[0], flags);
    if (!scheme) {
        err << "usage: " << kSchemeUsage << '\n';
        return 2;
    }
    // Looked up whatever the scheme is, because split_trailing_helpcode below takes a layout for
    // all of them.
    const shuangpin::ShuangpinLayout& layout = *shuangpin::find_layout(flags.layout);
    // A layout name that differs from the one asked for shows that a substitute was chosen. The
    // note goes to the error stream and the command carries on, so the printed request keeps its
    // form.
    if (args[0] == "shuangpin" && layout.name != flags.layout)
        err << "layout " << flags.layout << " not found, using " << layout.name << '\n';

    schemes::type_text(*scheme, args[1]);
    schemes::QueryRequest request = scheme->build_query();
    // The quanpin-helpcode switch is read only in this block and so does nothing without
    // --complete. In contrast, uppercase-trigger and mid-uppercase act only through the scheme's
    // own settings in make_scheme and are not copied into the options.
    if (flags["complete"]) {
        schemes::QueryOptions options;
        options.shuangpin_helpcode = flags["helpcode"];
        options.shuangpin_helpcode_direct = flags["helpcode-direct"];
        options.shuangpin_mid_sentence_helpcode = flags["mid-sentence"];
        options.shuangpin_direct_helpcode = flags["direct-helpcode"];
        options.quanpin_helpcode = flags["quanpin-helpcode"];
        options.autocorrect_transposition = flags["typo"];
        schemes::apply_query_options(request, options);
        request.split_trailing_helpcode(layout);
    }

    // The composition comes from the scheme and not from the request, so the completion above,
    // which changes only the request, is not applied to it.
    out << "composition: " << scheme->composition() << '\n';
    print_request(request, out);
    if (args[0] == "romaji") print_romaji(request.input, out);
    return 0;
}

}  // namespace

PROBE_COMMAND(scheme, "scheme <quanpin|shuangpin|wubi|romaji> <keys> [options]", scheme_command);
