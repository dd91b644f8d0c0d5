// corvane-config: inspect the folders and settings from the command line, and change one.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_paths.h"
#include "app/diagnostic_log.h"
#include "app/text.h"
#include "config/config.h"
#include "config/installed_template.h"
#include "config/key_writer.h"
#include "config/settings.h"
#include "config/settings_dump.h"
#include "config/text_setters.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"
#include "platform/terminal_input.h"
#include "platform/utf16.h"
#include "services/ai/connection_tests.h"
#include "services/misc/model_catalogue.h"
#include "services/misc/stats_store.h"
#include "services/misc/update_checker.h"
#include "ui/skins/builtin_skins.h"
#include "ui/skins/skin_resolution.h"

namespace {

using Args = std::vector<std::string>;

// Prints the folders the server would use. Creates nothing except the runtime folder.
int cmd_paths(const Args& args, const app::DataPaths& /*data*/, std::ostream& out, std::ostream& err) {
    if (!args.empty()) {
        err << "paths takes no arguments\n";
        return 2;
    }
    out << "data: " << app_paths::data_directory_utf8() << '\n';
    out << "config: " << platform::utf16_to_utf8(app_paths::config_directory()) << '\n';
    out << "log: " << diagnostic_log::expected_file_path().string() << '\n';
    try {
        const std::filesystem::path runtime = platform::runtime_directory();
        out << "runtime: " << runtime.string() << '\n';
    } catch (const std::exception& e) {
        // The reason already names the runtime folder and says what is wrong with it.
        err << "corvane-config: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

// Loads the settings the way the server does at start-up; says so, and why, when config.toml
// was not read.
void load_settings_for_printing(const app::DataPaths& data, std::ostream& err) {
    config::initialize(data, config::installed_template_path());
    if (config::settings_loaded()) return;
    err << "config.toml not loaded (" << config::settings_load_failure() << "); showing defaults\n";
}

// The known names a mistyped one may have meant, as the end of its message.
std::string suggestions(const std::vector<std::string>& names) {
    return names.empty() ? std::string()
                         : " (did you mean " + app::join_strings(names, ", ") + "?)";
}

// Prints one loaded value as compact JSON.
int cmd_get(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    if (args.size() != 1) {
        err << "get takes one SECTION.KEY\n";
        return 2;
    }
    load_settings_for_printing(data, err);
    const auto value = config::describe_setting(*config::current_settings(), args[0]);
    if (!value) {
        std::vector<std::string> names;
        for (const config::SettingValue& known :
             config::describe_settings(*config::current_settings()))
            names.push_back(known.name);
        err << "unknown key " << app::cut_for_printing(args[0])
            << suggestions(app::nearest_names(args[0], names)) << '\n';
        return 1;
    }
    out << *value << '\n';
    return 0;
}

// Prints every loaded value, one "section.key = value" a line.
int cmd_dump(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    if (!args.empty()) {
        err << "dump takes no arguments\n";
        return 2;
    }
    load_settings_for_printing(data, err);
    for (const config::SettingValue& value : config::describe_settings(*config::current_settings()))
        out << value.name << " = " << value.value << '\n';
    return 0;
}

// The candidate skins a configured id may name here: the built-in ones and those of the skins
// folder.
config::InstalledChoices installed_choices(const app::DataPaths& data) {
    config::InstalledChoices installed;
    for (const std::string_view id : skins::reserved_skin_ids()) installed.skin_ids.emplace_back(id);
    for (const skins::SkinManifest& skin : skins::scan_skins_folder(data.skins_folder()).skins)
        if (std::find(installed.skin_ids.begin(), installed.skin_ids.end(), skin.id) == installed.skin_ids.end())
            installed.skin_ids.push_back(skin.id);
    return installed;
}

using LineOutcome = platform::InputLine::Outcome;

// A value "-" is the next line of standard input, so that a token need not appear in the
// process list (at a terminal, asked for by `name` and typed unseen, through `input` when given);
// `value` is set when read.
LineOutcome read_value(const std::string& name, const std::string& typed, std::string& value,
                       platform::SecretInput* input = nullptr) {
    value = typed;
    if (typed != "-") return LineOutcome::read;
    const std::string prompt = name + ": ";
    platform::InputLine line = input != nullptr ? input->read_line(prompt) : platform::read_input_line(prompt);
    if (line.outcome == LineOutcome::read) value = std::move(line.text);
    return line.outcome;
}

// Why a value typed at a terminal is not used: the terminal may have dropped the end of it.
// `usage` is the command that pipes it in instead.
std::string line_limit_reason(const std::string& usage) {
    return "the line typed reached the " + std::to_string(platform::kTerminalLineLimit) +
           " bytes a terminal keeps of a line, so its end may be lost; pipe the value in instead: "
           "corvane-config " +
           usage + " < FILE";
}

// Changes one value through the writer that owns it, which checks it, writes config.toml and
// tells a running server; prints the value as config.toml now gives it (a credential masked).
int cmd_set(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    if (args.size() != 2) {
        err << "set takes SECTION.KEY VALUE\n";
        return 2;
    }
    const std::string& name = args[0];
    // Unseen from the start: what is typed ahead while the settings load stays off the screen.
    std::optional<platform::SecretInput> input;
    if (args[1] == "-") input.emplace();
    load_settings_for_printing(data, err);
    // Before a value "-" is asked for: a mistyped key costs no secret typed for nothing.
    const config::TextSetResult named = config::check_setting_name(name);
    if (!named.known) {
        err << "unknown key " << app::cut_for_printing(name)
            << suggestions(config::nearest_setting_names(name)) << '\n';
        return 1;
    }
    if (!named.writable) {
        err << "refused: " << name << " is not written by programs: " << config::unwritten_reason(name)
            << '\n';
        return 1;
    }
    // Nor does a file the save has to leave alone (a link to a read-only file, say), or for a
    // credential a key that cannot seal it.
    if (input) {
        if (const std::string why = config::save_refusal(name); !why.empty()) {
            err << "refused: " << name << " unchanged: " << why << '\n';
            return 1;
        }
    }
    std::string value;
    switch (read_value(name, args[1], value, input ? &*input : nullptr)) {
        case LineOutcome::read:
            break;
        case LineOutcome::ended:
            err << "set: no line on standard input for " << name << '\n';
            return 2;
        case LineOutcome::over_line_limit:
            err << "set: " << name << " unchanged: " << line_limit_reason("set " + name + " -")
                << '\n';
            return 2;
    }
    config::take_write_refusal();  // start-up's own writes are not this command's
    const config::TextSetResult result = config::set_setting_from_text(name, value);
    if (!result.accepted) {
        // Why writing failed, else what the key takes or the rule that refused the value.
        std::string why = config::take_write_refusal();
        if (why.empty()) why = config::refusal_reason(name, value, installed_choices(data));
        err << "refused: " << name << " unchanged: " << why << '\n';
        return 1;
    }
    // Read back as the server will read it, not as this process holds it.
    if (!config::load_settings()) {
        err << "set: " << name << " was written, but config.toml does not load back ("
            << config::settings_load_failure() << ")\n";
        return 1;
    }
    const auto value_now = config::describe_setting(*config::current_settings(), name);
    out << name << " = " << app::cut_for_printing(value_now.value_or("(set)")) << '\n';
    return 0;
}

// The kinds of the connection tests and the fields each reads, for the usage.
void print_test_kinds(std::ostream& err, bool model_lists) {
    err << "    KIND and its FIELDs:\n";
    for (const connection_test::ConnectionTestKind& row : connection_test::connection_test_kinds()) {
        if (model_lists && !row.lists_models) continue;
        const std::string_view fields = model_lists ? row.model_list_fields : row.test_fields;
        err << "      " << row.kind;
        if (!row.condition.empty()) err << " (" << row.condition << ")";
        err << ": ";
        if (!fields.empty())
            err << fields;
        else
            err << (model_lists ? "none" : "none, it tests the saved settings");
        err << '\n';
    }
}

void print_test_usage(std::ostream& err) { print_test_kinds(err, false); }
void print_list_models_usage(std::ostream& err) { print_test_kinds(err, true); }

// The request of a connection test from KIND FIELD=VALUE...; a value "-" is the next line of
// standard input. A field the kind does not read (names are case-sensitive) is refused before
// any value is read, with the fields it reads. 0, or the exit code after saying what is wrong.
int parse_request(const Args& args, bool model_lists, connection_test::ConnectionTestRequest& request,
                  std::ostream& err) {
    if (args.empty()) {
        err << "missing KIND\n";
        print_test_kinds(err, model_lists);
        return 2;
    }
    request.kind = args[0];
    std::vector<std::pair<std::string, std::string>> typed;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto equals = args[i].find('=');
        if (equals == std::string::npos || equals == 0) {
            err << "expected FIELD=VALUE, got " << app::cut_for_printing(args[i].substr(0, equals))
                << '\n';
            print_test_kinds(err, model_lists);
            return 2;
        }
        typed.emplace_back(args[i].substr(0, equals), args[i].substr(equals + 1));
    }
    // A kind nothing serves is said by the test itself.
    const bool served = model_lists ? connection_test::lists_models(request.kind)
                                    : connection_test::has_test(request.kind);
    const std::vector<std::string> fields = connection_test::kind_fields(request.kind, model_lists);
    for (const auto& [name, text] : typed) {
        if (!served || std::find(fields.begin(), fields.end(), name) != fields.end()) continue;
        err << "unknown field " << app::cut_for_printing(name) << " for " << request.kind
            << suggestions(app::nearest_names(name, fields)) << "; " << request.kind;
        if (fields.empty())
            err << " reads no fields, it tests the saved settings\n";
        else
            err << " reads " << app::join_strings(fields, ", ") << '\n';
        return 2;
    }
    for (const auto& [name, text] : typed) {
        std::string value;
        const LineOutcome outcome = read_value(name, text, value);
        if (outcome == LineOutcome::ended) value.clear();
        if (outcome == LineOutcome::over_line_limit) {
            const std::string command = model_lists ? "list-models" : "test";
            err << command << ": " << name << " not used: "
                << line_limit_reason(command + ' ' + request.kind + ' ' + name + "=-") << '\n';
            return 2;
        }
        request.fields[name] = value;
    }
    return 0;
}

// Runs one connection test with the given fields; prints "ok" or "failed" and the sentence, its
// controls escaped: the service has its say in it.
int cmd_test(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    connection_test::ConnectionTestRequest request;
    if (const int refused = parse_request(args, false, request, err)) return refused;
    load_settings_for_printing(data, err);  // the [network] proxy
    const connection_test::ConnectionTestResult result = connection_test::run(request);
    out << (result.ok ? "ok " : "failed ") << app::escaped_for_terminal(result.message) << '\n';
    if (!connection_test::has_test(request.kind)) print_test_usage(err);
    return result.ok ? 0 : 1;
}

// Prints the provider's model ids, one a line, their controls escaped.
int cmd_list_models(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    connection_test::ConnectionTestRequest request;
    if (const int refused = parse_request(args, true, request, err)) return refused;
    load_settings_for_printing(data, err);
    const connection_test::ModelListResult result = connection_test::list_models(request);
    if (!result.ok) {
        err << app::escaped_for_terminal(result.message) << '\n';
        if (!connection_test::lists_models(request.kind)) print_list_models_usage(err);
        return 1;
    }
    for (const std::string& model : result.models) out << app::escaped_for_terminal(model) << '\n';
    return 0;
}

// Prints the stored typing statistics, one line a day. Says so when statistics are off, as nothing
// is then being collected, and when they are on but nothing was stored yet.
int cmd_stats(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    if (!args.empty()) {
        err << "stats takes no arguments\n";
        return 2;
    }
    load_settings_for_printing(data, err);
    const bool enabled = config::statistics_enabled();
    if (!enabled)
        err << "statistics are off (statistics.enabled = false); "
               "corvane-config set statistics.enabled true turns them on\n";
    const auto nothing_yet = [&] {
        if (enabled) err << "nothing counted yet: the statistics count what the clients report while they are on\n";
        return 0;
    };
    const std::filesystem::path path = data.file(stats::kStatsFileName);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return nothing_yet();
    std::string error;
    const auto store = stats::StatsStore::open(path, error);
    std::vector<stats::DailyStatsRow> rows;
    if (!store || !store->query_daily(rows, error)) {
        err << "corvane-config: " << error << '\n';
        return 1;
    }
    if (rows.empty()) return nothing_yet();
    for (const stats::DailyStatsRow& row : rows)
        out << "day=" << row.day_key << " cjk=" << row.cjk << " latin=" << row.latin << " digit=" << row.digit
            << " punct=" << row.punct << " other=" << row.other << " active_ms=" << row.active_ms << '\n';
    return 0;
}

// Seconds since the epoch as local date and time.
std::string local_time(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[64];
    if (::localtime_r(&time, &parts) == nullptr) return std::to_string(seconds);
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts));
}

