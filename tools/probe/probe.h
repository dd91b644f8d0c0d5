#pragma once
// corvane-probe drives the engine from the command line. Each subcommand lives in its
// own file here and registers itself; output is plain text, one item per line.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_paths.h"
#include "engine/schemes/word_item.h"

namespace probe {

using Args = std::vector<std::string>;
// Returns the process exit status; 2 means the arguments were wrong. `data` is resolved once,
// in main.
using Handler = int (*)(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err);

struct Registrar {
    Registrar(const char* name, const char* usage, Handler handler);
};

// The candidates a scheme's provider gives for `keys` typed into it, as `query` lists them;
// nullopt for a scheme `query` does not know.
std::optional<std::vector<schemes::WordItem>> query_candidates(const std::string& scheme, const std::string& keys,
                                                               const app::DataPaths& data);

// A candidate limit given on the command line: a whole decimal number, nothing else.
bool parse_limit(const std::string& text, int& limit);

// How long a key is held (--hold-ms): whole milliseconds from 0 to a minute, nothing else.
bool parse_hold_ms(const std::string& text, long& ms);

// What record and dictate say when the microphone does not open.
inline constexpr std::string_view kNoMicrophone = "cannot start the microphone (is a PulseAudio server running?)";

// Loads config.toml from the configuration folder as the server does at start-up, so that what
// the engine gives here is what a user with those settings sees. Only the commands that read
// settings call it: the others leave the folders alone.
void load_settings(const app::DataPaths& data);

}  // namespace probe

// PROBE_COMMAND(name, "usage", handler) at namespace scope in a file of tools/probe/.
#define PROBE_COMMAND(ident, usage, handler) \
    static const ::probe::Registrar probe_registrar_##ident(#ident, usage, handler)
