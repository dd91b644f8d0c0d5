#include <charconv>
#include <iostream>
#include <map>
#include <string>

#include "app/app_paths.h"
#include "config/config.h"
#include "config/installed_template.h"
#include "tools/probe/probe.h"

namespace probe {
namespace {
struct Command {
    std::string usage;
    Handler handler;
};
std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> table;
    return table;
}
}  // namespace

Registrar::Registrar(const char* name, const char* usage, Handler handler) {
    commands()[name] = Command{usage, handler};
}

void load_settings(const app::DataPaths& data) {
    static const bool loaded = [&data] {
        config::initialize(data, config::installed_template_path());
        return true;
    }();
    (void)loaded;
}

bool parse_limit(const std::string& text, int& limit) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, limit);
    return error == std::errc() && stop == end;
}

bool parse_hold_ms(const std::string& text, long& ms) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, ms);
    return error == std::errc() && stop == end && ms >= 0 && ms <= 60000;
}
}  // namespace probe

int main(int argc, char** argv) {
    const auto& table = probe::commands();
    if (argc < 2 || table.find(argv[1]) == table.end()) {
        std::cerr << "usage: corvane-probe <command> [args...]\n";
        for (const auto& [name, command] : table) std::cerr << "  " << command.usage << "\n";
        return 2;
    }
    probe::Args args(argv + 2, argv + argc);
    try {
        const app::DataPaths data = app_paths::resolve_data_paths();
        return table.at(argv[1]).handler(args, data, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "corvane-probe: " << e.what() << "\n";
        return 1;
    }
}