// Runs an update check now (with --force, whether or not one is due) and prints its status and
// the newest known release; a check that was not due says why it did not run, and one that
// reached no source ends 1.
int cmd_update_check(const Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    if (args.size() > 1 || (args.size() == 1 && args[0] != "--force")) {
        err << "update-check takes only --force\n";
        return 2;
    }
    const updates::UpdateCheckResult result = updates::run_update_check(!args.empty());
    out << platform::utf16_to_utf8(result.status) << '\n';
    if (result.latest)
        out << "latest " << app::escaped_for_terminal(result.latest->version) << ' '
            << app::escaped_for_terminal(result.latest->url) << '\n';
    // A check that reached neither source failed, even when a release is known from before.
    if (result.fetched && result.sources_answered == 0) {
        err << "check failed: neither the web site nor the release repository gave a feed\n";
        return 1;
    }
    switch (result.skipped) {
    case updates::CheckSkipped::no: return 0;
    case updates::CheckSkipped::automatic_off: err << "not checked: automatic checks are off"; break;
    case updates::CheckSkipped::recent_success:
        err << "not checked: the last check succeeded at " << local_time(result.last) << ", the next is due at "
            << local_time(result.next);
        break;
    case updates::CheckSkipped::recent_attempt:
        err << "not checked: the last check was tried at " << local_time(result.last) << ", the next is due at "
            << local_time(result.next);
        break;
    }
    err << "; update-check --force checks now\n";
    return 0;
}

