// The local modes answered outside the pinyin dictionaries: numbers and the calculator, emoji,
// kaomoji, symbols, super-jianpin and the radical table, over the data folder. One candidate a
// line; a database that cannot be used is reported on stderr with status 1.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/dictionaries/super_jianpin.h"
#include "engine/schemes/local_lookups.h"
#include "engine/schemes/number_modes.h"
#include "catalogues/shuangpin_layout.h"
#include "engine/schemes/text_table.h"
#include "engine/userdict/runtime_directories.h"
#include "tools/probe/probe.h"

namespace {

namespace lm = tarnwick::local_modes;

// <input> [limit] plus the options a command allows: --layout=<name> (double pinyin under
// that layout) and --exact.
struct LocalModeArgs {
    std::string input;
    // Replaced by the command's own default at the start of parse_args.
    int limit = 0;
    schemes::SchemeType scheme_type = schemes::SchemeType::Quanpin;
    // Points to a layout owned elsewhere and is never null to begin with, so the commands can
    // dereference it without a check.
    const shuangpin::ShuangpinLayout* layout = &shuangpin::xiaohe_layout();
    bool exact = false;
};

// Options may stand anywhere among the arguments; what remains must be the input and at most one
// limit. An option the command does not allow is not recognised and counts as a plain argument, so
// in "symbol a --exact" the second word goes to parse_limit. On false the caller prints its usage
// and returns 2.
bool parse_args(const probe::Args& args, int default_limit, bool layout_allowed, bool exact_allowed,
                LocalModeArgs& parsed, std::ostream& err) {
    parsed.limit = default_limit;
    std::vector<std::string> positional;
    for (const auto& arg : args) {
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        if (layout_allowed && arg.rfind("--layout=", 0) == 0) {
            // The prefix "--layout=" is nine characters long, so substr(9) is the name alone.
            parsed.layout = shuangpin::find_layout(arg.substr(9));
            // A different name means the lookup fell back to another layout. That is refused here,
            // unlike in the layout command, which warns and continues.
            if (parsed.layout->name != arg.substr(9)) {
                err << "unknown layout " << arg.substr(9) << '\n';
                return false;
            }
            // Giving the option is what switches to double pinyin. Naming the default layout
            // therefore still changes the result, because without the option the input is read as
            // Quanpin.
            parsed.scheme_type = schemes::SchemeType::Shuangpin;
        } else if (exact_allowed && arg == "--exact") {
            parsed.exact = true;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty() || positional.size() > 2) return false;
    parsed.input = positional[0];
    // With a single argument the limit keeps the default set above.
    return positional.size() == 1 || probe::parse_limit(positional[1], parsed.limit);
}

// Shared by the commands that list candidates, and its return value is their exit status. An error
// suppresses the candidates altogether, while an empty list without an error prints nothing and
// returns 0. The pinyin column is left out, tab included, when an item has none.
int print_result(const lm::CandidateQueryResult& result, std::ostream& out, std::ostream& err) {
    if (result.error) {
        err << *result.error << '\n';
        return 1;
    }
    for (const schemes::WordItem& item : result.candidates) {
        out << item.text << '\t' << item.weight;
        if (!item.pinyin.empty()) out << '\t' << item.pinyin;
        out << '\n';
    }
    return 0;
}

int number_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    LocalModeArgs parsed;
    if (!parse_args(args, 10, false, false, parsed, err)) {
        err << "usage: corvane-probe number <digits or expression> [limit]\n";
        return 2;
    }
    // number_candidates gives a plain list, so it is wrapped as a result without an error; once
    // the arguments parse, this command returns 0.
    return print_result({lm::number_candidates(parsed.input, parsed.limit), std::nullopt}, out, err);
}

int calc_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    // Takes the whole expression as one argument, so one containing spaces has to be quoted in the
    // shell.
    if (args.size() != 1) {
        err << "usage: corvane-probe calc <expression>\n";
        return 2;
    }
    std::string result;
    if (!lm::evaluate_expression(args[0], result)) {
        err << "not a valid expression, or no finite result\n";
        return 1;
    }
    out << result << '\n';
    return 0;
}

