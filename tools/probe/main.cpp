#include <unistd.h>

#include <charconv>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "app/app_paths.h"
#include "app/text.h"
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

namespace {

// Runs one command with its output caught in `out` and `err`; its exit status.
int run_command(const std::string& name, const probe::Args& args, const app::DataPaths& data, std::ostream& out,
                std::ostream& err) {
    try {
        return probe::commands().at(name).handler(args, data, out, err);
    } catch (const std::exception& e) {
        err << "corvane-probe: " << e.what() << "\n";
        return 1;
    }
}

int print_usage(std::ostream& err) {
    err << "usage: corvane-probe <command> [args...]\n"
           "       corvane-probe batch (commands on standard input, one a line, arguments split by tabs)\n"
           "       corvane-probe --help, -h (prints this)\n";
    for (const auto& [name, command] : probe::commands()) err << "  " << command.usage << "\n";
    return 2;
}

int unknown_command(const std::string& name, std::ostream& err) {
    err << "corvane-probe: unknown command '" << app::cut_for_printing(name) << "'\n";
    return print_usage(err);
}

// Commands read from standard input until its end or an empty line, each run in this process
// (so that one start and one data load serve many), with its answer framed on standard output:
// "status N out M err K", a newline, then the M bytes it printed and the K bytes of its errors.
// An unknown command answers as on the command line: named, with status 2 and the usage.
int run_batch(const app::DataPaths& data) {
    // Frames go to the real standard output; whatever a library prints there goes to stderr.
    const int frames_fd = ::dup(STDOUT_FILENO);
    if (frames_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    const auto write_all = [frames_fd](const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(frames_fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    };
    for (std::string line; std::getline(std::cin, line) && !line.empty();) {
        probe::Args words;
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            words.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        std::ostringstream out;
        std::ostringstream err;
        const int status = probe::commands().contains(words[0])
                               ? run_command(words[0], probe::Args(words.begin() + 1, words.end()), data, out, err)
                               : unknown_command(words[0], err);
        const std::string o = out.str();
        const std::string e = err.str();
        if (!write_all("status " + std::to_string(status) + " out " + std::to_string(o.size()) + " err " +
                       std::to_string(e.size()) + "\n" + o + e))
            return 1;
    }
    ::close(frames_fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto& table = probe::commands();
    if (argc < 2) return print_usage(std::cerr);
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        print_usage(std::cout);
        return 0;
    }
    // batch takes its commands on standard input, none after it.
    if (first == "batch" && argc > 2) return print_usage(std::cerr);
    const bool batch = first == "batch";
    if (!batch && table.find(argv[1]) == table.end()) return unknown_command(argv[1], std::cerr);
    try {
        const app::DataPaths data = app_paths::resolve_data_paths();
        if (batch) return run_batch(data);
        return run_command(argv[1], probe::Args(argv + 2, argv + argc), data, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "corvane-probe: " << e.what() << "\n";
        return 1;
    }
}