// Lists the grammar models ("ID STATE PERCENT" a row); with a job, starts it and lists them once
// it has ended.
int cmd_grammar_models(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    const bool job = !args.empty();
    if (job && !((args.size() == 2 && (args[0] == "download" || args[0] == "remove")) ||
                 (args.size() == 3 && args[0] == "import"))) {
        err << "grammar-models takes nothing, download ID, import ID FILE or remove ID\n";
        return 2;
    }
    if (job && args[0] == "import") {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(args[2], ec);
        if (!std::filesystem::exists(status)) {
            err << "no file " << app::cut_path_for_printing(args[2]) << '\n';
            return 1;
        }
        if (!std::filesystem::is_regular_file(status)) {
            err << app::cut_path_for_printing(args[2]) << " is not a regular file\n";
            return 1;
        }
    }
    if (job && !model_catalogue::find_entry(args[1])) {
        std::vector<std::string> ids;
        for (const model_catalogue::ModelCatalogueEntry& entry : model_catalogue::entries())
            ids.emplace_back(entry.id);
        err << "refused: " << args[0] << ' ' << app::cut_for_printing(args[1])
            << ": no model has that id" << suggestions(app::nearest_names(args[1], ids))
            << "; the models: " << app::join_strings(ids, ", ") << '\n';
        return 1;
    }
    load_settings_for_printing(data, err);
    model_catalogue::ModelJobs jobs;
    // An import over an installed model would leave it as it is and drop the user's file.
    if (job && args[0] == "import" && jobs.status_all().at(args[1]).state == "ready") {
        err << "refused: import " << args[1] << ": " << args[1] << " is installed already; "
            << "grammar-models remove " << args[1] << " first to import " << app::cut_path_for_printing(args[2])
            << " in its place\n";
        return 1;
    }
    if (job) {
        const std::string& id = args[1];
        const bool accepted = args[0] == "download" ? jobs.download(id)
                              : args[0] == "import" ? jobs.import_file(id, args[2])
                                                    : jobs.remove_model(id);
        if (!accepted) {
            err << "refused: " << args[0] << ' ' << id << '\n';
            return 1;
        }
        // The job runs on a thread of its own; the process must not end before it does.
        for (;;) {
            const model_catalogue::ModelStatus status = jobs.status_all().at(id);
            if (status.state != "downloading" && status.state != "importing") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    int result = 0;
    for (const auto& [id, status] : jobs.status_all()) {
        out << id << ' ' << status.state << ' ' << status.percent;
        if (!status.message.empty()) out << ' ' << app::escaped_for_terminal(status.message);
        out << '\n';
        if (job && id == args[1] && status.state == "error") result = 1;
    }
    return result;
}

struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err);
    void (*more_usage)(std::ostream& err) = nullptr;
};

