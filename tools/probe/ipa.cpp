// ipa <input>...: what the IPA input mode offers for each composition, from the CIN table of
// the data folder's ipa folder: "prompt\t<line>" when there is a prompt, then one candidate
// per line.
#include <exception>
#include <ostream>

#include "engine/candidates/ipa/cin_table.h"
#include "engine/candidates/ipa/input_mode.h"
#include "tools/probe/probe.h"

namespace {

int ipa_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << "usage: corvane-probe ipa <input>...\n";
        return 2;
    }
    const ipa::LoadedCinTable* loaded = nullptr;
    try {
        loaded = &ipa::current_cin_table(data.ipa_folder());
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 1;
    }
    for (const std::string& input : args) {
        const std::string prompt = ipa::mode_prompt(input);
        if (!prompt.empty()) out << "prompt\t" << prompt << '\n';
        for (const std::string& symbol : ipa::mode_candidates(loaded->table, input)) out << symbol << '\n';
    }
    return 0;
}

}  // namespace

PROBE_COMMAND(ipa, "ipa <input>...", ipa_command);
