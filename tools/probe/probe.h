#pragma once
// corvane-probe drives the engine from the command line. Each subcommand lives in its
// own file here and registers itself; output is plain text, one item per line.

#include <iosfwd>
#include <string>
#include <vector>

#include "app/data_paths.h"

namespace probe {

using Args = std::vector<std::string>;
// Returns the process exit status; 2 means the arguments were wrong. `data` is resolved once,
// in main.
using Handler = int (*)(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err);

struct Registrar {
    Registrar(const char* name, const char* usage, Handler handler);
};

// A candidate limit given on the command line: a whole decimal number, nothing else.
bool parse_limit(const std::string& text, int& limit);

}  // namespace probe

// PROBE_COMMAND(name, "usage", handler) at namespace scope in a file of tools/probe/.
#define PROBE_COMMAND(ident, usage, handler) \
    static const ::probe::Registrar probe_registrar_##ident(#ident, usage, handler)