constexpr Command kCommands[] = {
    {"paths", "paths", cmd_paths},
    {"get", "get SECTION.KEY", cmd_get},
    {"dump", "dump", cmd_dump},
    {"set", "set SECTION.KEY VALUE (VALUE - reads a line of standard input)", cmd_set},
    {"test", "test KIND FIELD=VALUE... (VALUE - reads a line of standard input)", cmd_test, print_test_usage},
    {"list-models", "list-models KIND FIELD=VALUE...", cmd_list_models, print_list_models_usage},
    {"stats", "stats", cmd_stats},
    {"update-check", "update-check [--force]", cmd_update_check},
    {"grammar-models", "grammar-models [download ID | import ID FILE | remove ID]", cmd_grammar_models},
};

void print_usage(std::ostream& to) {
    to << "usage:\n";
    for (const Command& command : kCommands) {
        to << "  corvane-config " << command.usage << '\n';
        if (command.more_usage != nullptr) command.more_usage(to);
    }
    to << "  corvane-config --help, -h (prints this)\n";
}

int usage(std::ostream& err) {
    print_usage(err);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(std::cerr);
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h") {
        print_usage(std::cout);
        return 0;
    }
    const Args args(argv + 2, argv + argc);
    const app::DataPaths data = app_paths::resolve_data_paths();
    for (const Command& command : kCommands) {
        if (command.name == name) return command.run(args, data, std::cout, std::cerr);
    }
    std::cerr << "corvane-config: unknown subcommand '" << app::cut_for_printing(name) << "'\n";
    return usage(std::cerr);
}
