// corvane-config: inspect the folders and settings from the command line.

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_paths.h"
#include "app/diagnostic_log.h"
#include "app/text.h"
#include "platform/runtime_dir.h"

namespace {

using Args = std::vector<std::string>;

// Prints the folders the server would use. Creates nothing except the runtime folder.
int cmd_paths(const Args& args, std::ostream& out, std::ostream& err) {
    if (!args.empty()) {
        err << "paths takes no arguments\n";
        return 2;
    }
    out << "data: " << app_paths::data_directory_utf8() << '\n';
    out << "config: " << wide_to_utf8(app_paths::config_directory()) << '\n';
    out << "log: " << diagnostic_log::expected_file_path().string() << '\n';
    try {
        out << "runtime: " << platform::runtime_directory().string() << '\n';
    } catch (const std::exception& e) {
        out << "runtime: \n";
        err << "runtime folder unusable: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

constexpr Command kCommands[] = {
    {"paths", "paths", cmd_paths},
};

int usage(std::ostream& err) {
    err << "usage:\n";
    for (const Command& command : kCommands) err << "  corvane-config " << command.usage << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(std::cerr);
    const std::string_view name = argv[1];
    const Args args(argv + 2, argv + argc);
    for (const Command& command : kCommands) {
        if (command.name == name) return command.run(args, std::cout, std::cerr);
    }
    std::cerr << "corvane-config: unknown subcommand '" << name << "'\n";
    return usage(std::cerr);
}