int emoji_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    LocalModeArgs parsed;
    // The one command here that allows both --layout and --exact.
    if (!parse_args(args, 10, true, true, parsed, err)) {
        err << "usage: corvane-probe emoji <pinyin> [limit] [--layout=<name>] [--exact]\n";
        return 2;
    }
    return print_result(lm::query_emoji(data, parsed.input, parsed.scheme_type, data.others_database(), parsed.limit,
                                        *parsed.layout, parsed.exact),
                        out, err);
}

int kaomoji_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    LocalModeArgs parsed;
    if (!parse_args(args, 10, true, false, parsed, err)) {
        err << "usage: corvane-probe kaomoji <pinyin> [limit] [--layout=<name>]\n";
        return 2;
    }
    return print_result(
        lm::query_kaomoji_in_data_folder(data, parsed.input, parsed.scheme_type, parsed.limit, *parsed.layout), out,
        err);
}

int symbol_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    LocalModeArgs parsed;
    if (!parse_args(args, 200, false, false, parsed, err)) {
        err << "usage: corvane-probe symbol <code> [limit]\n";
        return 2;
    }
    return print_result(lm::query_symbols_in_data_folder(data, parsed.input, parsed.limit), out, err);
}

int superjianpin_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out,
                         std::ostream& err) {
    LocalModeArgs parsed;
    // The default of 0 marks "no limit given", because the real default depends on the length of
    // the input, which is known only after parsing.
    if (!parse_args(args, 0, true, false, parsed, err)) {
        err << "usage: corvane-probe superjianpin <letters> [limit] [--layout=<name>]\n";
        return 2;
    }
    // One letter asks for 24 candidates and anything longer for 100: "n" gives 24, "nh" gives 100.
    // A limit still at 0 is replaced the same way, whatever set it.
    if (parsed.limit == 0) parsed.limit = parsed.input.size() == 1 ? 24 : 100;  // as the J mode asks
    return print_result(lm::query_super_jianpin_in_data_folder(data, parsed.input, parsed.scheme_type, parsed.limit,
                                                               *parsed.layout),
                        out, err);
}

int radical_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    LocalModeArgs parsed;
    if (!parse_args(args, 50, false, false, parsed, err)) {
        err << "usage: corvane-probe radical <code> [limit]\n";
        return 2;
    }
    const auto table = user_dictionary::RuntimeDirectories::defaults(data).resource_path("radical/decomposition.txt");
    // The query below returns only a list, which has no place for an error. Testing the table
    // first lets an unreadable file be reported with status 1 instead of looking like a code
    // without matches.
    if (!lm::cached_table(table)) {
        err << "cannot read " << table.string() << '\n';
        return 1;
    }
    return print_result({lm::query_text_table(table, parsed.input, parsed.limit), std::nullopt}, out, err);
}

}  // namespace

// These texts repeat the usage messages inside the commands, so a changed option or argument has
// to be updated in both places.
PROBE_COMMAND(number, "number <digits or expression> [limit]", number_command);
PROBE_COMMAND(calc, "calc <expression>", calc_command);
PROBE_COMMAND(emoji, "emoji <pinyin> [limit] [--layout=<name>] [--exact]", emoji_command);
PROBE_COMMAND(kaomoji, "kaomoji <pinyin> [limit] [--layout=<name>]", kaomoji_command);
PROBE_COMMAND(symbol, "symbol <code> [limit]", symbol_command);
PROBE_COMMAND(superjianpin, "superjianpin <letters> [limit] [--layout=<name>]", superjianpin_command);
PROBE_COMMAND(radical, "radical <code> [limit]", radical_command);
