// corvane-probe layout <name> <code>...: what each two-key code reads as under a layout.
#include <ostream>

#include "catalogues/shuangpin_layout.h"
#include "catalogues/shuangpin_text.h"
#include "tools/probe/probe.h"

namespace {

int layout_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) {
        err << "usage: corvane-probe layout <name> <code>...\n";
        return 2;
    }
    const shuangpin::ShuangpinLayout* layout = shuangpin::find_layout(args[0]);
    // An unknown name is detected by comparing names, as find_layout then hands back some other
    // layout. The result is used without a null test, so it must always point to one. The run goes
    // on with that layout after the warning.
    if (layout->name != args[0]) err << "layout " << args[0] << " not found, using " << layout->name << '\n';
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string syllable = shuangpin_text::decode_pair(args[i], *layout);
        // A code with no reading prints "-" and does not change the status, so there is one output
        // line per code, in the order given.
        out << (syllable.empty() ? "-" : syllable) << '\t' << args[i] << '\n';
    }
    return 0;
}

}  // namespace

PROBE_COMMAND(layout, "layout <name> <code>...", layout_command);
