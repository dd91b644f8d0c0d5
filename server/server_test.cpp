// CorvaneServer as a session starts it: the real binary on small data folders built here, in a
// private runtime folder, ended by signals, judged by its exit status, its messages, the files it
// leaves and the order of its diagnostic log.
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/diagnostic_log.h"
#include "server/server.h"
#include "app/server_running.h"
#include "app/sqlite_db.h"
#include "ipc/protocol/pipe_messages.h"
#include "platform/clipboard_listener.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/desktop/x11_input.h"
#include "platform/exit_status.h"
#include "platform/message_pipe.h"
#include "platform/named_lock.h"
#include "platform/pipe_kinds.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/ui_apartment.h"
#include "platform/utf16.h"
#include "engine/candidates/english/english_db.h"
#include "services/voice/doubao_frames.h"
#include "services/voice/voice_service.h"
#include "session/editing/learning_jobs.h"
#include "tests/support/copied_texts.h"
#include "tests/support/x11_keyboard.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/loopback_websocket_server.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"
#include "tests/support/text_readers.h"
#include "tests/support/x11_compositor.h"
#include "tests/support/x11_focused_target.h"
#include "tests/support/x11_other_program.h"
#include "tests/support/x11_pointer.h"
#include "tests/support/x11_selection_reader.h"
#include "tests/support/xvfb_clipboard_owner.h"
#include "tests/support/xvfb_server.h"
#include "tools/client/candidate_page.h"
#include "tools/client/pipe_client.h"

namespace {

// For the tests that run the server in this process: SIGTERM blocked here too, so that the signal
// sent to this process reaches only the server's own watcher.
void block_stop_signal() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::LoopbackHttpServer;

const char* const kLogName = "TarnwickIME诊断日志.log";

using testsupport::read_if_there;
using testsupport::ServerProcess;

// Every entry below a folder, relative to it.
std::vector<std::string> entries_below(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(fs::relative(entry.path(), folder));
    std::sort(names.begin(), names.end());
    return names;
}

// Whether `lines` appear in `text` in this order.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << line << "\" missing after offset " << at << " in\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// The client step that reports Caps Lock on: a digit then commits the Chinese text, not its reading.
constexpr const char* kCapsLockOn = "packet:7:0:0x60000000";

// How often `part` occurs in `text`.
std::size_t count_lines(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The first row of the page that `corvane-client … page` printed ("1. " onwards); empty without one.
std::string first_page_row(const std::string& out) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("1. ")) return line;
    return {};
}

// When the first diagnostic log line holding `part` was written, in milliseconds since the start
// of its day (its stamp is "YYYY-MM-DD HH:MM:SS.mmm"); nullopt without one.
std::optional<std::int64_t> logged_ms(const std::string& log, const std::string& part) {
    const std::size_t at = log.find(part);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t line = log.rfind('\n', at);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    const std::size_t time = log.find(' ', start);
    if (time == std::string::npos ||
        std::sscanf(log.c_str() + time + 1, "%d:%d:%d.%d", &hours, &minutes, &seconds, &millis) != 4)
        return std::nullopt;
    return ((static_cast<std::int64_t>(hours) * 60 + minutes) * 60 + seconds) * 1000 + millis;
}

// The client's steps for each of `letters` as a key of its own, with the request's flags: unlike
// the type step, typing that asks for no window after each key (a late candidate joins only a
// page that the window has not painted yet).
std::vector<std::string> typed(const std::string& letters, const std::string& flags = "0") {
    std::vector<std::string> steps;
    for (const char c : letters)
        steps.push_back(fmt::format("key:0x{:X}:{}:{}", static_cast<int>(c - 'a' + 'A'), c, flags));
    return steps;
}

class CorvaneServer : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        fs::create_directories(root / "home");
        // A server outside probe mode starts the update monitor: it must never go online here.
        ASSERT_TRUE(platform::registry::write_string(platform::registry::Hive::current_user, "Software\\Corvane\\Updates",
                                                     "Automatic", u"0"));
    }

    bool fonts_installed() const { return testsupport::ipa_fonts_installed(); }
    fs::path runtime() const { return root / "run" / "corvane-quennel"; }
    // How the last server ended, as it recorded it for a watchdog.
    std::string exit_record() const { return read_if_there(runtime() / "CorvaneServer.exit"); }
    std::string log_of(const fs::path& data) const { return read_if_there(data / "logs" / kLogName); }
    bool log_has(const fs::path& data, const std::string& text) const {
        return testsupport::poll_until([&] { return log_of(data).find(text) != std::string::npos; });
    }
    // The last step of a client that stays (reading on) until the test calls go_on(): a client
    // that read for a fixed time could be gone before a slow server has done what is checked.
    std::string until_go_on(const std::string& name = "go-on") const { return "until-file:" + (root / name).string(); }
    void go_on(const std::string& name = "go-on") const { testsupport::write_file(root / name, ""); }
    // For a server run in this process: a data folder of its own, the stop signal blocked as the
    // server's main blocks it, and the standard services but for a voice step that sends this
    // process SIGTERM, then does `then` (standing in for a step that is slow or never ends).
    server::ServiceRegistry stopped_in_the_voice_step(const fs::path& data, std::function<void()> then) {
        testsupport::write_server_data_folder(data);
        data_env_.emplace("TARNWICK_IME_DATA_DIR", data.string());
        block_stop_signal();
        server::ServiceRegistry services = server::standard_services();
        services.at("voice").start = [then = std::move(then)](const app::DataPaths&, app::ServerEnd&) {
            ::kill(::getpid(), SIGTERM);
            then();
        };
        return services;
    }

    testsupport::TempDir root;
    testsupport::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (root / "run").string()};
    testsupport::ScopedEnv home{"HOME", (root / "home").string()};
    testsupport::ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    testsupport::ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
    testsupport::ScopedEnv config_dir{"TARNWICK_IME_CONFIG_DIR", std::nullopt};
    testsupport::ScopedEnv registry{"CORVANE_REGISTRY_HKCU", (root / "hkcu.toml").string()};
    std::optional<testsupport::ScopedEnv> data_env_;
};

// Asked for its usage, the server prints it and ends: no lock, no record, no watchdog, no file.
TEST_F(CorvaneServer, HelpPrintsTheUsageAndStartsNothing) {
    for (const char* help : {"--help", "-h"}) {
        const fs::path data = root / (std::string("data") + help);
        fs::create_directories(data);
        ServerProcess server(CORVANE_SERVER, data, {help});
        EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0) << help << server.err();
        EXPECT_EQ(server.out(), server::kUsage) << help;
        EXPECT_EQ(server.err(), "") << help;
        EXPECT_TRUE(entries_below(data).empty()) << help;
        EXPECT_TRUE(entries_below(root / "run").empty()) << help;
    }
    // Only as an argument of its own, unlike the other switches.
    const struct {
        std::vector<const char*> argv;
        bool asks;
    } cases[] = {
        {{"CorvaneServer", "--pipe-probe", "-h"}, true},
        {{"CorvaneServer", "--help", "--watchdog-managed"}, true},
        {{"CorvaneServer", "--helpful", "-hx", "a--help", "-H"}, false},
        {{"CorvaneServer"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::asks_for_usage(static_cast<int>(c.argv.size()), c.argv.data()), c.asks) << c.argv.back();
}

TEST(ServerCommandLine, SwitchesAreFoundAnywhere) {
    const char* const argv[] = {"CorvaneServer", "--x", "a--pipe-probeb", "--watchdog-managed"};
    const std::string line = server::command_line(4, argv);
    EXPECT_EQ(line, "--x a--pipe-probeb --watchdog-managed");
    EXPECT_EQ(server::command_line(1, argv), "");
    struct Case {
        std::string_view line;
        std::string_view name;
        bool found;
    };
    const Case cases[] = {
        {line, server::kProbeSwitch, true},
        {line, server::kWatchdogManagedSwitch, true},
        {"--pipe-prob", server::kProbeSwitch, false},
        {"", server::kProbeSwitch, false},
        {"--PIPE-PROBE", server::kProbeSwitch, false},
    };
    for (const Case& c : cases) EXPECT_EQ(server::has_switch(c.line, c.name), c.found) << c.line << " " << c.name;
}

// The early ends that need no data folder: another server holds the session, or the UI apartment
// cannot be entered. Neither reads the settings, so the data folder stays empty.
TEST_F(CorvaneServer, EarlyEndsTouchNoDataFile) {
    testsupport::ScopedEnv data("TARNWICK_IME_DATA_DIR", (root / "data").string());
    fs::create_directories(root / "data");
    {
        auto held = platform::SingleInstanceLock::try_take(server::kSingleInstanceName);
        ASSERT_TRUE(held);
        EXPECT_EQ(server::run("--pipe-probe"), 0);
    }
    server::ServiceRegistry services = server::standard_services();
    services.enter_ui_apartment = [] { return false; };
    EXPECT_EQ(server::run("--pipe-probe", services), platform::kExitStartupFailure);
    EXPECT_TRUE(entries_below(root / "data").empty());
    // Only the end the server recorded (not the one that found the lock taken) is in the runtime
    // folder: no socket, section, event file or lock.
    EXPECT_EQ(entries_below(runtime()), std::vector<std::string>{"CorvaneServer.exit"});
    EXPECT_EQ(exit_record(), fmt::format("{} {}", ::getpid(), platform::kExitStartupFailure));
}

TEST_F(CorvaneServer, SecondServerEndsAtOnceWithoutTouchingAnyFile) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    testsupport::write_server_data_folder(root / "data");
    ServerProcess first(CORVANE_SERVER, root / "data", {"--pipe-probe"});
    ASSERT_TRUE(log_has(root / "data", "server start-up: ready")) << first.err();
    const auto runtime_before = entries_below(runtime());

    fs::create_directories(root / "second");
    for (const char* mode : {"--pipe-probe", "--watchdog-managed"}) {
        ServerProcess second(CORVANE_SERVER, root / "second", {mode});
        EXPECT_EQ(second.wait(), 0) << mode;
        EXPECT_EQ(second.err(), "") << mode;
        EXPECT_TRUE(entries_below(root / "second").empty()) << mode;
        EXPECT_EQ(entries_below(runtime()), runtime_before) << mode;
    }
    EXPECT_EQ(first.stop(SIGTERM), platform::kExitStop);
}

// A runtime folder whose longest pipe path passes the socket limit by one byte ends start-up
// with the folder and the limit named, and a status after which no watchdog starts it again: a
// server that ran on could never be reached. The settings never load, yet their log switch says
// whether the diagnostic log gets the reason; nothing else in the data folder changes.
TEST_F(CorvaneServer, ARuntimeFolderTooLongForThePipesEndsStartUp) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const std::string longest = "/corvane-quennel/CorvaneToTsfWorkerThreadNamedPipe";
    const fs::path base = root / "run" / "";
    const fs::path deep = base.string() + std::string(platform::kMaxPipePathBytes + 1 - base.native().size() - longest.size(), 'r');
    fs::create_directories(deep);
    fs::permissions(deep, fs::perms::owner_all);
    testsupport::ScopedEnv long_runtime("XDG_RUNTIME_DIR", deep.string());
    const fs::path folder = deep / "corvane-quennel";
    const std::string why = fmt::format("the runtime folder {} is too long for the pipes", folder.string());
    for (const bool log_on : {true, false}) {
        const fs::path data = root / (log_on ? "logged" : "unlogged");
        testsupport::write_server_data_folder(data);
        testsupport::write_file(data / "config.toml", fmt::format("[general]\ndiagnostic_log = {}\n", log_on));
        std::vector<std::string> expected = entries_below(data);
        if (log_on) expected.insert(expected.end(), {"logs", std::string("logs/") + kLogName});
        std::sort(expected.begin(), expected.end());

        ServerProcess server(CORVANE_SERVER, data, {"--pipe-probe"});
        EXPECT_EQ(server.wait(), platform::kExitCannotStart) << server.err();
        EXPECT_NE(server.err().find(why), std::string::npos) << server.err();
        EXPECT_NE(server.err().find(fmt::format("at most {}", platform::kMaxPipePathBytes)), std::string::npos)
            << server.err();
        EXPECT_FALSE(fs::exists(folder / "CorvaneNamedPipe"));
        EXPECT_EQ(log_of(data).find("server start-up failed: " + why) != std::string::npos, log_on) << log_of(data);
        EXPECT_EQ(entries_below(data), expected) << "log " << log_on;
    }
}

// A save killed midway leaves its temporary file beside the file it was saving. The server
// removes those whose writer has ended when it starts, and nothing else.
TEST_F(CorvaneServer, StartUpRemovesTemporaryFilesOfEndedWriters) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    const auto child = platform::spawn_process("/bin/true", {});
    ASSERT_TRUE(child.started) << child.error;
    platform::wait_process(child.pid);
    const std::string dead = std::to_string(child.pid);
    const std::string alive = std::to_string(::getpid());
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
    const std::vector<fs::path> abandoned = {
        data / ("config.toml." + dead + ".k3Jd9a.tmp"),
        data / ("ai_providers.json." + dead + ".Q0q0Q0.tmp"),
        data / ("clipboard_history.json." + dead + ".abcdef.tmp"),
        data / "ipa" / ("rule-selection.txt." + dead + ".abcdef.tmp"),
        runtime() / ("CorvaneServer.instance." + dead + ".x1y2z3.tmp"),
        root / ("hkcu.toml." + dead + ".x1y2z3.tmp"),
    };
    const std::vector<fs::path> kept = {
        data / ("config.toml." + alive + ".k3Jd9a.tmp"),  // its writer still runs
        data / "config.toml.tmp",
        data / ("orvel.db." + dead + ".abcdef.tmp"),  // never saved that way
        data / ("mine." + dead + ".abcdef.tmp"),
    };
    for (const fs::path& file : abandoned) testsupport::write_file(file, "half a save");
    for (const fs::path& file : kept) testsupport::write_file(file, "half a save");
    {
        ServerProcess server(CORVANE_SERVER, data, {"--pipe-probe"});
        ASSERT_TRUE(log_has(data, "server start-up: ready")) << server.err();
        EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << server.err();
    }
    for (const fs::path& file : abandoned) {
        EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_NE(log_of(data).find("removed the abandoned temporary file " + file.string()), std::string::npos)
            << file;
    }
    for (const fs::path& file : kept) EXPECT_EQ(read_if_there(file), "half a save") << file;
}

// Start-up names the backend the settings ask for and the one its first session runs.
TEST_F(CorvaneServer, StartUpLogsTheSessionBackend) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const struct {
        const char* input;  // the [input] section
        const char* line;
    } cases[] = {
        {"session_backend = \"\"\nschema = \"quanpin\"\n", "configured=legacy, effective=engine-quanpin, scheme=quanpin"},
        {"session_backend = \"Engine\"\nschema = \"shuangpin\"\n",
         "configured=engine, effective=engine-shuangpin, scheme=shuangpin"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path data = root / ("data" + std::to_string(n++));
        testsupport::write_server_data_folder(data);
        testsupport::write_file(data / "config.toml", std::string("[general]\ndiagnostic_log = true\n[input]\n") + c.input);
        ServerProcess server(CORVANE_SERVER, data, {"--pipe-probe"});
        ASSERT_TRUE(log_has(data, "server start-up: ready")) << server.err();
        EXPECT_TRUE(in_order(log_of(data), {"server start-up: input session",
                                            std::string("Input session backend ") + c.line,
                                            "server start-up: ready"}));
        EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << server.err();
    }
}

// A packaged CIN table may be a link to the table's real place; the server starts on it.
TEST_F(CorvaneServer, StartsOnALinkedCinTable) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    fs::rename(data / "ipa" / "ipa.cin", root / "packaged.cin");
    fs::create_symlink(root / "packaged.cin", data / "ipa" / "ipa.cin");
    ServerProcess server(CORVANE_SERVER, data, {"--pipe-probe"});
    ASSERT_TRUE(log_has(data, "server start-up: ready")) << server.err() << log_of(data);
    EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << server.err();
}

// Frames from corvane-client reach stats.db through the statistics pipe in probe mode; a frame
// that claims another process is dropped with its line. An event far ahead is filed under its
// own day with the others.
TEST_F(CorvaneServer, StatisticsFramesLandInTheStore) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    testsupport::write_file(data / "config.toml", "[general]\ndiagnostic_log = true\n[statistics]\nenabled = true\n");
    const std::int64_t noon = 1741608000000;          // 2025-03-10 12:00 UTC
    const std::int64_t far_noon = 10413835200000;     // 2300-01-01 12:00 UTC
    const std::string events =
        fmt::format("stats:{}/2/1/0/0/0,{}/4/0/0/0/1,{}/3/0/1/0/0", noon, far_noon, noon + 3500);
    {
        ServerProcess server(CORVANE_SERVER, data, {"--pipe-probe"});
        ASSERT_TRUE(log_has(data, "server start-up: ready")) << server.err();
        ServerProcess client(CORVANE_CLIENT, root / "client", {events});
        EXPECT_EQ(client.wait(), 0) << read_if_there(root / "client.out");
        ServerProcess foreign(CORVANE_CLIENT, root / "foreign", {"--source-pid=1", events});
        EXPECT_EQ(foreign.wait(), 0);
        EXPECT_TRUE(log_has(data, "stats: dropped frame: source process id does not match the pipe client"));
        EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << server.err();
    }
    const auto local_day = [](std::int64_t ms) {
        const std::time_t seconds = ms / 1000;
        std::tm local{};
        localtime_r(&seconds, &local);
        return fmt::format("{:04}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    };
    ServerProcess config(CORVANE_CONFIG, data, {"stats"});
    ASSERT_EQ(config.wait(), 0) << config.err();
    EXPECT_EQ(read_if_there(root / "data.out"),
              fmt::format("day={} cjk=5 latin=1 digit=1 punct=0 other=0 active_ms=3500\n"
                          "day={} cjk=4 latin=0 digit=0 punct=0 other=1 active_ms=0\n",
                          local_day(noon), local_day(far_noon)));
    struct stat st {};
    ASSERT_EQ(::stat((data / "stats.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A data folder named with an empty component is taken by the path form alone. The dictionaries
// come from it; the IPA folder, the settings and the log are where the text form leads instead,
// the local folder.
TEST_F(CorvaneServer, EachDataFileComesFromTheFolderOfItsForm) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path named = root / "data";
    const fs::path local = root / "home" / ".local" / "share" / "corvane-quennel";
    testsupport::write_server_data_folder(named);
    fs::remove_all(named / "ipa");
    testsupport::write_server_data_folder(local);
    fs::remove(local / "orvel.db");
    ServerProcess server(CORVANE_SERVER, root.path().string() + "//data", {"--pipe-probe"});
    ASSERT_TRUE(log_has(local, "server start-up: ready")) << server.err() << log_of(local);
    const fs::path typing = root / "typing";
    ServerProcess client(CORVANE_CLIENT, typing,
                         {"pipes", "main", "hello", "until-reply:12", "activate:5", "key:0x4E:n:0x80000000",
                          "key:0x49:i:0x80000000", "page"});
    EXPECT_EQ(client.wait(), 0);
    EXPECT_NE(read_if_there(typing.string() + ".out").find("\n1. 你"), std::string::npos)
        << read_if_there(typing.string() + ".out");
    EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << server.err();
}

// A fresh client typing "ni" gets a full page from a server whose data cannot be written, and the
// server, stopped, has said so once.
void expect_full_pages_said_once(const testsupport::TempDir& root, ServerProcess& server) {
    const fs::path typing = root / "typing";
    ServerProcess client(CORVANE_CLIENT, typing,
                         {"--wait-server=60000", "pipes", "main", "hello", "until-reply:12", "activate:5",
                          "key:0x4E:n:0x80000000", "key:0x49:i:0x80000000", "page"});
    EXPECT_EQ(client.wait(), 0);
    const std::string page = read_if_there(typing.string() + ".out");
    EXPECT_NE(page.find("\n1. 你"), std::string::npos) << page;
    EXPECT_NE(page.find("\n2. "), std::string::npos) << page;
    EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << server.err();
    EXPECT_EQ(count_lines(server.err(), "cannot be written"), 1u) << server.err();
}

// A data folder nobody can write (here on a mount made read-only, which binds root too) is read as
// it stands: orvel.db in WAL mode gives its words, and the server says once on stderr why nothing
// is learned or kept there, since its diagnostic log cannot be kept there either.
TEST_F(CorvaneServer, ADataFolderThatCannotBeWrittenIsTypedInWithoutLearning) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    {
        const auto db = app::sqlite::open(data / "orvel.db", app::sqlite::OpenMode::read_write, 1000);
        ASSERT_TRUE(app::sqlite::execute(db.get(), "PRAGMA journal_mode=WAL"));
    }
    const std::string read_only_mount =
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 77; shift; exec \"$@\"";
    // Root needs no user namespace to make a mount namespace; anyone else keeps its ids in one.
    std::vector<std::string> args{"--mount"};
    if (::getuid() != 0) args.push_back("--map-current-user");
    args.insert(args.end(), {"sh", "-c", read_only_mount, "sh", data.string(), CORVANE_SERVER, "--pipe-probe"});
    ServerProcess server("/usr/bin/unshare", data, args);
    const std::string said = "CorvaneServer: the data folder " + data.string() +
                             " cannot be written (Read-only file system): typing goes on without learning";
    const bool told = testsupport::poll_until([&] {
        const std::string err = server.err();
        return err.find(said) != std::string::npos || err.starts_with("unshare:") || err.starts_with("mount:");
    });
    if (!told || server.err().find(said) == std::string::npos) {
        if (server.wait(std::chrono::seconds(30)) == 77 || server.err().starts_with("unshare:"))
            GTEST_SKIP() << "no mount namespace here to make the data folder read-only in: " << server.err();
        FAIL() << server.err();
    }
    expect_full_pages_said_once(root, server);
}

// Databases that cannot be written in a data folder that can (made read-only, as a run with sudo
// leaves them) are read as they stand: full pages, and the server says once on stderr that nothing
// is learned. Root passes over a file's mode, so as root the server runs without that right.
TEST_F(CorvaneServer, DatabasesThatCannotBeWrittenAreTypedInWithoutLearning) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    fs::permissions(data / "orvel.db", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::path program = CORVANE_SERVER;
    std::vector<std::string> args;
    if (::geteuid() == 0) {
        const std::string caps = "-dac_override,-dac_read_search,-fowner";
        program = "/usr/bin/setpriv";
        args = {"--inh-caps=" + caps, "--bounding-set=" + caps, "--", CORVANE_SERVER};
    }
    args.push_back("--pipe-probe");
    ServerProcess server(program, data, args);
    const std::string said = "CorvaneServer: orvel.db in the data folder " + data.string() +
                             " cannot be written (Permission denied): typing goes on without learning\n";
    ASSERT_TRUE(testsupport::poll_until([&] { return server.err().find(said) != std::string::npos; }))
        << server.err();
    expect_full_pages_said_once(root, server);
}

// A stats.db that SQLite cannot open (here a folder of that name) is logged with SQLite's own
// reason when the first frame asks for the store; the server goes on serving.
TEST_F(CorvaneServer, AStatisticsStoreThatCannotOpenIsLoggedWithSqlitesReason) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    testsupport::write_file(data / "config.toml", "[general]\ndiagnostic_log = true\n[statistics]\nenabled = true\n");
    fs::create_directories(data / "stats.db");
    ServerProcess server(CORVANE_SERVER, data, {"--pipe-probe"});
    ASSERT_TRUE(log_has(data, "server start-up: ready")) << server.err();
    ServerProcess client(CORVANE_CLIENT, root / "client", {"stats:1741608000000/2/1/0/0/0"});
    EXPECT_EQ(client.wait(), 0) << read_if_there(root / "client.out");
    EXPECT_TRUE(log_has(data, "stats: unable to open stats.db: unable to open database file")) << log_of(data);
    EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << server.err();
}

// Each missing or broken IPA resource ends start-up with the message naming the folder read,
// status 2, and no socket.
// Without a display the message only goes to stderr.
TEST_F(CorvaneServer, MissingIpaResourcesEndWithTheMessage) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    testsupport::ScopedEnv no_display("DISPLAY", std::nullopt);
    struct Case {
        std::string name;
        std::string reason;  // in the log
        void (*spoil)(const fs::path& ipa);
    };
    const Case cases[] = {
        {"no Doulos SIL", "Cannot load IPA font", [](const fs::path& ipa) { fs::remove(ipa / "DoulosSIL-Regular.ttf"); }},
        {"Doulos SIL a text file", "Cannot load IPA font",
         [](const fs::path& ipa) { testsupport::write_file(ipa / "DoulosSIL-Regular.ttf", "not a font\n"); }},
        // Nobody ever writes to it: a reader that opened it would wait for ever.
        {"Doulos SIL a FIFO", "Cannot load IPA font",
         [](const fs::path& ipa) {
             fs::remove(ipa / "DoulosSIL-Regular.ttf");
             ASSERT_EQ(::mkfifo((ipa / "DoulosSIL-Regular.ttf").c_str(), 0600), 0);
         }},
        {"no second font", "Cannot load IPA Plus font",
         [](const fs::path& ipa) { fs::remove(ipa / "ZovikIPAPlus-Regular.ttf"); }},
        {"no CIN table", "Cannot locate IPA CIN table", [](const fs::path& ipa) { fs::remove(ipa / "ipa.cin"); }},
        {"a CIN row without its symbol", "/ipa/ipa.cin:2: Invalid CIN row",
         [](const fs::path& ipa) { testsupport::write_file(ipa / "ipa.cin", "%chardef begin\nabc\n%chardef end\n"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A folder named in Latin-1, as José-García: its stray bytes are shown escaped.
        const std::string number = std::to_string(n++);
        const fs::path data = root / ("Jos\xE9-Garc\xED" "a" + number);
        testsupport::write_server_data_folder(data);
        c.spoil(data / "ipa");
        ServerProcess server(CORVANE_SERVER, data, {"--pipe-probe"});
        EXPECT_EQ(server.wait(), platform::kExitIpaResources) << c.name;
        EXPECT_EQ(server.err(), "CorvaneServer: 请先运行 prepare-resources.py 准备音标字表（读取的文件夹：" +
                                    root.path().string() + "/Jos\\xE9-Garc\\xEDa" + number + "/ipa）。\n")
            << c.name;
        EXPECT_NE(log_of(data).find(c.reason), std::string::npos) << c.name << "\n" << log_of(data);
        EXPECT_EQ(log_of(data).find("server shut-down"), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(runtime() / "CorvaneNamedPipe")) << c.name;
        EXPECT_FALSE(fs::exists(runtime() / "CorvaneSharedMemory")) << c.name;
    }
}

// Where a display is, the missing IPA resources are also said in a box, in probe mode too, and
// start-up waits for it: the user's OK ends the server with status 2, a stop signal with the
// stop status. Nothing has been made meanwhile.
TEST_F(CorvaneServer, MissingIpaResourcesShowTheBoxOnTheDisplay) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    testsupport::ScopedEnv display("DISPLAY", xvfb.display());
    const auto desktop = platform::desktop::X11Desktop::open(xvfb.display());
    const auto keyboard = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_TRUE(desktop && keyboard);
    testsupport::FocusedTarget focus(xvfb.display());
    struct Case {
        const char* mode;
        bool stop_signal;  // else the user presses Enter in the box
        int status;
    };
    const Case cases[] = {{"--pipe-probe", false, platform::kExitIpaResources},
                          {"--watchdog-managed", true, platform::kExitStop}};
    int n = 0;
    for (const Case& c : cases) {
        const fs::path data = root / ("data" + std::to_string(n++));
        testsupport::write_server_data_folder(data);
        fs::remove(data / "ipa" / "ZovikIPAPlus-Regular.ttf");
        ServerProcess server(CORVANE_SERVER, data, {c.mode});
        platform::WindowHandle box = 0;
        ASSERT_TRUE(testsupport::poll_until([&] {
            for (const platform::desktop::WindowInfo& w : desktop->top_level_windows())
                if (w.name == "CorvaneQuennel" && w.mapped) box = w.id;
            return box != 0;
        })) << c.mode << "\n" << server.err();
        EXPECT_FALSE(fs::exists(runtime() / "CorvaneNamedPipe")) << c.mode;
        if (c.stop_signal) {
            ::kill(server.pid(), SIGTERM);
        } else {
            ASSERT_TRUE(testsupport::poll_until([&] { return focus.input_focus() == box; })) << c.mode;
            ASSERT_TRUE(keyboard->send_key_combo("Return"));
        }
        EXPECT_EQ(server.wait(), c.status) << c.mode;
        EXPECT_EQ(server.err(), "CorvaneServer: 请先运行 prepare-resources.py 准备音标字表（读取的文件夹：" +
                                    (data / "ipa").string() + "）。\n")
            << c.mode;
        EXPECT_FALSE(fs::exists(runtime() / "CorvaneSharedMemory")) << c.mode;
    }
}

// The lifecycle worker reads the transcription table that start-up loaded, not a copy of its
// own: a rule file edited after start-up does not show on a page, a new selection does.
TEST_F(CorvaneServer, TheWorkerReadsTheTableStartUpLoadedUntilTheSelectionChanges) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    testsupport::write_file(data / "ipa" / "hanzi-rules.tsv",
                            "beijing\tBeijing\tBJ\thanzi-rule-beijing.tsv\n"
                            "other\tOther\tOT\thanzi-rule-other.tsv\n");
    testsupport::write_file(data / "ipa" / "hanzi-rule-beijing.tsv", "你\tni\tni˨˩˦\t3\n");
    testsupport::write_file(data / "ipa" / "hanzi-rule-other.tsv", "你\tni\tnɪ˧\t3\n");
    ServerProcess server(CORVANE_SERVER, data, {"--pipe-probe"});
    ASSERT_TRUE(log_has(data, "server start-up: ready")) << server.err();

    testsupport::write_file(data / "ipa" / "hanzi-rule-beijing.tsv", "你\tni\tnʲi˧˥\t3\n");
    const auto first_row = [&](const std::string& name) {
        ServerProcess typing(CORVANE_CLIENT, root / name,
                             {"pipes", "main", "hello", "until-reply:12", "activate:5", "type:ni",
                              "packet:2", "page"});
        EXPECT_EQ(typing.wait(), 0) << typing.out();
        const std::string row = first_page_row(typing.out());
        EXPECT_TRUE(row.starts_with("1. 你")) << typing.out();
        return row;
    };
    const std::string before = first_row("before");
    EXPECT_NE(before.find("ni˨˩˦"), std::string::npos) << before;

    testsupport::write_file(data / "ipa" / "rule-selection.txt", "other\n");
    const std::string after = first_row("after");
    EXPECT_NE(after.find("nɪ˧"), std::string::npos) << after;
    EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << server.err();
}

// The data folder that the registry names: the text form is read where it is used, the path form
// once. A DataDir changed while the server runs moves the IPA folder (text form) at once; the
// dictionaries (path form) stay where the server found them first. The second folder selects a
// rule of its own, as the table loaded for a selection serves the same selection anywhere.
TEST_F(CorvaneServer, ADataFolderChangedInTheRegistryMovesOnlyTheTextForm) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path first = root / "first";
    const fs::path second = root / "second";
    testsupport::write_server_data_folder(first);
    testsupport::write_file(first / "ipa" / "beijing-toned.tsv", "你\tni\tni˨˩˦\t3\n");
    testsupport::write_server_data_folder(second);
    testsupport::write_file(second / "ipa" / "hanzi-rules.tsv",
                            "second\tSecond\tS\thanzi-rule-second.tsv\n");
    testsupport::write_file(second / "ipa" / "hanzi-rule-second.tsv", "你\tni\tnʲi˧˥\t3\n");
    testsupport::write_file(second / "ipa" / "rule-selection.txt", "second\n");
    fs::remove(second / "orvel.db");
    testsupport::build_main_dictionary(second / "orvel.db", {{"ni", "泥", 1000}});
    testsupport::ScopedEnv machine("CORVANE_REGISTRY_HKLM", (root / "hklm.toml").string());
    const auto set_data_dir = [](const fs::path& folder) {
        ASSERT_TRUE(platform::registry::write_string(platform::registry::Hive::local_machine, "Software\\Corvane\\Quennel",
                                                     "DataDir", platform::utf8_to_utf16(folder.string())));
    };
    set_data_dir(first);
    // A relative folder in the environment counts for neither form: both take the registry's.
    ServerProcess server(CORVANE_SERVER, "relative-data", {"--pipe-probe"}, root / "server");
    ASSERT_TRUE(log_has(first, "server start-up: ready")) << server.err();

    set_data_dir(second);
    ServerProcess typing(CORVANE_CLIENT, root / "typing",
                         {"pipes", "main", "hello", "until-reply:12", "activate:5", "type:ni", "packet:2", "page"});
    EXPECT_EQ(typing.wait(), 0);
    const std::string row = first_page_row(typing.out());
    EXPECT_TRUE(row.starts_with("1. 你")) << "the first folder's dictionary\n" << typing.out();
    EXPECT_NE(row.find("nʲi˧˥"), std::string::npos) << "the second folder's transcription\n" << typing.out();
    EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << server.err();
}

// A stop signal during start-up ends it at the next step with the shut-down of what has started
// and the stop status; no later step runs. The server runs in this process, its voice step standing in
// for a slow step.
TEST_F(CorvaneServer, StopSignalDuringStartUpEndsItAtTheNextStep) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    bool voice_shut_down = false;
    server::ServiceRegistry services = stopped_in_the_voice_step(data, [&] {
        // Well within the time start-up has to reach its next step.
        testsupport::poll_until([&] { return log_of(data).find("server: signal 15 received") != std::string::npos; });
    });
    services.at("voice").stop = [&] { voice_shut_down = true; };
    testsupport::fresh_log();  // this data folder's log, not an earlier run's
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
    testsupport::write_file(runtime() / "CorvaneServer.exit", fmt::format("{} 0", ::getpid()));  // an earlier run's
    EXPECT_EQ(server::run("--pipe-probe", services), platform::kExitStop);
    EXPECT_EQ(exit_record(), fmt::format("{} {}", ::getpid(), platform::kExitStop));
    testsupport::fresh_log();

    EXPECT_TRUE(voice_shut_down);
    const std::string log = log_of(data);
    EXPECT_TRUE(in_order(log, {"server: signal 15 received", "server start-up: stopped",
                               "server shut-down: shut voice input down", "server ended exit=81"}));
    EXPECT_EQ(log.find("server start-up: shared memory and events"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(runtime() / "CorvaneNamedPipe"));
}

// Services come up in their order among start-up's own steps and go down in reverse, but for the
// English, translation and mixed-candidate workers, which go down in the order they came up, and
// the windows, which go right after voice input: the others before the running flag is cleared, a worker thread after the lifecycle worker has
// ended. The UI loop's result is the exit status.
TEST_F(CorvaneServer, ServicesStopInReverseAndWorkerThreadsLast) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    testsupport::ScopedEnv data_env("TARNWICK_IME_DATA_DIR", data.string());

    std::mutex mutex;
    std::vector<std::string> events;
    const auto note = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    server::ServiceRegistry services = server::standard_services();
    for (const char* name : {"voice", "windows", "clipboard", "ai", "translation", "toolbar", "update monitor"}) {
        server::Service& service = services.at(name);
        if (!service.start_step.empty())
            service.start = [&, name](const app::DataPaths&, app::ServerEnd&) {
                note(fmt::format("start {}", name));
            };
        if (!service.stop_step.empty()) service.stop = [&, name] { note(fmt::format("stop {}", name)); };
    }
    services.at("statistics").start = [&](const app::DataPaths&, app::ServerEnd&) {
        while (app::server_running().load()) std::this_thread::sleep_for(5ms);
        note("statistics pipe ended");
    };
    services.at("statistics").stop = [&] { note("stop statistics"); };
    services.ui_loop = [&] {
        note("ui loop");
        return 7;
    };
    testsupport::fresh_log();
    EXPECT_EQ(server::run("--watchdog-managed", services), 7);
    EXPECT_EQ(exit_record(), fmt::format("{} 7", ::getpid()));
    testsupport::fresh_log();

    EXPECT_EQ(events, (std::vector<std::string>{"start voice", "start windows", "start ai", "start translation",
                                                "start update monitor", "ui loop", "stop update monitor",
                                                "stop toolbar", "stop translation", "stop ai", "stop clipboard",
                                                "stop voice", "stop windows", "statistics pipe ended",
                                                "stop statistics"}));
    EXPECT_TRUE(in_order(log_of(data), {
        "server start-up: voice input",           "server start-up: shared memory and events",
        "server start-up: register windows",      "server start-up: worker threads",
        "server start-up: ready",                 "server start-up: cloud worker",
        "server start-up: ai-candidate worker",   "server start-up: reranker callback",
        "server start-up: english worker",        "server start-up: translation worker",
        "server start-up: mixed-candidate worker", "server start-up: warm-up thread",
        "server start-up: update monitor",        "server start-up: serving",
        "server shut-down: stop update monitor",  "server shut-down: join warm-up",
        "server shut-down: detach toolbar",       "server shut-down: stop english worker",
        "server shut-down: stop translation worker", "server shut-down: stop mixed-candidate worker",
        "server shut-down: remove reranker callback", "server shut-down: stop ai-candidate worker",
        "server shut-down: stop cloud worker",    "server shut-down: stop clipboard listener",
        "server shut-down: shut voice input down", "server shut-down: close windows",
        "server shut-down: clear running flag",
        "server shut-down: join lifecycle worker", "server shut-down: stop background job worker",
        "server shut-down: join pipe threads",    "server shut-down: join statistics pipe",
        "server shut-down: shut statistics down", "server shut-down: close shared memory",
        "server ended exit=7",
    }));
}

// A registry refuses what would make a service's log lie: a second service of one name, a start
// or stop without its step. An unknown name is no service.
TEST(ServiceRegistry, RefusesAmbiguousServices) {
    const auto noop_start = [](const app::DataPaths&, app::ServerEnd&) {};
    const auto noop_stop = [] {};
    struct Case {
        std::string what;
        server::Service service;
    };
    const Case cases[] = {
        {"a name taken", {.name = "voice", .start_step = "again"}},
        {"a start without its step", {.name = "a", .start = noop_start, .stop_step = "stop a"}},
        {"a stop without its step", {.name = "b", .start_step = "b", .stop = noop_stop}},
    };
    for (const Case& c : cases) {
        server::ServiceRegistry services = server::standard_services();
        const std::size_t before = services.services().size();
        EXPECT_THROW(services.add(c.service), std::invalid_argument) << c.what;
        EXPECT_EQ(services.services().size(), before) << c.what;
    }
    server::ServiceRegistry services = server::standard_services();
    EXPECT_THROW(services.at("no such service"), std::out_of_range);
    services.add({.name = "stop only", .stop_step = "stop it", .stop = noop_stop});
    EXPECT_EQ(services.services().back().name, "stop only");
}

// A step that never ends (a read that waits for ever) does not keep a stop signal from ending the
// server: it ends on its own, with the stop status and the reason on stderr.
TEST_F(CorvaneServer, StopSignalEndsAStartUpStuckInAStep) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    server::ServiceRegistry services = stopped_in_the_voice_step(root / "data", [] {
        std::this_thread::sleep_for(60s);
        std::_Exit(3);  // never stopped
    });
    EXPECT_EXIT(server::run("--pipe-probe", services), ::testing::ExitedWithCode(platform::kExitStop),
                "CorvaneServer: start-up did not stop within 1500 ms; ended without shut-down");
}

// A step that is merely slow, at work all along for longer than a waiting step may take, is not
// cut short by a stop signal during it: start-up stops at its next step, through the shut-down.
TEST_F(CorvaneServer, StopSignalDuringASlowStepStillRunsTheShutDown) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path data = root / "data";
    server::ServiceRegistry services = stopped_in_the_voice_step(data, [] {
        // Two seconds of this thread's own work, which takes longer still on a loaded machine.
        const platform::ThreadProcessorTime self = platform::ThreadProcessorTime::of_calling_thread();
        const std::chrono::nanoseconds before = self.used();
        while (self.used() - before < 2s) {
        }
    });
    // Checked in the process that ran the server, whose data folder is its own.
    const auto run_and_check = [&] {
        testsupport::fresh_log();  // this data folder's log, not an earlier run's
        const int status = server::run("--pipe-probe", services);
        testsupport::fresh_log();
        const std::string log = log_of(data);
        const bool shut_down = status == platform::kExitStop && log.find("did not stop") == std::string::npos &&
                               static_cast<bool>(in_order(log, {"server: signal 15 received", "server start-up: stopped",
                                                                "server shut-down: clear running flag",
                                                                "server ended exit=81"}));
        if (!shut_down) std::fprintf(stderr, "exit=%d\n%s", status, log.c_str());
        std::exit(shut_down ? 0 : 1);
    };
    EXPECT_EXIT(run_and_check(), ::testing::ExitedWithCode(0), "");
}

// SIGTERM and SIGINT end both modes through the whole shut-down, in its order, with the stop
// status, which the server also records. One test for each mode and signal, each a server's life.
struct StopCase {
    const char* name;
    const char* mode;
    int signal;
};
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }
class CorvaneServerStop : public CorvaneServer, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CorvaneServerStop, RunsTheShutDownInOrder) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const std::vector<std::string> probe_order{
        "server shut-down: clear running flag",    "server shut-down: join lifecycle worker",
        "server shut-down: stop background job worker",
        "server shut-down: join pipe threads",     "server shut-down: close shared memory",
        "server ended exit=81",
    };
    const std::vector<std::string> serving_order{
        "server shut-down: join warm-up",          "server shut-down: detach toolbar\r\n",
        "server shut-down: stop english worker",
        "server shut-down: stop cloud worker",     "server shut-down: clear running flag",
        "server shut-down: join lifecycle worker", "server shut-down: stop background job worker",
        "server shut-down: join pipe threads",     "server shut-down: close shared memory",
        "server ended exit=81",
    };
    const StopCase& c = GetParam();
    const bool serving = std::string(c.mode) == "--watchdog-managed";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    ServerProcess server(CORVANE_SERVER, data, {c.mode});
    ASSERT_TRUE(log_has(data, "server start-up: ready")) << server.err();
    for (const char* pipe : {"CorvaneNamedPipe", "CorvaneAuxNamedPipe", "CorvaneToTsfNamedPipe"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((runtime() / pipe).c_str(), &st), 0) << pipe;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << pipe;
    }
    if (serving) {
        ASSERT_TRUE(log_has(data, "server start-up: serving"));
    }
    // A client is served: its hello is acknowledged.
    const fs::path hello = root / "hello";
    ServerProcess client(CORVANE_CLIENT, hello, {"pipes", "main", "hello", "until-reply:12"});
    EXPECT_EQ(client.wait(), 0);
    EXPECT_NE(read_if_there(hello.string() + ".out").find("reply kind=12"), std::string::npos);
    const int pid = server.pid();
    EXPECT_EQ(server.stop(c.signal), platform::kExitStop) << server.err();
    EXPECT_EQ(exit_record(), fmt::format("{} {}", pid, platform::kExitStop));
    const std::string log = log_of(data);
    EXPECT_TRUE(in_order(log, serving ? serving_order : probe_order));
    EXPECT_EQ(log.find("server start-up: cloud worker") != std::string::npos, serving);
    EXPECT_FALSE(fs::exists(runtime() / "CorvaneNamedPipe")) << "the socket goes with the server";
    // Everything else it made in the runtime folder goes with it too: the section, the events'
    // table and every lock file, but for the end it recorded for its watchdog.
    EXPECT_EQ(entries_below(runtime()), std::vector<std::string>{"CorvaneServer.exit"});
}

INSTANTIATE_TEST_SUITE_P(Signals, CorvaneServerStop,
                         ::testing::Values(StopCase{"ProbeTerm", "--pipe-probe", SIGTERM},
                                           StopCase{"ProbeInt", "--pipe-probe", SIGINT},
                                           StopCase{"ManagedTerm", "--watchdog-managed", SIGTERM},
                                           StopCase{"ManagedInt", "--watchdog-managed", SIGINT}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A stop lets go of every session while all they use is still there: a full-pinyin session that
// a scheme change and then a language switch keep as the spare one goes down with the others,
// and the sanitizers see no freed memory touched on the way out.
TEST_F(CorvaneServer, AStopReleasesTheSpareSessionInTime) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    ServerProcess server(CORVANE_SERVER, data, {"--pipe-probe"});
    ASSERT_TRUE(log_has(data, "server start-up: ready")) << server.err();
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"pipes", "main", "hello", "until-reply:12", "activate:5", "type:ni", "packet:2", "page",
                          until_go_on("double"), "type:a", "key:0x10::0x10000000", "until-reply:15"});
    ASSERT_TRUE(testsupport::poll_until([&] { return client.out().find("page generation=") != std::string::npos; }))
        << client.out();
    ServerProcess set(CORVANE_CONFIG, data, {"set", "input.schema", "shuangpin"}, root / "config-set");
    ASSERT_EQ(set.wait(), 0) << set.err();
    // Its two commands (ConfigChanged, then InputSchemeChanged) have run once their connections are over.
    ASSERT_TRUE(testsupport::poll_until([&] { return count_lines(log_of(data), "pipe disconnected name=aux-pipe") >= 2; }))
        << log_of(data);
    go_on("double");
    EXPECT_EQ(client.wait(), 0) << client.out();  // the switch was answered
    const int pid = server.pid();
    EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop);
    EXPECT_EQ(testsupport::sanitizer_faults(server.err()), "");
    EXPECT_EQ(exit_record(), fmt::format("{} {}", pid, platform::kExitStop));
}

// "RestartServer" runs the whole shut-down before the server ends with the restart status, in
// both modes, so that queued learning and statistics are kept; the status is also recorded.
TEST_F(CorvaneServer, RestartCommandEndsThroughTheShutDown) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    int n = 0;
    for (const std::string mode : {"--pipe-probe", "--watchdog-managed"}) {
        const fs::path data = root / ("restart" + std::to_string(n++));
        testsupport::write_server_data_folder(data);
        ServerProcess server(CORVANE_SERVER, data, {mode});
        ASSERT_TRUE(log_has(data, mode == "--pipe-probe" ? "server start-up: ready" : "server start-up: serving"))
            << mode << "\n" << server.err();
        const int pid = server.pid();
        ServerProcess client(CORVANE_CLIENT, root / ("client" + std::to_string(n)), {"aux:RestartServer"});
        EXPECT_EQ(client.wait(), 0) << mode;
        EXPECT_EQ(server.wait(), platform::kExitRestart) << mode << "\n" << server.err();
        EXPECT_EQ(exit_record(), fmt::format("{} {}", pid, platform::kExitRestart)) << mode;
        EXPECT_TRUE(in_order(log_of(data), {"server: ending with exit=82", "server shut-down: clear running flag",
                                            "server shut-down: join lifecycle worker",
                                            "server shut-down: close shared memory", "server ended exit=82"}))
            << mode;
    }
}

// A server (--watchdog-managed) on a private Xvfb with a small data folder, serving.
class CorvaneServerOnX : public CorvaneServer {
protected:
    void SetUp() override {
        CorvaneServer::SetUp();
        if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
        if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        display.emplace("DISPLAY", xvfb.display());
        testsupport::write_server_data_folder(data);
        start_server();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(log_has(data, ready_line)) << server->err();
        desktop = platform::desktop::X11Desktop::open(xvfb.display());
        ASSERT_NE(desktop, nullptr);
    }
    // Managed, as its watchdog starts it: no watchdog runs.
    virtual void start_server() { server.emplace(CORVANE_SERVER, data, std::vector<std::string>{mode}); }

    // The top-level window called `name`, if there is one.
    std::optional<platform::desktop::WindowInfo> window_named(std::string_view name) const {
        for (auto& w : desktop->top_level_windows())
            if (w.name == name) return w;
        return std::nullopt;
    }
    // Waits until the window called `name` is mapped with that cloaking; the last look in `seen`.
    bool wait_for_window(std::string_view name, bool cloaked, std::optional<platform::desktop::WindowInfo>& seen) const {
        return testsupport::poll_until(
            [&] {
                seen = window_named(name);
                return seen && seen->mapped && seen->cloaked == cloaked;
            },
            30s);
    }
    // Waits until the window called `name` is off the screen (unmapped), where no compositing
    // manager keeps a picture of it; the last look in `seen`.
    bool wait_for_unmapped(std::string_view name, std::optional<platform::desktop::WindowInfo>& seen) const {
        return testsupport::poll_until(
            [&] {
                seen = window_named(name);
                return seen && !seen->mapped;
            },
            30s);
    }
    // Opens the menu as a client's language bar does; waits until it shows. A request that comes
    // before the menu window exists finds nothing to open: the window is first awaited, not shown
    // (mapped and cloaked as start-up leaves it, or closed), which it is before the loop that
    // takes the request runs.
    void open_menu(std::optional<platform::desktop::WindowInfo>& menu, const std::string& point = "600|400") {
        ASSERT_TRUE(testsupport::poll_until(
            [&] {
                menu = window_named("tanrwickimemenuwnd");
                return menu && (!menu->mapped || menu->cloaked);
            },
            30s));
        ServerProcess request(CORVANE_CLIENT, root / "menu-request", {"aux:LangbarRightClick|" + point + "|0|0"});
        EXPECT_EQ(request.wait(), 0);
        ASSERT_TRUE(wait_for_window("tanrwickimemenuwnd", false, menu));
    }

    // Presses the toolbar at `r` on its grip and drops it (dx, dy) away. The pointer keeps moving
    // until the window follows: the press may reach the server after motions sent right behind it.
    void drag_toolbar_grip(const platform::desktop::Rect& r, int dx, int dy) const {
        // On the grip itself: without a compositing manager (as on Xvfb) the shadow room left of
        // it is no part of the window.
        const int grip_x = r.left + 24, grip_y = (r.top + r.bottom) / 2;
        testsupport::XPointer pointer(xvfb.display());
        pointer.move(grip_x, grip_y);
        pointer.press();
        int step = 0;
        EXPECT_TRUE(testsupport::poll_until([&] {
            pointer.move(grip_x + dx, grip_y + dy + (++step % 2));
            const auto now = window_named("tanrwickimeftbwnd");
            return now && now->rect.top != r.top;
        }));
        pointer.move(grip_x + dx, grip_y + dy);
        pointer.release();
    }

    // The image of the cursor font's `glyph` as the screen shows it, sampled over a window of
    // `screen`'s at the top-left corner, `left` pixels in.
    std::optional<testsupport::OtherXProgram::CursorImage> font_cursor_image(testsupport::OtherXProgram& screen,
                                                                             int left, std::uint16_t glyph) const {
        testsupport::XPointer pointer(xvfb.display());
        screen.window_with_font_cursor({left, 0, left + 20, 20}, glyph);
        pointer.move(left + 10, 10);
        return screen.cursor_image();
    }
    // Waits until the pointer at (x, y) shows `expected`. Each look moves it a little: the shape
    // follows motions.
    bool pointer_shows(testsupport::OtherXProgram& screen, int x, int y,
                       const testsupport::OtherXProgram::CursorImage& expected) const {
        testsupport::XPointer pointer(xvfb.display());
        int step = 0;
        return testsupport::poll_until([&] {
            pointer.move(x, y + (++step % 2));
            return screen.cursor_image() == expected;
        });
    }

    // Runs a compositing manager on the display, as a desktop may: "picom" or "xcompmgr"; "" for
    // none. Skips the test when it cannot run.
    void run_compositor(const std::string& program) {
        if (program.empty()) return;
        std::vector<std::string> argv{program};
        if (program == "picom") argv.insert(argv.end(), {"--backend", "xrender"});
        // With the soft shadows it draws under other programs' windows, as desktops run it.
        if (program == "xcompmgr") argv.push_back("-c");
        compositor.emplace(xvfb.display(), argv);
        if (!compositor->running()) GTEST_SKIP() << program << " does not run here";
    }

    // The server's switch, and the line of its log that says it is up.
    std::string mode = "--watchdog-managed";
    std::string ready_line = "server start-up: serving";
    testsupport::XvfbServer xvfb;
    std::optional<testsupport::CompositingManager> compositor;
    std::optional<testsupport::ScopedEnv> display;
    const fs::path data = root / "data";
    std::optional<ServerProcess> server;
    std::shared_ptr<platform::desktop::X11Desktop> desktop;
};

// The candidate window shows the typed page at the client's caret, uncloaked, and is cloaked
// again once the client is gone.
TEST_F(CorvaneServerOnX, CandidateWindowShowsAtTheCaret) {
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", true, candidate));

    const fs::path name = root / "client";
    ServerProcess client(CORVANE_CLIENT, name,
                         {"--caret=400,300", "pipes", "main", "hello", "until-reply:12", "activate:1", "type:nihao",
                          "packet:2", "until-push:11:1"});
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, candidate)) << read_if_there(name.string() + ".out");
    const platform::desktop::Rect r = candidate->rect;
    EXPECT_TRUE(r.left <= 400 && 400 < r.right && r.top <= 300 && 300 < r.bottom)
        << r.left << "," << r.top << " " << r.width() << "x" << r.height();
    // Another process writes the settings meanwhile: the next sync tells the client.
    const fs::path config = data / "config.toml";
    const auto written = fs::last_write_time(config);
    testsupport::write_file(config, "[general]\ndiagnostic_log = true\n[input]\nsmart_punctuation = true\n");
    fs::last_write_time(config, written + 2s);
    EXPECT_EQ(client.wait(), 0);
    EXPECT_NE(read_if_there(name.string() + ".out").find("push kind=11 text=1"), std::string::npos)
        << read_if_there(name.string() + ".out");
    EXPECT_TRUE(wait_for_window("tanrwickimecandwnd", true, candidate)) << "hidden with the client gone";
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A client's activation shows the toolbar in the bottom-right corner of the primary work area, a
// drag by its grip moves it and keeps its card on the work area, and the client's menu request
// uncloaks the menu.
TEST_F(CorvaneServerOnX, ToolbarAndMenuShow) {
    const auto monitors = desktop->monitors();
    ASSERT_FALSE(monitors.empty());
    const platform::desktop::Rect area = monitors.front().work_area;
    std::optional<platform::desktop::WindowInfo> window;

    const fs::path name = root / "client";
    ServerProcess client(CORVANE_CLIENT, name,
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, window)) << read_if_there(name.string() + ".out");
    // The first placement's tick has come, so it cannot put the dragged toolbar back below.
    ASSERT_TRUE(log_has(data, "ftb first placement at the start corner"));
    window = window_named("tanrwickimeftbwnd");
    ASSERT_TRUE(window);
    const platform::desktop::Rect r = window->rect;
    // Only the card keeps inside the work area; its shadow margin may hang over the edges.
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    EXPECT_TRUE(cx > (area.left + area.right) / 2 && cx < area.right && cy > (area.top + area.bottom) / 2 &&
                cy < area.bottom)
        << r.left << "," << r.top << " " << r.width() << "x" << r.height() << " in " << area.right << "x"
        << area.bottom;
    // Pressed on its grip and dropped half off the right edge, the toolbar comes back onto the
    // work area.
    {
        drag_toolbar_grip(r, area.right - r.width() / 2 - r.left, -100);
        EXPECT_TRUE(log_has(data, "ftb drag clamped from ("));
        const auto dropped = window_named("tanrwickimeftbwnd");
        ASSERT_TRUE(dropped);
        EXPECT_EQ(dropped->rect.top, r.top - 100);
        EXPECT_TRUE(dropped->rect.right > area.right - r.width() / 4 && dropped->rect.right - area.right < 40)
            << "the card at the edge, its shadow hanging over: " << dropped->rect.left << "," << dropped->rect.right;
    }
    ServerProcess menu(CORVANE_CLIENT, root / "menu", {"aux:LangbarRightClick|600|400|0|0"});
    EXPECT_EQ(menu.wait(), 0);
    EXPECT_TRUE(wait_for_window("tanrwickimemenuwnd", false, window));
    // With all three presenters bound, showing them starts the pinning.
    EXPECT_TRUE(log_has(data, "topmost staggered from reason="));
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The bounding box of a window's visible part, in its own coordinates: without a compositing
// manager its card, cut further by what the window's clip leaves.
std::optional<platform::desktop::Rect> shown_extent(testsupport::OtherXProgram& x, platform::WindowHandle window) {
    const auto shape = x.bounding_shape(static_cast<xcb_window_t>(window));
    if (!shape || shape->empty()) return std::nullopt;
    platform::desktop::Rect box = shape->front();
    for (const platform::desktop::Rect& r : *shape)
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
    return box;
}

// The screen as it shows at one moment, read back from the root, over a background of one colour:
// what is drawn is every pixel of another colour.
struct Shot {
    platform::desktop::Rect whole;
    std::vector<std::uint32_t> pixels;
    std::uint32_t background = 0;

    static Shot of(testsupport::OtherXProgram& screen, std::uint32_t background) {
        return {screen.screen_rect(), screen.screen_pixels(screen.screen_rect()), background};
    }
    bool drawn(int x, int y) const {
        return pixels[static_cast<std::size_t>(y - whole.top) * whole.width() + (x - whole.left)] != background;
    }
    // The box around what is drawn in `r` (empty when nothing is).
    platform::desktop::Rect drawn_box(const platform::desktop::Rect& r) const {
        platform::desktop::Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (int y = std::max(r.top, whole.top); y < std::min(r.bottom, whole.bottom); ++y)
            for (int x = std::max(r.left, whole.left); x < std::min(r.right, whole.right); ++x)
                if (drawn(x, y)) box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                                        std::max(box.bottom, y + 1)};
        return box.empty() ? platform::desktop::Rect{} : box;
    }
    // Drawn pixels outside every one of `areas`.
    int drawn_outside(const std::vector<platform::desktop::Rect>& areas) const {
        int n = 0;
        for (int y = whole.top; y < whole.bottom; ++y)
            for (int x = whole.left; x < whole.right; ++x)
                if (drawn(x, y) && std::none_of(areas.begin(), areas.end(), [&](const platform::desktop::Rect& a) {
                        return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
                    }))
                    ++n;
        return n;
    }
};

// Dropped half past the bottom-right corner, the toolbar is cut to what lies on the screen; laid
// out again at a larger scale, its whole card shows: the cut follows the window's new rectangle.
TEST_F(CorvaneServerOnX, TheToolbarDroppedAtTheCornerShowsWholeAtALargerScale) {
    testsupport::OtherXProgram screen(xvfb.display());
    const platform::desktop::Rect area = desktop->monitors().front().work_area;
    std::optional<platform::desktop::WindowInfo> window;
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, window)) << client.out();
    ASSERT_TRUE(log_has(data, "ftb first placement at the start corner"));
    std::optional<platform::desktop::Rect> card;
    ASSERT_TRUE(testsupport::poll_until([&] {
        window = window_named("tanrwickimeftbwnd");
        card = window ? shown_extent(screen, window->id) : std::nullopt;
        return card && card->width() > 100;
    }));
    const platform::desktop::Rect r = window->rect;
    drag_toolbar_grip(r, area.right - r.width() / 2 - r.left, area.bottom - r.height() / 2 - r.top);
    ASSERT_TRUE(log_has(data, "ftb drag clamped from ("));

    testsupport::XPointer(xvfb.display()).set_resources("Xft.dpi:\t144\n");
    std::optional<platform::desktop::Rect> shown;
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
            window = window_named("tanrwickimeftbwnd");
            shown = window ? shown_extent(screen, window->id) : std::nullopt;
            return shown && shown->width() >= card->width() * 3 / 2 - 3 && shown->height() >= card->height() * 3 / 2 - 3;
        },
        30s))
        << "card " << card->width() << "x" << card->height() << " at 96 dpi, shown at 144 dpi: "
        << (shown ? shown->width() : 0) << "x" << (shown ? shown->height() : 0);
    ASSERT_TRUE(window && shown);
    EXPECT_TRUE(window->rect.left + shown->left >= area.left && window->rect.left + shown->right <= area.right &&
                window->rect.top + shown->top >= area.top && window->rect.top + shown->bottom <= area.bottom)
        << "the card on the work area";
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The toolbar dragged by its grip while the scale changes, on a green screen: laid out at the new
// scale during the move, it goes on at the new size and ends there, its whole bar drawn at the new
// scale and nothing left on the screen of the bar at the old one.
struct ScaleChange {
    int from_dpi;
    int to_dpi;
};

class ToolbarDraggedAcrossAScaleChangeOnX : public CorvaneServerOnX, public ::testing::WithParamInterface<ScaleChange> {
protected:
    static constexpr std::uint32_t kGreen = 0x00FF00;

    void start_server() override {
        screen.emplace(xvfb.display());
        screen->root_background(kGreen);
        testsupport::XPointer(xvfb.display()).set_resources(fmt::format("Xft.dpi:\t{}\n", GetParam().from_dpi));
        CorvaneServerOnX::start_server();
    }

    std::optional<testsupport::OtherXProgram> screen;
};

TEST_P(ToolbarDraggedAcrossAScaleChangeOnX, EndsWholeAtTheNewScale) {
    const ScaleChange change = GetParam();
    const double ratio = static_cast<double>(change.to_dpi) / change.from_dpi;
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    std::optional<platform::desktop::WindowInfo> window;
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, window)) << client.out();
    ASSERT_TRUE(log_has(data, "ftb first placement at the start corner"));
    std::optional<platform::desktop::Rect> card;
    ASSERT_TRUE(testsupport::poll_until([&] {
        window = window_named("tanrwickimeftbwnd");
        card = window ? shown_extent(*screen, window->id) : std::nullopt;
        return card && card->width() > 100;
    }));
    const platform::desktop::Rect before = window->rect;

    // Pressed on the grip, left of the bar's first button, and moved until the window follows.
    testsupport::XPointer pointer(xvfb.display());
    const int grip_x = before.left + card->left + 6 * change.from_dpi / 96;
    const int grip_y = before.top + (card->top + card->bottom) / 2;
    int step = 0;
    // Moves the pointer by (dx, dy) from the press until the window's top-left is no longer `from`.
    const auto drag_to = [&](int dx, int dy, platform::desktop::Rect from) {
        return testsupport::poll_until([&] {
            pointer.move(grip_x + dx, grip_y + dy + (++step % 2));
            window = window_named("tanrwickimeftbwnd");
            return window && (window->rect.left != from.left || window->rect.top != from.top);
        });
    };
    pointer.move(grip_x, grip_y);
    pointer.press();
    ASSERT_TRUE(drag_to(-300, -200, before));

    pointer.set_resources(fmt::format("Xft.dpi:\t{}\n", change.to_dpi));
    ASSERT_TRUE(log_has(data, fmt::format("desktop: the scale is now {} DPI", change.to_dpi)));
    ASSERT_TRUE(testsupport::poll_until([&] {
        window = window_named("tanrwickimeftbwnd");
        return window && window->rect.width() != before.width();
    })) << "laid out at the new scale";
    // On in steps, each followed, as a hand drags: the last long after the layout's second round.
    for (int dx = -320; dx >= -420; dx -= 20) ASSERT_TRUE(drag_to(dx, -200, window->rect));
    pointer.release();

    const auto near = [](int length, double expected, double slack) { return std::abs(length - expected) <= slack; };
    std::optional<platform::desktop::Rect> shown;
    Shot seen;
    const bool whole = testsupport::poll_until(
        [&] {
            window = window_named("tanrwickimeftbwnd");
            shown = window ? shown_extent(*screen, window->id) : std::nullopt;
            if (!window || !shown) return false;
            const platform::desktop::Rect r = window->rect;
            seen = Shot::of(*screen, kGreen);
            const platform::desktop::Rect drawn = seen.drawn_box(seen.whole);
            return near(r.width(), before.width() * ratio, 2) && near(r.height(), before.height() * ratio, 2) &&
                   near(shown->width(), card->width() * ratio, 3) && near(shown->height(), card->height() * ratio, 3) &&
                   shown->right <= r.width() && shown->bottom <= r.height() &&
                   drawn == platform::desktop::Rect{r.left + shown->left, r.top + shown->top, r.left + shown->right,
                                                     r.top + shown->bottom};
        },
        30s);
    EXPECT_TRUE(whole) << "window " << before.width() << "x" << before.height() << " -> "
                       << (window ? window->rect.width() : 0) << "x" << (window ? window->rect.height() : 0)
                       << ", card " << card->width() << "x" << card->height() << " -> "
                       << (shown ? shown->width() : 0) << "x" << (shown ? shown->height() : 0) << ", drawn "
                       << seen.drawn_box(seen.whole).width() << "x" << seen.drawn_box(seen.whole).height();
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

INSTANTIATE_TEST_SUITE_P(UpAndDown, ToolbarDraggedAcrossAScaleChangeOnX,
                         ::testing::Values(ScaleChange{96, 144}, ScaleChange{144, 96}),
                         [](const ::testing::TestParamInfo<ScaleChange>& info) {
                             return fmt::format("From{}To{}Dpi", info.param.from_dpi, info.param.to_dpi);
                         });

// Without a compositing manager no window is half transparent: the auto-hide's fade leaves the
// toolbar as it is, never grey, until its end hides it.
class AutoHideOnX : public CorvaneServerOnX {
protected:
    void start_server() override {
        testsupport::write_file(data / "config.toml",
                                "[general]\ndiagnostic_log = true\nfloating_toolbar_auto_hide = true\n"
                                "floating_toolbar_auto_hide_delay = 3\n[input]\nschema = \"quanpin\"\n");
        CorvaneServerOnX::start_server();
    }
};

TEST_F(AutoHideOnX, WithoutACompositorTheFadeShowsNoGreyToolbar) {
    ASSERT_FALSE(desktop->compositing());
    testsupport::OtherXProgram screen(xvfb.display());
    constexpr std::uint32_t kGreen = 0x00FF00;
    screen.root_background(kGreen);
    testsupport::XPointer(xvfb.display()).move(0, 0);
    std::optional<platform::desktop::WindowInfo> window;
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, window)) << client.out();
    ASSERT_TRUE(log_has(data, "ftb first placement at the start corner"));
    // A point of the card's background: just below its top edge and border, over no button.
    std::optional<platform::desktop::Rect> card;
    std::uint32_t drawn = kGreen;
    int x = 0, y = 0;
    ASSERT_TRUE(testsupport::poll_until([&] {
        window = window_named("tanrwickimeftbwnd");
        card = window ? shown_extent(screen, window->id) : std::nullopt;
        if (!card) return false;
        x = window->rect.left + (card->left + card->right) / 2;
        y = window->rect.top + card->top + 3;
        drawn = screen.screen_pixel(x, y);
        return drawn != kGreen;
    }));
    // Looked at as often as it can be until the toolbar is gone.
    std::set<std::uint32_t> seen;
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
            seen.insert(screen.screen_pixel(x, y));
            const auto now = window_named("tanrwickimeftbwnd");
            return now && !now->mapped;
        },
        30s));
    EXPECT_TRUE(log_has(data, "ftb auto-hide fade finished"));
    seen.erase(drawn);
    seen.erase(kGreen);
    EXPECT_TRUE(seen.empty()) << "shown in between: " << fmt::format("{:06x}", fmt::join(seen, " "));
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A punctuation lock set in the settings is the toolbar's news: the auto-hidden toolbar comes back,
// for "english" as for "chinese".
TEST_F(AutoHideOnX, APunctuationLockSetInTheSettingsBringsTheHiddenToolbarBack) {
    testsupport::XPointer(xvfb.display()).move(0, 0);
    std::optional<platform::desktop::WindowInfo> window;
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, window)) << client.out();
    for (const char* lock : {"english", "chinese"}) {
        SCOPED_TRACE(lock);
        ASSERT_TRUE(testsupport::poll_until(
            [&] {
                window = window_named("tanrwickimeftbwnd");
                return window && !window->mapped;
            },
            30s))
            << "auto-hidden";
        ServerProcess set(CORVANE_CONFIG, data, {"set", "input.punctuation_lock", lock}, root / "config-set");
        ASSERT_EQ(set.wait(), 0) << set.err();
        EXPECT_TRUE(wait_for_window("tanrwickimeftbwnd", false, window)) << "back on the screen";
    }
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The pointer resting in the room the toolbar's shadow leaves left of its card, where no part of
// the window takes it, keeps the toolbar from fading; moved off the window, the toolbar fades.
class QuickAutoHideOnX : public CorvaneServerOnX {
protected:
    void start_server() override {
        testsupport::write_file(data / "config.toml",
                                "[general]\ndiagnostic_log = true\nfloating_toolbar_auto_hide = true\n"
                                "floating_toolbar_auto_hide_delay = 1\n[input]\nschema = \"quanpin\"\n");
        CorvaneServerOnX::start_server();
    }
};

TEST_F(QuickAutoHideOnX, APointerInTheShadowsRoomKeepsTheToolbar) {
    // Where the toolbar stands once the placement's tick has come; it shows there.
    ASSERT_TRUE(log_has(data, "ftb first placement at the start corner"));
    const auto placed = window_named("tanrwickimeftbwnd");
    ASSERT_TRUE(placed);
    const platform::desktop::Rect r = placed->rect;
    testsupport::XPointer pointer(xvfb.display());
    pointer.move(r.left + 4, (r.top + r.bottom) / 2);
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    std::optional<platform::desktop::WindowInfo> window;
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, window)) << client.out();
    ASSERT_EQ(window->rect, r);
    testsupport::OtherXProgram screen(xvfb.display());
    const auto card = shown_extent(screen, window->id);
    ASSERT_TRUE(card && card->left > 4) << "the pointer left of the card";
    // The pinning the show started takes its last step 1.4 s later, past the second the fade
    // waits for.
    ASSERT_TRUE(log_has(data, "topmost staggered from reason=show-floating-toolbar"));
    ASSERT_TRUE(log_has(data, "topmost step tray-menu applying"));
    EXPECT_EQ(count_lines(log_of(data), "ftb auto-hide fade started"), 0u) << log_of(data);
    window = window_named("tanrwickimeftbwnd");
    EXPECT_TRUE(window && window->mapped);

    pointer.move(0, 0);
    EXPECT_TRUE(testsupport::poll_until([&] {
        window = window_named("tanrwickimeftbwnd");
        return window && !window->mapped;
    }));
    EXPECT_TRUE(log_has(data, "ftb auto-hide fade finished"));
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A toolbar whose rule chooser offers two rules.
class ToolbarWithTwoRulesOnX : public CorvaneServerOnX {
protected:
    void start_server() override {
        testsupport::write_file(data / "ipa" / "hanzi-rules.tsv",
                                "r1\tRule one\tR1\thanzi-rule-r1.tsv\nr2\tRule two\tR2\thanzi-rule-r2.tsv\n");
        testsupport::write_file(data / "ipa" / "rule-selection.txt", "r1\n");
        CorvaneServerOnX::start_server();
    }
    // The leftmost column of the screen's part `r` that shows `colour`.
    static std::optional<int> column_of(testsupport::OtherXProgram& screen, const platform::desktop::Rect& r,
                                       std::uint32_t colour) {
        const std::vector<std::uint32_t> pixels = screen.screen_pixels(r);
        for (int x = 0; x < r.width(); ++x)
            for (int y = 0; y < r.height(); ++y)
                if (!pixels.empty() && pixels[static_cast<std::size_t>(y * r.width() + x)] == colour) return r.left + x;
        return std::nullopt;
    }
};

// The bar's buttons sit at its top, 26 of its 35 DIPs high, as a stack lays out what is shorter
// than its row; opened, the chooser's two rules are wider than the bar, whose content stands in
// the middle under them.
TEST_F(ToolbarWithTwoRulesOnX, TheButtonsSitAtTheBarsTopAndItsContentInTheMiddleOfTheCard) {
    testsupport::OtherXProgram screen(xvfb.display());
    constexpr std::uint32_t kGreen = 0x00FF00;
    screen.root_background(kGreen);
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    std::optional<platform::desktop::WindowInfo> window;
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, window)) << client.out();
    ASSERT_TRUE(log_has(data, "ftb first placement at the start corner"));
    std::optional<platform::desktop::Rect> card;
    ASSERT_TRUE(testsupport::poll_until([&] {
        window = window_named("tanrwickimeftbwnd");
        card = window ? shown_extent(screen, window->id) : std::nullopt;
        return card && card->width() > 100;
    }));
    const platform::desktop::Rect closed{window->rect.left + card->left, window->rect.top + card->top,
                                         window->rect.left + card->right, window->rect.top + card->bottom};
    ASSERT_EQ(closed.height(), 35) << "the bar alone";

    // The pointer over the IPA-mode button (from 26 DIPs into the card, 48 wide) lights it: down a
    // column of the button left of its label, the lit rows end 26 below the card's top.
    testsupport::XPointer pointer(xvfb.display());
    const int column = closed.left + 32;
    const int middle = (closed.top + closed.bottom) / 2;
    ASSERT_TRUE(testsupport::poll_until([&] {
        return screen.screen_pixel(column, closed.top + 12) != kGreen &&
               screen.screen_pixel(column, closed.top + 32) != kGreen && screen.screen_pixel(closed.left + 9, middle) != kGreen;
    })) << "the card drawn where it stands";
    const std::uint32_t background = screen.screen_pixel(column, closed.top + 32);
    int step = 0;
    ASSERT_TRUE(testsupport::poll_until([&] {
        pointer.move(closed.left + 50, closed.top + 12 + (++step % 2));
        return screen.screen_pixel(column, closed.top + 12) != background;
    })) << "the button lit";
    int lit_to = 0;
    for (int y = closed.top + 2; y < closed.top + 32; ++y)
        if (screen.screen_pixel(column, y) != background) lit_to = y - closed.top + 1;
    EXPECT_NEAR(lit_to, 26, 1);
    // The drag grip, 2.5 DIPs wide, stands in the middle of the handle's first 18 DIPs.
    const std::uint32_t grip_colour = screen.screen_pixel(closed.left + 9, middle);
    const std::optional<int> grip = column_of(screen, closed, grip_colour);
    ASSERT_TRUE(grip && *grip >= closed.left + 7 && *grip <= closed.left + 9) << fmt::format("{:06x}", grip_colour);

    // A click on the rule button (from 80 DIPs in, 232 wide) opens the chooser above the bar.
    pointer.click(closed.left + 190, closed.top + 12);
    // Drawn whole: the card as far inside the window as before, the grip on it. The window moved
    // left to keep the wider card on the screen: until the new frame is up, the screen still shows
    // the old one's grip where it was.
    std::optional<platform::desktop::Rect> opened;
    std::optional<int> grip_now;
    ASSERT_TRUE(testsupport::poll_until([&] {
        window = window_named("tanrwickimeftbwnd");
        opened = window ? shown_extent(screen, window->id) : std::nullopt;
        if (!opened || opened->height() < 60 || opened->left != card->left || opened->top != card->top) return false;
        const platform::desktop::Rect& w = window->rect;
        grip_now = column_of(screen, {w.left + opened->left, w.top + opened->top, w.left + opened->right, w.top + opened->bottom},
                             grip_colour);
        return grip_now.has_value() && *grip_now != *grip;
    })) << "the chooser's row of two rules above the bar";
    const int moved = (*grip_now - (window->rect.left + opened->left)) - (*grip - closed.left);
    EXPECT_NEAR(moved, (opened->width() - card->width()) / 2, 2)
        << "card " << card->width() << " -> " << opened->width() << " wide";
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// On an X display the UI thread shows the four tool windows: one class, the server's pid,
// override-redirect, all but the caret-state window mapped and cloaked; a stop signal ends the
// loop and the server through its shut-down.
TEST_F(CorvaneServerOnX, ToolWindows) {
    struct Expected {
        std::string name;
        bool mapped;
        bool cloaked;
    };
    const Expected expected[] = {{"tanrwickimecandwnd", true, true},
                                 {"tanrwickimemenuwnd", true, true},
                                 {"tarnwickimecaretstatewnd", false, false},
                                 {"tanrwickimeftbwnd", true, true}};
    // The windows are made, then mapped and cloaked one by one: wait until all four have settled.
    std::vector<platform::desktop::WindowInfo> ours;
    const auto windows_settled = [&] {
        ours.clear();
        for (auto& w : desktop->top_level_windows())
            if (w.class_name == "tarnwickime_windows") ours.push_back(w);
        if (ours.size() != 4) return false;
        for (const Expected& e : expected) {
            const auto w = std::find_if(ours.begin(), ours.end(), [&](const auto& w) { return w.name == e.name; });
            if (w == ours.end() || w->mapped != e.mapped || w->cloaked != e.cloaked) return false;
        }
        return true;
    };
    EXPECT_TRUE(testsupport::poll_until(windows_settled, 30s)) << ours.size();
    for (const Expected& e : expected) {
        const auto w = std::find_if(ours.begin(), ours.end(), [&](const auto& w) { return w.name == e.name; });
        ASSERT_NE(w, ours.end()) << e.name;
        EXPECT_EQ(w->pid, server->pid()) << e.name;
        EXPECT_TRUE(w->override_redirect) << e.name;
        EXPECT_EQ(w->mapped, e.mapped) << e.name;
        EXPECT_EQ(w->cloaked, e.cloaked) << e.name;
    }
    // Cloaked before it was first shown, and told of that show.
    EXPECT_TRUE(in_order(log_of(data),
                         {"candidate-frame cloak requested=true hr=0x0 actual=true",
                          "host WM_SHOWWINDOW showing=true reason=0 logical_shown=false rect=(100,100,32x32) "
                          "client=32x32 on_monitor=true visible=false cloaked=yes(app)"}));
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
    EXPECT_TRUE(in_order(log_of(data), {"server start-up: register windows", "server start-up: serving",
                                        "server shut-down: close windows", "server ended exit=81"}));
}

// Keys typed into any program on the display: Caps Lock is pushed to the clients, and the restart
// keys end the server through its shut-down with the restart status.
TEST_F(CorvaneServerOnX, RestartKeys) {
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    // Caps Lock pressed in any program reaches a connected client as pushes of kind 19: on, then off.
    const fs::path listener = root / "listener";
    ServerProcess client(CORVANE_CLIENT, listener,
                         {"pipes", "main", "hello", "until-reply:12", "activate:5", "until-push:19:1", "until-push:19:0"});
    // Broadcasts reach the clients connected at the time: this one first. The toolbar window
    // tells them, so it is awaited too: a press before it exists changes only the state.
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(listener.string() + ".out");
    ASSERT_TRUE(testsupport::poll_until(
        [&] {
            const auto toolbar = window_named("tanrwickimeftbwnd");
            return toolbar && toolbar->mapped;
        },
        30s));
    ASSERT_TRUE(keys->send_key_combo("caps_lock"));
    ASSERT_TRUE(keys->send_key_combo("caps_lock"));
    EXPECT_EQ(client.wait(), 0);
    const std::string pushes = read_if_there(listener.string() + ".out");
    EXPECT_NE(pushes.find("push kind=19 text=1"), std::string::npos) << pushes;
    EXPECT_NE(pushes.find("push kind=19 text=0", pushes.find("push kind=19 text=1")), std::string::npos) << pushes;

    ASSERT_TRUE(keys->send_key_combo("ctrl+shift+alt+r"));
    EXPECT_EQ(server->wait(), platform::kExitRestart) << server->err();
    EXPECT_TRUE(in_order(log_of(data), {"server end requested by key restart=true", "server: ending with exit=82",
                                        "server shut-down: close windows", "server ended exit=82"}));
}

// A server stopped (SIGSTOP) holds back no ordinary shortcut, under a layout toggled by two
// modifier keys: each reaches the focused program, read as a user's keys are, while it is stopped.
TEST_F(CorvaneServerOnX, AStoppedServerHoldsBackNoShortcut) {
    ASSERT_TRUE(testsupport::poll_until(
        [&] {
            const auto toolbar = window_named("tanrwickimeftbwnd");
            return toolbar && toolbar->mapped;
        },
        30s));
    ASSERT_TRUE(testsupport::set_keyboard_layout(xvfb.display(), "us,ru", "grp:alt_shift_toggle"));
    testsupport::KeyReadingWindow program(xvfb.display());
    const std::vector<std::vector<std::string>> shortcuts = {
        {"LCTL", "LFSH", "AE03"}, {"LCTL", "LALT", "AE01"}, {"LFSH", "LALT", "AE03"}, {"LALT", "LFSH", "AE03"},
        {"LCTL", "LFSH", "LALT", "AE03"}, {"LCTL", "LFSH", "LWIN", "AC08"}, {"LCTL", "FK09"}, {"RALT", "AC01"},
    };
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
    std::size_t read = 0;
    for (const auto& keys : shortcuts) {
        program.lock_group(0);
        program.type(keys);
        const bool arrived = testsupport::poll_until(
            [&] {
                read += program.keysyms().size();
                return read >= 1;
            },
            10s);
        EXPECT_TRUE(arrived) << ::testing::PrintToString(keys);
        read = 0;
    }
    ASSERT_EQ(::kill(server->pid(), SIGCONT), 0);
}

// A server stopped (SIGSTOP) while Ctrl+Shift+Alt are held over a page, which makes it take the
// digits that delete a candidate: once they are let go of, 3abc typed on the keyboard reach the
// focused program while the server stays stopped.
TEST_F(CorvaneServerOnX, AServerStoppedWhileTheDeleteKeysAreTakenHoldsBackNoKey) {
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", true, candidate));
    const fs::path name = root / "client";
    ServerProcess client(CORVANE_CLIENT, name,
                         {"--caret=400,300", "pipes", "main", "hello", "until-reply:12", "activate:1", "type:nihao",
                          "packet:2", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, candidate)) << read_if_there(name.string() + ".out");
    testsupport::FocusedTarget other(xvfb.display());
    testsupport::KeyReadingWindow program(xvfb.display());
    const auto code = [&](xcb_keysym_t keysym) { return testsupport::code_of_keysym(xvfb.display(), keysym); };
    const auto key = [&](xcb_keysym_t keysym, bool press) {
        return testsupport::key_on_keyboard(xvfb.display(), code(keysym), press, false);
    };
    constexpr xcb_keysym_t kModifiers[] = {0xffe3, 0xffe1, 0xffe9};
    for (const xcb_keysym_t modifier : kModifiers) ASSERT_TRUE(key(modifier, true));
    ASSERT_TRUE(testsupport::poll_until([&] {
        return other.grabbed_elsewhere(code('3'), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1);
    })) << "the digit is never taken";
    program.keysyms();
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
    for (const xcb_keysym_t modifier : kModifiers) EXPECT_TRUE(key(modifier, false));
    for (const xcb_keysym_t typed : {xcb_keysym_t{'3'}, xcb_keysym_t{'a'}, xcb_keysym_t{'b'}, xcb_keysym_t{'c'}}) {
        EXPECT_TRUE(key(typed, true));
        EXPECT_TRUE(key(typed, false));
    }
    std::vector<xcb_keysym_t> read;
    testsupport::poll_until(
        [&] {
            const auto more = program.keysyms();
            read.insert(read.end(), more.begin(), more.end());
            return read.size() >= 4;
        },
        10s);
    EXPECT_EQ(read, (std::vector<xcb_keysym_t>{'3', 'a', 'b', 'c'})) << "while the server is stopped";
    ASSERT_EQ(::kill(server->pid(), SIGCONT), 0);
    go_on();
    EXPECT_EQ(client.wait(), 0);
}

// The loudest sample of the 16-bit WAV file inside a multipart upload; 0 without one.
int loudest_uploaded_sample(const std::string& body) {
    const std::size_t riff = body.find("RIFF");
    if (riff == std::string::npos) return 0;
    const std::size_t end = std::min(body.find("\r\n--", riff), body.size());
    int loudest = 0;
    for (std::size_t at = riff + 44; at + 1 < end; at += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(body[at]) |
                                                      static_cast<std::uint8_t>(body[at + 1]) << 8);
        loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    }
    return loudest;
}

// The frames of the 16-bit WAV in an upload's body.
std::size_t uploaded_frames(const std::string& body) {
    const std::size_t riff = body.find("RIFF");
    if (riff == std::string::npos || riff + 44 > body.size()) return 0;
    std::uint32_t bytes = 0;
    for (int i = 3; i >= 0; --i) bytes = bytes << 8 | static_cast<std::uint8_t>(body[riff + 40 + i]);
    return bytes / 2;
}

// The frames a recording kept when the sound server ended its stream, as the log tells; none
// before it told.
std::optional<std::size_t> frames_kept_when_the_stream_ended(const std::string& log) {
    static const std::regex line("voice: the microphone's stream ended after ([0-9]+) frames");
    std::smatch found;
    if (!std::regex_search(log, found, line)) return std::nullopt;
    return std::stoul(found[1].str());
}

// Dictation into the active client: a private sound server the microphone hears, a transcription
// service on loopback (trusted through SSL_CERT_FILE), and voice input on with the upload provider.
class DictationOnX : public CorvaneServerOnX {
protected:
    void start_server() override {
        pulse.emplace(pulse_options);
        if (!pulse->running()) GTEST_SKIP() << "pulseaudio is not available";
        asr.emplace([this](const LoopbackHttpServer::Request&) {
            std::unique_lock lock(reply_mutex);
            // Bounded, so that a failed test that never lets go still ends the service.
            released.wait_for(lock, 60s, [this] { return !holding; });
            return reply;
        });
        if (recognition.empty())
            recognition = fmt::format(
                "asr_provider = \"openai\"\nasr_endpoint = \"{}\"\nasr_model = \"m\"\nasr_token_openai = \"sk-test\"\n",
                asr->url("/v1/audio/transcriptions"));
        testsupport::write_file(data / "config.toml",
                                fmt::format("[general]\ndiagnostic_log = true\n[voice_input]\nvoice_input = true\n{}"
                                            "start_sound = false\nend_sound = false\ncommit_mode = \"{}\"\n{}",
                                            recognition, commit_mode, more_voice_settings));
        CorvaneServerOnX::start_server();
    }

    // Whether the wave overlay is on screen.
    bool overlay_shown() const {
        for (const auto& w : desktop->top_level_windows())
            if (w.class_name == "CorvaneWaveOverlay") return w.mapped && !w.cloaked;
        return false;
    }

    // Right Alt held in any program while a tone plays into the sound server: pressed once the
    // tone is playing, let go once the recording runs (its overlay shows) and has heard enough of
    // the tone to be recognised (its log says so), however slowly the server got there. With
    // `over_a_notice`, a notice the overlay still shows is not waited out: the recording takes
    // its place.
    void dictate(bool over_a_notice = false) {
        const auto keys = platform::desktop::X11Input::open(xvfb.display());
        ASSERT_NE(keys, nullptr);
        const int player = hold_while_a_tone_plays(*keys, over_a_notice);
        ASSERT_TRUE(keys->release_key(kRightAlt));
        testsupport::stop_pulse_tool(player);
    }

    // The first half of dictate(): right Alt stays held and the tone goes on playing; the
    // player's process (0 when it did not start).
    int hold_while_a_tone_plays(platform::desktop::X11Input& keys, bool over_a_notice = false) {
        const fs::path tone = root / "tone.wav";
        if (!fs::exists(tone)) testsupport::write_tone_wav(tone, 440, 0.3, 60.0);
        const int player = testsupport::start_pulse_tool("paplay", {tone.string()});
        EXPECT_GT(player, 0) << "paplay did not start";
        EXPECT_TRUE(pulse->wait_until_playing()) << "the tone never played";
        // An earlier recording's overlay gone first, so that the one awaited below is this one's.
        if (!over_a_notice) {
            EXPECT_TRUE(testsupport::poll_until([&] { return !overlay_shown(); })) << log_of(data);
        }
        const std::size_t heard = count_lines(log_of(data), kHeard);
        EXPECT_TRUE(keys.press_key(kRightAlt));
        EXPECT_TRUE(testsupport::poll_until([&] { return overlay_shown(); })) << "no recording: " << log_of(data);
        EXPECT_TRUE(testsupport::poll_until([&] { return count_lines(log_of(data), kHeard) > heard; }))
            << "the recording heard nothing: " << log_of(data);
        return std::max(player, 0);
    }

    // Right Alt held while a tone plays, and the sound server killed once the recording has heard
    // enough of it; returns once the server has seen the stream end (it told so, or said in a
    // message that the recording broke) with the frames the recording kept, as it told. The keys
    // stay held.
    std::optional<std::size_t> hold_while_the_sound_server_goes(platform::desktop::X11Input& keys) {
        const fs::path tone = root / "tone.wav";
        if (!fs::exists(tone)) testsupport::write_tone_wav(tone, 440, 0.3, 60.0);
        const int player = testsupport::start_pulse_tool("paplay", {tone.string()});
        EXPECT_GT(player, 0) << "paplay did not start";
        EXPECT_TRUE(pulse->wait_until_playing()) << "the tone never played";
        EXPECT_TRUE(keys.press_key(kRightAlt));
        EXPECT_TRUE(testsupport::poll_until([&] { return overlay_shown(); })) << "no recording: " << log_of(data);
        EXPECT_TRUE(testsupport::poll_until([&] { return log_has(data, kHeard); })) << log_of(data);
        pulse->kill();
        testsupport::stop_pulse_tool(player);
        std::optional<std::size_t> kept;
        EXPECT_TRUE(testsupport::poll_until([&] {
            const std::string log = log_of(data);
            kept = frames_kept_when_the_stream_ended(log);
            return kept || log.find("voice: message (error)") != std::string::npos;
        })) << log_of(data);
        return kept;
    }

    // Lets go of the answers that `holding` kept back.
    void release_replies() {
        {
            std::lock_guard lock(reply_mutex);
            holding = false;
        }
        released.notify_all();
    }

    // Presses Esc as a user does in any program; whether the focused window `target` gets it.
    bool esc_reaches(testsupport::FocusedTarget& target) const {
        const xcb_keycode_t esc = target.code_of(0xff1b);
        target.keys();
        const auto keys = platform::desktop::X11Input::open(xvfb.display());
        if (!keys || !keys->send_key_combo("escape")) return false;
        std::vector<xcb_keycode_t> seen;
        return testsupport::poll_until([&] {
            const auto got = target.keys();
            seen.insert(seen.end(), got.begin(), got.end());
            return std::count(seen.begin(), seen.end(), esc) > 0;
        });
    }

    static constexpr std::uint32_t kRightAlt = 0xffea;
    static constexpr const char* kHeard = "voice: the recording hears sound and is long enough to recognise";

    std::string commit_mode = "tsf";
    // The [voice_input] lines of the recognition; the upload service above when empty.
    std::string recognition;
    // Further [voice_input] lines.
    std::string more_voice_settings;
    testsupport::PulseDaemon::Options pulse_options;
    std::optional<testsupport::PulseDaemon> pulse;
    // Before the service that reads them, so that they outlive its thread.
    std::mutex reply_mutex;
    LoopbackHttpServer::Response reply;
    // While set, the service answers nothing: the recognition stays under way.
    bool holding = false;
    std::condition_variable released;
    std::optional<testsupport::TrustedHttpsServer> asr;
};

// Holding right Alt in any program records; its release uploads the recording and the text reaches
// the active client as a commit. A failed upload before it is only logged and delivers nothing.
TEST_F(DictationOnX, HoldingRightAltCommitsTheTranscriptToTheActiveClient) {
    const fs::path client = root / "client";
    const auto pushes = [&] { return read_if_there(client.string() + ".out"); };
    ServerProcess active(CORVANE_CLIENT, client,
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", "until-push:10:你好世界"});
    ASSERT_TRUE(log_has(data, "client activated client=")) << pushes();

    {
        std::lock_guard lock(reply_mutex);
        reply = {500, "text/plain", ""};
    }
    dictate();
    ASSERT_TRUE(log_has(data, "voice: asr failed, provider=openai, error=语音识别失败：HTTP 500")) << log_of(data);
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"你好世界"})"};
    }
    dictate();
    const std::string commit = "push kind=10 text=你好世界";
    // The client ends once the commit came.
    EXPECT_EQ(active.wait(), 0) << pushes() << log_of(data);
    // The failed recording sent nothing before it: the one commit is the fake's text.
    const std::string out = pushes();
    EXPECT_EQ(out.find("push kind=10 "), out.find(commit)) << out;
    EXPECT_EQ(out.find("push kind=10 ", out.find(commit) + 1), std::string::npos) << out;
    const auto requests = (*asr)->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
        // The tone the sound server played (0.3 of full scale) was recorded.
        EXPECT_GT(loudest_uploaded_sample(request.body), 6000);
        // Over HTTP/1.1 only, though TLS could have agreed on HTTP/2.
        EXPECT_EQ(request.offered_protocols, std::vector<std::string>{"http/1.1"});
    }
    // Each upload of the process has a boundary of its own.
    EXPECT_NE(requests[0].header("Content-Type"), requests[1].header("Content-Type"));
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The frames of the uploaded WAV that lie in loud 20 ms blocks (an rms over a tenth of full scale).
std::size_t loud_uploaded_frames(const std::string& body) {
    const std::size_t riff = body.find("RIFF");
    if (riff == std::string::npos) return 0;
    const std::size_t end = std::min(body.find("\r\n--", riff), body.size());
    constexpr std::size_t kBlock = 320;
    std::size_t loud = 0;
    for (std::size_t at = riff + 44; at + kBlock * 2 <= end; at += kBlock * 2) {
        double sum = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(body[at + 2 * i]) |
                                                          static_cast<std::uint8_t>(body[at + 2 * i + 1]) << 8);
            sum += static_cast<double>(sample) * sample;
        }
        if (std::sqrt(sum / kBlock) > 3277) loud += kBlock;
    }
    return loud;
}

// The first dictation of a fresh server keeps what is said from the press on: a tone that starts
// playing only after right Alt went down is in the recording nearly whole (a few blocks of its
// start may go in the time a program takes to start playing, never half of it).
TEST_F(DictationOnX, TheFirstDictationKeepsWhatIsSaidFromThePress) {
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"你好世界"})"};
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client,
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", "until-push:10:你好世界"});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    const fs::path tone = root / "short-tone.wav";
    const fs::path silence = root / "silence.wav";
    testsupport::write_tone_wav(tone, 440, 0.3, 0.6);
    testsupport::write_tone_wav(silence, 440, 0.0, 0.5);
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->press_key(kRightAlt));
    ASSERT_EQ(testsupport::run_pulse_tool("paplay", {tone.string()}), 0);
    // Played after the tone, so that the tone has passed the microphone when this one ends.
    ASSERT_EQ(testsupport::run_pulse_tool("paplay", {silence.string()}), 0);
    ASSERT_TRUE(keys->release_key(kRightAlt));
    EXPECT_EQ(active.wait(), 0) << log_of(data);
    const auto requests = (*asr)->requests();
    ASSERT_EQ(requests.size(), 1u) << log_of(data);
    EXPECT_GE(loud_uploaded_frames(requests[0].body), 4800u) << "of the 9600 frames of tone";
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// Probe mode prepares voice input too: on a display, holding right Alt records with the overlay
// showing, and its release delivers the text to the active client.
class DictationInProbeModeOnX : public DictationOnX {
protected:
    DictationInProbeModeOnX() {
        mode = "--pipe-probe";
        ready_line = "server start-up: ready";
    }
};

TEST_F(DictationInProbeModeOnX, HoldingRightAltRecordsAndCommitsTheTranscript) {
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client,
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", "until-push:10:你好世界"});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"你好世界"})"};
    }
    dictate();
    EXPECT_EQ(active.wait(), 0) << read_if_there(client.string() + ".out") << log_of(data);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
    EXPECT_TRUE(in_order(log_of(data), {"server shut-down: shut voice input down",
                                        "server shut-down: close voice input's windows and keys"}));
}

// Without a token for the provider, holding right Alt records nothing and says so in a box that
// carries the information icon (a blue disc left of the text), not the error icon.
class DictationWithoutATokenOnX : public DictationOnX {
protected:
    DictationWithoutATokenOnX() { recognition = "asr_provider = \"openai\"\nasr_token_openai = \"\"\n"; }
};

TEST_F(DictationWithoutATokenOnX, HoldingRightAltShowsTheNoticeWithItsIcon) {
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    // Held until the box shows: a release that comes first takes back the start still queued.
    ASSERT_TRUE(keys->press_key(kRightAlt));
    testsupport::OtherXProgram screen(xvfb.display());
    int blue = 0, red = 0;
    EXPECT_TRUE(testsupport::poll_until([&] {
        const auto box = window_named("Tarnwick IME");
        if (!box || !box->mapped) return false;
        blue = red = 0;
        // The icon's corner: left of the text, above the button.
        const platform::desktop::Rect corner{box->rect.left, box->rect.top, box->rect.left + 60, box->rect.top + 70};
        for (const std::uint32_t p : screen.screen_pixels(corner)) {
            const int r = static_cast<int>(p >> 16 & 0xFF), g = static_cast<int>(p >> 8 & 0xFF),
                      b = static_cast<int>(p & 0xFF);
            blue += b > r + 80 && b > g + 40;
            red += r > b + 80 && r > g + 80;
        }
        return blue > 300;
    })) << log_of(data);
    EXPECT_TRUE(keys->release_key(kRightAlt));
    EXPECT_EQ(red, 0);
    EXPECT_FALSE(overlay_shown());
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A recording toggled on by Ctrl+F9 takes Esc from the focused window as soon as it runs, not at
// the next key: Esc cancels it unseen, and nothing is recognised, not even at the server's stop.
TEST_F(DictationOnX, EscCancelsAToggledRecordingUnseenByTheFocusedWindow) {
    testsupport::FocusedTarget target(xvfb.display());
    const xcb_keycode_t esc = target.code_of(0xff1b);
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->send_key_combo("ctrl+f9"));
    // The recording takes Esc before its overlay shows. Trying the grab before then would be a race
    // with the server's own: a try held while the server grabs leaves the server without the key.
    ASSERT_TRUE(testsupport::poll_until([&] { return overlay_shown(); })) << log_of(data);
    EXPECT_TRUE(target.grabbed_elsewhere(esc)) << "taken";
    target.keys();
    ASSERT_TRUE(keys->send_key_combo("escape"));
    EXPECT_TRUE(testsupport::poll_until([&] { return !target.grabbed_elsewhere(esc); })) << "given back";
    const auto seen = target.keys();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), esc), 0);
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
    EXPECT_TRUE((*asr)->requests().empty());
}

// Every trigger on: right Alt alone, right Ctrl + right Alt, Ctrl+Win and Ctrl+F9. A step presses
// and lets go of keys in a focused window, waiting where it says for what the server shows, and
// lists the key events the window must get.
class KeysTakenOnX : public DictationOnX {
protected:
    KeysTakenOnX() { more_voice_settings = "hotkey_rctrl_ralt = true\nhotkey_ctrl_win = true\n"; }

    // A recording that ends hides its face, shows it again while it is recognised unless it is too
    // short, and hides it before the text is committed: `stopped` waits for the commit or the
    // log line of a short one and then for the face to go, `cancelled` only for the face to go.
    // `let_go` waits until the window got the release of the key a hold took, which the server
    // sends as the hold starts, so that the keys after it come after it.
    struct Act {
        enum { down, up, recording, let_go, stopped, cancelled, right_alt_is_altgr } what;
        xcb_keycode_t code = 0;
    };
    using Event = testsupport::FocusedTarget::KeyEvent;
    struct Step {
        const char* what;
        std::vector<Act> acts;
        std::vector<Event> passed;
    };

    // Every order of presses and releases a user meets with the taken keys. Only modifiers, which
    // X does not repeat, are held while the steps wait.
    static std::vector<Step> steps(testsupport::FocusedTarget& target) {
        const xcb_keycode_t ralt = target.code_of(0xffea), lalt = target.code_of(0xffe9),
                            shift = target.code_of(0xffe1), ctrl = target.code_of(0xffe3),
                            rctrl = target.code_of(0xffe4), f9 = target.code_of(0xffc6), win = target.code_of(0xffeb),
                            esc = target.code_of(0xff1b), space = target.code_of(0x20), b = target.code_of('b'),
                            c = target.code_of('c');
        const auto down = [](xcb_keycode_t code) { return Act{Act::down, code}; };
        const auto up = [](xcb_keycode_t code) { return Act{Act::up, code}; };
        const auto let_go = [](xcb_keycode_t code) { return Act{Act::let_go, code}; };
        const auto pressed = [](xcb_keycode_t code) { return Event{code, true}; };
        const auto released = [](xcb_keycode_t code) { return Event{code, false}; };
        const Act recording{Act::recording}, stopped{Act::stopped}, cancelled{Act::cancelled},
            altgr{Act::right_alt_is_altgr};
        const auto then = []<typename T>(std::vector<T> first, const std::vector<T>& more) {
            first.insert(first.end(), more.begin(), more.end());
            return first;
        };
        const std::vector<Act> toggle{down(ctrl), down(f9), up(f9), up(ctrl), recording};
        const std::vector<Event> toggled{pressed(ctrl), released(f9), released(ctrl)};
        return {
            {"right Alt held alone", {down(ralt), recording, let_go(ralt), up(ralt), stopped}, {released(ralt)}},
            {"right Alt around which xdotool presses and lets go of left Alt",
             {down(lalt), down(ralt), let_go(ralt), up(lalt), recording, up(ralt), stopped},
             {pressed(lalt), released(ralt), released(lalt)}},
            {"Shift down, right Alt down, Shift up, right Alt up",
             {down(shift), down(ralt), recording, let_go(ralt), up(shift), up(ralt), stopped},
             {pressed(shift), released(ralt), released(shift)}},
            {"right Alt held within Shift",
             {down(shift), down(ralt), recording, let_go(ralt), up(ralt), up(shift), stopped},
             {pressed(shift), released(ralt), released(shift)}},
            {"a key pressed during a hold and let go after it",
             {down(ralt), recording, let_go(ralt), down(b), up(ralt), up(b), stopped},
             {released(ralt), pressed(b), released(b)}},
            {"letters typed during a hold",
             {down(ralt), recording, let_go(ralt), down(b), up(b), down(c), up(c), up(ralt), stopped},
             {released(ralt), pressed(b), released(b), pressed(c), released(c)}},
            // The other key of a combination is let go of with the taken one, before it.
            {"right Ctrl + right Alt, right Ctrl let go first",
             {down(rctrl), down(ralt), recording, let_go(ralt), up(rctrl), up(ralt), stopped},
             {pressed(rctrl), released(rctrl), released(ralt)}},
            {"right Ctrl + right Alt, right Alt let go first",
             {down(rctrl), down(ralt), recording, let_go(ralt), up(ralt), up(rctrl), stopped},
             {pressed(rctrl), released(rctrl), released(ralt)}},
            {"Ctrl+Win, Ctrl let go first",
             {down(ctrl), down(win), recording, let_go(win), up(ctrl), up(win), stopped},
             {pressed(ctrl), released(ctrl), released(win)}},
            {"Ctrl+Win, Win let go first",
             {down(ctrl), down(win), recording, let_go(win), up(win), up(ctrl), stopped},
             {pressed(ctrl), released(ctrl), released(win)}},
            {"Ctrl+F9 on and off, Ctrl let go before F9",
             {down(ctrl), down(f9), up(ctrl), up(f9), recording, down(ctrl), down(f9), up(ctrl), up(f9), stopped},
             {pressed(ctrl), released(ctrl), released(f9), pressed(ctrl), released(ctrl), released(f9)}},
            {"Ctrl+Shift+F9 on and off",
             {down(ctrl), down(shift), down(f9), up(f9), up(shift), up(ctrl), recording, down(ctrl), down(shift),
              down(f9), up(f9), up(shift), up(ctrl), stopped},
             {pressed(ctrl), pressed(shift), released(f9), released(shift), released(ctrl), pressed(ctrl),
              pressed(shift), released(f9), released(shift), released(ctrl)}},
            {"Esc during a toggled recording", then(toggle, {down(esc), up(esc), cancelled}),
             then(toggled, {released(esc)})},
            {"Shift+Esc during a toggled recording",
             then(toggle, {down(shift), down(esc), up(esc), up(shift), cancelled}),
             then(toggled, {pressed(shift), released(esc), released(shift)})},
            {"Esc during a hold",
             {down(ralt), recording, let_go(ralt), down(esc), up(esc), cancelled, up(ralt)},
             {released(ralt), released(esc)}},
            {"Space during a hold locks it, the hold again stops",
             {down(ralt), recording, let_go(ralt), down(space), up(space), up(ralt), down(ralt), let_go(ralt),
              up(ralt), stopped},
             {released(ralt), released(space), released(ralt)}},
            // From here on right Alt is AltGr.
            {"right Alt held as AltGr",
             {altgr, down(ralt), recording, let_go(ralt), up(ralt), stopped},
             {released(ralt)}},
            {"Shift down, AltGr down, Shift up, AltGr up",
             {down(shift), down(ralt), recording, let_go(ralt), up(shift), up(ralt), stopped},
             {pressed(shift), released(ralt), released(shift)}},
            {"letters typed during an AltGr hold",
             {down(ralt), recording, let_go(ralt), down(b), up(b), down(c), up(ralt), up(c), stopped},
             {released(ralt), pressed(b), released(b), pressed(c), released(c)}},
            {"right Ctrl + AltGr, right Ctrl let go first",
             {down(rctrl), down(ralt), recording, let_go(ralt), up(rctrl), up(ralt), stopped},
             {pressed(rctrl), released(rctrl), released(ralt)}},
        };
    }

    // Plays `step` on the keyboard; what the window got of its keys, in order. Nothing when the
    // server never showed what a step waits for.
    std::optional<std::vector<Event>> play(const Step& step, testsupport::FocusedTarget& target,
                                           const fs::path& client) {
        const std::string too_short = "treating as no speech";
        const auto commits = [&] { return count_lines(read_if_there(client.string() + ".out"), "push kind=10 "); };
        const std::size_t committed = commits(), short_ones = count_lines(log_of(data), too_short);
        target.key_events();
        std::vector<Event> got;
        for (const Act& act : step.acts) {
            bool reached = true;
            switch (act.what) {
            case Act::down: target.key(act.code, true); break;
            case Act::up: target.key(act.code, false); break;
            case Act::recording: reached = testsupport::poll_until([&] { return overlay_shown(); }); break;
            case Act::let_go:
                reached = testsupport::poll_until([&] {
                    const auto more = target.key_events();
                    got.insert(got.end(), more.begin(), more.end());
                    return std::count(got.begin(), got.end(), Event{act.code, false}) > 0;
                });
                break;
            case Act::stopped:
                reached = testsupport::poll_until([&] {
                    return (commits() > committed || count_lines(log_of(data), too_short) > short_ones) &&
                           !overlay_shown();
                });
                break;
            case Act::cancelled: reached = testsupport::poll_until([&] { return !overlay_shown(); }); break;
            case Act::right_alt_is_altgr: target.remap(target.code_of(0xffea), 0xfe03); break;  // ISO_Level3_Shift
            }
            EXPECT_TRUE(reached) << step.what << "\n" << log_of(data);
            if (!reached) return std::nullopt;
        }
        const std::vector<Event> rest = events_before_mark(target);
        got.insert(got.end(), rest.begin(), rest.end());
        return got;
    }

    // Presses and lets go of a key no trigger takes: what the window got before it, which has all
    // arrived once it has.
    static std::vector<Event> events_before_mark(testsupport::FocusedTarget& target) {
        const xcb_keycode_t mark = target.code_of('a');
        target.key(mark, true);
        target.key(mark, false);
        std::vector<Event> got;
        const bool marked = testsupport::poll_until([&] {
            const auto more = target.key_events();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= 2 && got.back() == Event{mark, false};
        });
        EXPECT_TRUE(marked);
        if (!marked || got[got.size() - 2] != Event{mark, true}) return got;
        got.resize(got.size() - 2);
        return got;
    }
};

// The focused window never gets the press of a key that push-to-talk takes, whatever other
// modifiers are held, and right Alt is the key at that place whatever the layout makes of it
// (AltGr, as on German or French layouts). Every other key reaches the window, each press with its
// release, in the order they came, however they interleave with the taken ones. The keys of a hold
// are let go of as it starts, so that X does not count them as held meanwhile: the window gets
// their releases then, and nothing when the user lets go of them.
TEST_F(KeysTakenOnX, NoPressItTakesReachesTheFocusedWindowAndNoOtherKeyIsHeldBack) {
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"你好"})"};
    }
    testsupport::FocusedTarget target(xvfb.display());
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    ASSERT_NE(target.code_of(0xffeb), 0) << "no Super_L on the keyboard";
    const xcb_keycode_t ralt = target.code_of(0xffea);
    for (const Step& step : steps(target)) {
        const auto got = play(step, target, client);
        if (!got) break;
        EXPECT_EQ(*got, step.passed) << step.what;
    }
    // A server that ends while right Alt is held as a hold key lets go of it, and the keyboard is
    // the window's as before: right Alt's release reaches it once, then the keys after it. The
    // dictation that hold started is delivered at the stop when it is long enough; it is heard as
    // nothing, so no text is typed either way.
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":""})"};
    }
    target.key(ralt, true);
    ASSERT_TRUE(testsupport::poll_until([&] { return overlay_shown(); })) << log_of(data);
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
    target.key(ralt, false);
    EXPECT_EQ(events_before_mark(target), (std::vector<Event>{{ralt, false}})) << "at the end";
}

// A requested end (the client's restart command) waits for a dictation's answer only within its
// limit: past it the server ends, and the log says that the dictation was dropped and why, with
// its recorded length, never its text.
TEST_F(DictationOnX, ADictationTheEndLimitDropsIsLogged) {
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"secret words"})"};
        holding = true;
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    dictate();
    ASSERT_TRUE((*asr)->wait_for_requests(1, 30s)) << log_of(data);
    ServerProcess restart(CORVANE_CLIENT, root / "restart", {"aux:RestartServer"});
    EXPECT_EQ(restart.wait(), 0);
    EXPECT_EQ(server->wait(), platform::kExitRestart) << server->err();
    release_replies();
    const std::string log = log_of(data);
    EXPECT_TRUE(in_order(log, {"server: shut-down did not end within 5 s",
                               "voice: dictation dropped: the shut-down did not end within 5 s; recorded "}))
        << log;
    std::smatch recorded;
    ASSERT_TRUE(std::regex_search(log, recorded, std::regex(R"(dictation dropped: [^\n]*; recorded (\d+\.\d) s)")))
        << log;
    EXPECT_GE(std::stod(recorded[1].str()), 0.2) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    go_on();
    active.wait();
}

// Esc belongs to the application once the recording ended: pressed while the dictation is being
// recognised it reaches the focused window, and the text is still committed.
TEST_F(DictationOnX, EscDuringTheRecognitionReachesTheFocusedWindowAndTheTextIsCommitted) {
    testsupport::FocusedTarget target(xvfb.display());
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"你好世界"})"};
        holding = true;
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client,
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", "until-push:10:你好世界"});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    dictate();
    ASSERT_TRUE((*asr)->wait_for_requests(1, 30s)) << log_of(data);
    EXPECT_TRUE(overlay_shown());
    EXPECT_TRUE(esc_reaches(target));
    release_replies();
    EXPECT_EQ(active.wait(), 0) << read_if_there(client.string() + ".out") << log_of(data);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// While an upload is recognised its face shows the cancel and confirm buttons at its ends: over
// either the pointer shows X's hand cursor (the cursor font's hand2), over the rest of the face
// the arrow (left_ptr).
TEST_F(DictationOnX, TheOverlaysButtonsShowTheHandCursor) {
    testsupport::OtherXProgram screen(xvfb.display());
    const auto hand = font_cursor_image(screen, 0, 60), arrow = font_cursor_image(screen, 40, 68);
    ASSERT_TRUE(hand && arrow);
    ASSERT_NE(*hand, *arrow);
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"你好世界"})"};
        holding = true;
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    dictate();
    ASSERT_TRUE((*asr)->wait_for_requests(1, 30s)) << log_of(data);
    std::optional<platform::desktop::WindowInfo> face;
    for (const auto& w : desktop->top_level_windows())
        if (w.class_name == "CorvaneWaveOverlay" && w.mapped && !w.cloaked) face = w;
    ASSERT_TRUE(face) << log_of(data);
    // The face is 40 high at its scale; each button is 24 across, its centre 18 in from its end.
    const platform::desktop::Rect r = face->rect;
    const int inset = static_cast<int>(std::lround(18.0 * r.height() / 40));
    const int middle = (r.top + r.bottom) / 2;
    EXPECT_TRUE(pointer_shows(screen, r.left + inset, middle, *hand)) << "over the cross";
    EXPECT_TRUE(pointer_shows(screen, (r.left + r.right) / 2, middle, *arrow)) << "between the buttons";
    EXPECT_TRUE(pointer_shows(screen, r.right - inset, middle, *hand)) << "over the check mark";
    release_replies();
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// With commit_mode "sendinput" a dictation of Chinese, Latin letters, digits and punctuation is
// typed into the focused program, which reads it as itself whether Caps Lock is on or off; the
// lock stays as it was.
class DictationByTypingOnX : public DictationOnX {
protected:
    DictationByTypingOnX() { commit_mode = "sendinput"; }
};

TEST_F(DictationByTypingOnX, TheFocusedProgramReadsTheTextWithCapsLockOnOrOff) {
    const std::string text = "我们今天晚上去北京吃饭吧，Hello World 2026。";
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":")" + text + R"("})"};
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    testsupport::TextReader reader(xvfb.display(), testsupport::TextReader::Kind::xlib);
    ASSERT_TRUE(reader.ready());
    for (const bool caps : {false, true}) {
        ASSERT_TRUE(testsupport::lock_keyboard(xvfb.display(), 0, caps)) << caps;
        reader.forget();
        dictate();
        EXPECT_EQ(reader.wait_for(text), text) << caps << log_of(data);
        EXPECT_EQ(testsupport::keyboard_locks(xvfb.display()).second & XCB_MOD_MASK_LOCK,
                  caps ? XCB_MOD_MASK_LOCK : 0);
    }
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A dictation typed into a GTK 3 entry changes its focus only where a key of the hold is taken
// from it, as any grabbed key does: at the press that starts it, and for one locked with Space, at
// Space and at the press that stops it too. Asking at the release and at the delivery whether
// another program holds the keyboard changes none.
TEST_F(DictationByTypingOnX, ADictationChangesTheFocusOnlyWhereItTakesAKey) {
    const std::string text = "Hello World";
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":")" + text + R"("})"};
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    testsupport::TextReader entry(xvfb.display(), testsupport::TextReader::Kind::gtk_entry);
    ASSERT_TRUE(entry.ready());
    const auto left = [&] {
        const auto changes = entry.focus_changes();
        return std::count(changes.begin(), changes.end(), "out");
    };
    dictate();
    // Read after every focus change the dictation made.
    EXPECT_EQ(entry.wait_for(text), text) << log_of(data);
    EXPECT_EQ(left(), 1) << "a dictation";

    entry.forget();
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    const int player = hold_while_a_tone_plays(*keys);
    ASSERT_TRUE(keys->press_key(' '));
    ASSERT_TRUE(keys->release_key(' '));
    ASSERT_TRUE(keys->release_key(kRightAlt));
    ASSERT_TRUE(keys->press_key(kRightAlt));
    ASSERT_TRUE(keys->release_key(kRightAlt));
    testsupport::stop_pulse_tool(player);
    EXPECT_EQ(entry.wait_for(text), text) << log_of(data);
    EXPECT_EQ(left(), 1 + 3) << "a dictation locked with Space";
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// Dictations typed while the user holds the keys of a hold: a suite of its own, for time.
class DictationTypedDuringAHoldOnX : public DictationByTypingOnX {};

// A recording locked with Space and stopped by right Alt again, still held while its text is
// typed: the typed spaces are the text's, not the user's Space, and reach the program.
TEST_F(DictationTypedDuringAHoldOnX, TheSpacesOfATextTypedWhileTheStoppingKeyIsHeldArrive) {
    const std::string text = "hello world again";
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":")" + text + R"("})"};
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    testsupport::TextReader reader(xvfb.display(), testsupport::TextReader::Kind::xlib);
    ASSERT_TRUE(reader.ready());
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    const int player = hold_while_a_tone_plays(*keys);
    ASSERT_TRUE(keys->press_key(' '));
    ASSERT_TRUE(keys->release_key(' '));
    ASSERT_TRUE(keys->release_key(kRightAlt));
    ASSERT_TRUE(keys->press_key(kRightAlt));
    EXPECT_EQ(reader.wait_for(text), text) << log_of(data);
    ASSERT_TRUE(keys->release_key(kRightAlt));
    testsupport::stop_pulse_tool(player);
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A hold begun while a long dictation is still being typed: the typed text arrives whole with its
// spaces, none of them locks the new recording, and the hold's release ends it, its own dictation
// typed after.
TEST_F(DictationTypedDuringAHoldOnX, AHoldBegunWhileADictationIsTypedTakesNoneOfItsSpaces) {
    std::u16string typed;
    for (const char16_t unit : testsupport::chinese_paragraph().substr(0, 160)) {
        typed += unit;
        if (unit == u'，' || unit == u'。') typed += u" hello world ";
    }
    const std::string text = platform::utf16_to_utf8(typed);
    const std::string next = "done";
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":")" + text + R"("})"};
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    testsupport::TextReader reader(xvfb.display(), testsupport::TextReader::Kind::xlib);
    ASSERT_TRUE(reader.ready());
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    const int player = hold_while_a_tone_plays(*keys);
    ASSERT_TRUE(keys->release_key(kRightAlt));
    ASSERT_TRUE(testsupport::poll_until([&] { return reader.text().size() >= text.size() / 4; })) << log_of(data);
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":")" + next + R"("})"};
    }
    const std::size_t heard = count_lines(log_of(data), kHeard);
    ASSERT_TRUE(keys->press_key(kRightAlt));
    ASSERT_LT(reader.text().size(), text.size()) << "the text was typed before the hold began";
    EXPECT_EQ(reader.wait_for(text), text) << log_of(data);
    // The recording starts once the text is typed; held until it has heard the tone.
    EXPECT_TRUE(testsupport::poll_until([&] { return count_lines(log_of(data), kHeard) > heard; })) << log_of(data);
    ASSERT_TRUE(keys->release_key(kRightAlt));
    EXPECT_TRUE((*asr)->wait_for_requests(2, 30s)) << "the hold's release did not end it: " << log_of(data);
    EXPECT_EQ(reader.wait_for(text + next), text + next) << log_of(data);
    testsupport::stop_pulse_tool(player);
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A dictation with a line break is pasted into a GTK 3 entry rather than typed; once the entry has
// read it, the clipboard holds again what the user had copied: text and a large image.
TEST_F(DictationByTypingOnX, APastedDictationGivesTheUserTheirClipboardBack) {
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"第一行\n第二行"})"};
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int i = 0; png.size() < 150 * 1024; ++i) png += static_cast<char>(i * 7);
    testsupport::ClipboardOwner copier;
    copier.copy({{"UTF8_STRING", "copied by the user"}, {"image/png", png}});
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    testsupport::TextReader entry(xvfb.display(), testsupport::TextReader::Kind::gtk_entry);
    ASSERT_TRUE(entry.ready());
    dictate();
    EXPECT_TRUE(testsupport::poll_until([&] { return entry.text().find("第二行") != std::string::npos; }))
        << entry.text() << log_of(data);
    EXPECT_EQ(entry.text().find("第一行"), 0u) << entry.text();
    testsupport::SelectionReader program(xvfb.display());
    std::optional<testsupport::SelectionReader::Value> text;
    EXPECT_TRUE(testsupport::poll_until([&] {
        text = program.read("CLIPBOARD", "UTF8_STRING");
        return text && text->bytes == "copied by the user";
    })) << (text ? text->bytes : "nothing");
    const auto image = program.read("CLIPBOARD", "image/png");
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->bytes == png) << image->bytes.size() << " bytes";
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A dictation pasted into a program where Ctrl+V is no paste (a terminal, an editor: here an X
// client that takes keys and never reads the clipboard) is not given back over once the paste's
// time has passed: it stays on the clipboard, where the user pastes it, the log says so, and the
// overlay shows the notice for a while.
TEST_F(DictationByTypingOnX, APasteItsProgramDoesNotReadStaysOnTheClipboardWithTheNotice) {
    const std::string dictated = "第一行\n第二行";
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"第一行\n第二行"})"};
    }
    testsupport::ClipboardOwner copier;
    copier.copy({{"UTF8_STRING", "copied by the user"}});
    testsupport::FocusedTarget target(xvfb.display());
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    target.key_events();
    dictate();
    const xcb_keycode_t v = target.code_of('v');
    EXPECT_TRUE(testsupport::poll_until([&] {
        const auto events = target.key_events();
        return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.code == v && e.press; });
    })) << "no Ctrl+V: " << log_of(data);
    EXPECT_TRUE(log_has(data, "voice: the program did not read the paste; the dictation was left on the clipboard; "
                              "7 characters"))
        << log_of(data);
    testsupport::SelectionReader user(xvfb.display());
    const auto pasted = user.read("CLIPBOARD", "UTF8_STRING");
    ASSERT_TRUE(pasted) << log_of(data);
    EXPECT_EQ(pasted->bytes, dictated);
    // The notice: the overlay with a line of text under its bars, wider than the bars alone.
    std::optional<platform::desktop::WindowInfo> face;
    EXPECT_TRUE(testsupport::poll_until([&] {
        face.reset();
        for (const auto& w : desktop->top_level_windows())
            if (w.class_name == "CorvaneWaveOverlay" && w.mapped && !w.cloaked) face = w;
        return face && face->rect.right - face->rect.left > 300;
    })) << log_of(data);
    EXPECT_TRUE(testsupport::poll_until([&] { return !overlay_shown(); })) << "the notice goes";
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A long Chinese dictation (62 characters, 54 different) delivered beside a clipboard that cannot
// be read whole, in each commit mode that pastes: beside an owner that never answers, and beside a
// GTK program holding a 2560x1440 image it offers in 35 MB of conversions. The text reaches the
// GTK entry that has the focus, never dropped for the clipboard's sake. Commit mode ctrl_v leaves
// the text on the clipboard and reads nothing of what it held; a paste in place of typing (the
// text has a line break) keeps what can be read in time and gives it back once the entry read
// the paste, the image whole, and the log says when nothing could be kept.
struct BusyClipboardCase {
    const char* name;
    const char* commit_mode;
    bool image;  // the GTK program's image, else an owner that never answers
};
void PrintTo(const BusyClipboardCase& c, std::ostream* out) { *out << c.name; }

class DictationBesideABusyClipboardOnX : public DictationOnX, public ::testing::WithParamInterface<BusyClipboardCase> {
protected:
    DictationBesideABusyClipboardOnX() { commit_mode = GetParam().commit_mode; }
};

TEST_P(DictationBesideABusyClipboardOnX, TheTextArrivesWhole) {
    const BusyClipboardCase& c = GetParam();
    const bool for_now = std::string(c.commit_mode) == "sendinput";
    // With a line break, "sendinput" pastes it in place of typing.
    const std::string first = "今天空气很好，我们一起去公园散步吧。";
    const std::string second = "路上看到许多花开了，红黄紫的都有，小朋友在草地上跑来跑去，非常热闹。晚饭后坐车回家睡觉。";
    const std::string dictated = for_now ? first + "\n" + second : first + second;
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", nlohmann::json{{"text", dictated}}.dump()};
    }
    std::optional<testsupport::ClipboardOwner> stuck;
    std::optional<testsupport::GtkImageOwner> gtk;
    testsupport::SelectionReader user(xvfb.display());
    std::optional<testsupport::SelectionReader::Value> image;
    if (c.image) {
        gtk.emplace(xvfb.display());
        ASSERT_TRUE(gtk->ready());
        ASSERT_TRUE(testsupport::poll_until([&] { return (image = user.read("CLIPBOARD", "image/png")).has_value(); }));
    } else {
        testsupport::ClipboardOwner::Options silent;
        silent.silent = true;
        stuck.emplace();
        stuck->copy({{"UTF8_STRING", "copied by the user"}}, silent);
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    testsupport::TextReader entry(xvfb.display(), testsupport::TextReader::Kind::gtk_entry);
    ASSERT_TRUE(entry.ready());
    dictate();
    const auto without_breaks = [](std::string text) {
        std::erase(text, '\n');
        return text;
    };
    std::string got;
    EXPECT_TRUE(testsupport::poll_until([&] {
        got = without_breaks(entry.text());
        return got == first + second;
    })) << got << "\n" << log_of(data);
    const std::string not_kept = "voice: the clipboard's earlier content could not be kept";
    if (!for_now) {
        // Left on the clipboard, as commit mode ctrl_v leaves every paste.
        const auto kept = user.read("CLIPBOARD", "UTF8_STRING");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->bytes, dictated);
        EXPECT_EQ(log_of(data).find(not_kept), std::string::npos) << log_of(data);
    } else if (c.image) {
        std::optional<testsupport::SelectionReader::Value> back;
        EXPECT_TRUE(testsupport::poll_until([&] {
            back = user.read("CLIPBOARD", "image/png");
            return back && back->bytes == image->bytes;
        })) << (back ? back->bytes.size() : 0) << " bytes\n" << log_of(data);
        EXPECT_EQ(log_of(data).find(not_kept), std::string::npos) << log_of(data);
    } else {
        EXPECT_TRUE(log_has(data, not_kept)) << log_of(data);
        const auto kept = user.read("CLIPBOARD", "UTF8_STRING");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->bytes, dictated);
    }
    EXPECT_EQ(log_of(data).find("dictation dropped"), std::string::npos) << log_of(data);
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

INSTANTIATE_TEST_SUITE_P(
    CommitModes, DictationBesideABusyClipboardOnX,
    ::testing::Values(BusyClipboardCase{"PastedBesideAnOwnerThatNeverAnswers", "ctrl_v", false},
                      BusyClipboardCase{"PastedBesideAProgramHoldingAnImage", "ctrl_v", true},
                      BusyClipboardCase{"PastedForTypingBesideAnOwnerThatNeverAnswers", "sendinput", false},
                      BusyClipboardCase{"PastedForTypingBesideAProgramHoldingAnImage", "sendinput", true}),
    [](const ::testing::TestParamInfo<BusyClipboardCase>& info) { return std::string(info.param.name); });

// The standing table of dictations as users make them: each kind of dictation, typed or pasted
// into each kind of program, in each commit mode, beside each kind of clipboard the user may
// have. The text arrives whole in the program; where it is pasted and the program reads no paste
// (a terminal, where Ctrl+V is a control character), it stays on the clipboard and the log and
// the overlay's notice say so. No dictation is ever dropped. Commit mode tsf gives the text to the
// program with our text service (the client), whichever window X has focused. Each row is a test
// with a server of its own, so that every one stays short.
enum class UsersClipboard { text, image, silent_owner };

struct DictationTableRow {
    testsupport::Receiver receiver;
    const char* commit_mode;
    UsersClipboard clipboard;
};

struct DictationKind {
    const char* name;
    std::string text;
};

// The line break's last: the ones typed leave the clipboard alone, so that the paste it makes
// meets the user's own clipboard in the modes that type.
std::vector<DictationKind> dictation_kinds() {
    return {
        {"short Latin", "Hello world, see you at nine."},
        {"mixed", platform::utf16_to_utf8(testsupport::mixed_dictation_text(60))},
        // 86 different characters: more than the spare key codes hold at once.
        {"long Chinese", platform::utf16_to_utf8(testsupport::chinese_paragraph().substr(0, 120))},
        {"line break", "会议改到明天上午。\nSee you there."},
    };
}

// What becomes of a dictation.
enum class Delivery {
    committed,          // through the text service's client; the clipboard untouched
    typed,              // typed into the program; the clipboard untouched
    pasted,             // pasted, and the program read it
    left_on_clipboard,  // pasted, the program read nothing: on the clipboard, with the notice
};

Delivery expected_delivery(const DictationTableRow& row, const DictationKind& kind) {
    if (std::string_view(row.commit_mode) == "tsf") return Delivery::committed;
    // Typed, a line break would send the form: such a text is pasted in every mode.
    const bool pasted = std::string_view(row.commit_mode) == "ctrl_v" || kind.text.find('\n') != std::string::npos;
    if (!pasted) return Delivery::typed;
    return row.receiver.kind == testsupport::TextReader::Kind::xterm ? Delivery::left_on_clipboard : Delivery::pasted;
}

class DictationTableOnX : public DictationOnX {
public:
    explicit DictationTableOnX(DictationTableRow row) : row_(row) { commit_mode = row.commit_mode; }

    void TestBody() override {
        const std::string user_text = "copied by the user";
        testsupport::SelectionReader user(xvfb.display());
        std::optional<testsupport::ClipboardOwner> copier;
        std::optional<testsupport::GtkImageOwner> gtk;
        std::optional<testsupport::SelectionReader::Value> image;
        if (row_.clipboard == UsersClipboard::image) {
            gtk.emplace(xvfb.display());
            ASSERT_TRUE(gtk->ready());
            ASSERT_TRUE(
                testsupport::poll_until([&] { return (image = user.read("CLIPBOARD", "image/png")).has_value(); }));
        } else {
            testsupport::ClipboardOwner::Options options;
            options.silent = row_.clipboard == UsersClipboard::silent_owner;
            copier.emplace();
            copier->copy({{"UTF8_STRING", user_text}}, options);
        }
        const fs::path client = root / "client";
        ServerProcess active(CORVANE_CLIENT, client,
                             {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
        ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
        testsupport::TextReader reader(xvfb.display(), row_.receiver.kind, row_.receiver.late);
        ASSERT_TRUE(reader.ready());
        const auto without_breaks = [](std::string text) {
            std::erase(text, '\n');
            return text;
        };
        const auto commits = [&] { return count_lines(read_if_there(client.string() + ".out"), "push kind=10 "); };
        const bool for_now = std::string_view(row_.commit_mode) != "ctrl_v";
        bool notice_showing = false;
        for (const DictationKind& kind : dictation_kinds()) {
            SCOPED_TRACE(kind.name);
            {
                std::lock_guard lock(reply_mutex);
                reply = {200, "application/json", nlohmann::json{{"text", kind.text}}.dump()};
            }
            const std::string unread_line = fmt::format(
                "voice: the program did not read the paste; the dictation was left on the "
                "clipboard; {} characters",
                platform::code_point_count(platform::utf8_to_utf16(kind.text)));
            const std::size_t unread_before = count_lines(log_of(data), unread_line);
            const xcb_window_t owner_before = user.owner("CLIPBOARD");
            const std::size_t commits_before = commits();
            reader.forget();
            dictate(notice_showing);
            notice_showing = false;
            const Delivery delivery = expected_delivery(row_, kind);
            if (delivery == Delivery::committed) {
                const std::string commit =
                    "push kind=10 text=" +
                    platform::utf16_to_utf8(ipc::escape_control_characters(platform::utf8_to_utf16(kind.text))) + "\n";
                EXPECT_TRUE(testsupport::poll_until([&] { return commits() > commits_before; })) << log_of(data);
                EXPECT_EQ(count_lines(read_if_there(client.string() + ".out"), commit), 1u)
                    << read_if_there(client.string() + ".out");
                EXPECT_EQ(reader.text(), "") << "typed as well";
            } else if (delivery != Delivery::left_on_clipboard) {
                std::string got;
                EXPECT_TRUE(testsupport::poll_until([&] {
                    got = without_breaks(reader.text());
                    return got == without_breaks(kind.text);
                })) << got
                    << "\n"
                    << log_of(data);
            }
            if (delivery == Delivery::typed || delivery == Delivery::committed) {
                EXPECT_EQ(user.owner("CLIPBOARD"), owner_before) << "the clipboard was touched";
                continue;
            }
            // What the clipboard holds once the paste is over: the text, or what the user had.
            std::string clipboard_now = kind.text;
            if (delivery == Delivery::left_on_clipboard) {
                EXPECT_TRUE(testsupport::poll_until([&] {
                    return count_lines(log_of(data), unread_line) > unread_before;
                })) << log_of(data);
                // The notice: the overlay with a line of text under its bars, wider than the bars alone.
                EXPECT_TRUE(testsupport::poll_until([&] {
                    for (const auto& w : desktop->top_level_windows())
                        if (w.class_name == "CorvaneWaveOverlay" && w.mapped && !w.cloaked &&
                            w.rect.right - w.rect.left > 300)
                            return true;
                    return false;
                })) << "no notice: "
                    << log_of(data);
                notice_showing = true;
            } else if (for_now && row_.clipboard == UsersClipboard::image) {
                std::optional<testsupport::SelectionReader::Value> back;
                EXPECT_TRUE(testsupport::poll_until([&] {
                    back = user.read("CLIPBOARD", "image/png");
                    return back && back->bytes == image->bytes;
                })) << (back ? back->bytes.size() : 0)
                    << " bytes\n"
                    << log_of(data);
                continue;
            } else if (for_now && row_.clipboard == UsersClipboard::text) {
                clipboard_now = user_text;
            }
            std::optional<testsupport::SelectionReader::Value> held;
            EXPECT_TRUE(testsupport::poll_until([&] {
                held = user.read("CLIPBOARD", "UTF8_STRING");
                return held && held->bytes == clipboard_now;
            })) << (held ? held->bytes : "nothing")
                << "\n"
                << log_of(data);
        }
        const std::string log = log_of(data);
        for (const char* lost : {"dictation dropped", "dictation cut short", "typing and pasting the dictation failed"})
            EXPECT_EQ(log.find(lost), std::string::npos) << log;
        go_on();
        EXPECT_EQ(active.wait(), 0);
        EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
    }

private:
    DictationTableRow row_;
};

[[maybe_unused]] const bool kDictationTableRegistered = [] {
    const std::pair<UsersClipboard, const char*> clipboards[] = {{UsersClipboard::text, "Text"},
                                                                 {UsersClipboard::image, "Image"},
                                                                 {UsersClipboard::silent_owner, "SilentOwner"}};
    const std::pair<const char*, const char*> modes[] = {
        {"tsf", "Tsf"}, {"ctrl_v", "CtrlV"}, {"sendinput", "SendInput"}};
    for (const testsupport::Receiver& receiver : testsupport::kReceivers)
        for (const auto& [mode, mode_name] : modes)
            for (const auto& [clipboard, clipboard_name] : clipboards) {
                const DictationTableRow row{receiver, mode, clipboard};
                const std::string suite =
                    fmt::format("{}{}{}/DictationTableOnX", receiver.name, mode_name, clipboard_name);
                ::testing::RegisterTest(suite.c_str(), "EveryKindArrivesWholeOrStaysOnTheClipboard", nullptr, nullptr,
                                        __FILE__, __LINE__,
                                        [row]() -> DictationOnX* { return new DictationTableOnX(row); });
            }
    return true;
}();

// The overlay's window, destroyed by another program while hidden or while it shows a face, is made
// again at once, and the log says so: the next hold shows its recording, and a face that showed
// (the recognition with its buttons) shows again where it was.
TEST_F(DictationOnX, AnOverlayAnotherProgramDestroysIsMadeAgain) {
    testsupport::OtherXProgram other(xvfb.display());
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"你好世界"})"};
        holding = true;
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client,
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", "until-push:10:你好世界"});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    std::optional<platform::desktop::WindowInfo> gone, made;
    const auto overlay = [&] {
        std::optional<platform::desktop::WindowInfo> found;
        for (const auto& w : desktop->top_level_windows())
            if (w.class_name == "CorvaneWaveOverlay") found = w;
        return found;
    };
    const auto made_again = [&](bool shown) {
        return testsupport::poll_until([&] {
            made = overlay();
            return made && made->id != gone->id && made->mapped == shown && (!shown || !made->cloaked);
        });
    };
    const auto logged = [&] {
        return log_has(data, fmt::format("voice: the overlay window {:#x} was destroyed; made again as {:#x}",
                                         gone->id, made->id));
    };
    ASSERT_TRUE(testsupport::poll_until([&] { return (gone = overlay()).has_value(); })) << log_of(data);
    other.destroy(static_cast<xcb_window_t>(gone->id));
    ASSERT_TRUE(made_again(false)) << "hidden\n" << log_of(data);
    EXPECT_TRUE(logged());
    dictate();
    ASSERT_TRUE((*asr)->wait_for_requests(1, 30s)) << log_of(data);
    ASSERT_TRUE(testsupport::poll_until([&] { return overlay_shown(); })) << log_of(data);
    gone = overlay();
    other.destroy(static_cast<xcb_window_t>(gone->id));
    ASSERT_TRUE(made_again(true)) << "shown\n" << log_of(data);
    EXPECT_TRUE(logged());
    EXPECT_EQ(made->rect, gone->rect);
    release_replies();
    EXPECT_EQ(active.wait(), 0) << read_if_there(client.string() + ".out") << log_of(data);
    EXPECT_TRUE(testsupport::poll_until([&] { return !overlay_shown(); }));
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A sound server that stops answering costs a dictation a few seconds, never a hang: a recording
// toggled on by Ctrl+F9 then tells that the microphone did not start, and SIGTERM still ends the
// server through its shut-down. (A held key released before the microphone was asked would end
// the start quietly, which a loaded machine can make happen.)
TEST_F(DictationOnX, ASilentSoundServerHangsNeitherADictationNorTheShutDown) {
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    pulse->stop_answering();
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->send_key_combo("ctrl+f9"));
    EXPECT_TRUE(log_has(data, "voice: message (error): 无法启动麦克风。")) << log_of(data);
    go_on();
    EXPECT_EQ(active.wait(), 0);
    ::kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->wait(), platform::kExitStop) << server->err() << log_of(data);
    EXPECT_TRUE(in_order(log_of(data), {"server shut-down: shut voice input down", "server ended exit=81"}));
    const auto requests = (*asr)->requests();
    EXPECT_TRUE(requests.empty()) << requests.size() << " upload(s), the first of " << requests.front().body.size()
                                  << " bytes, loudest sample " << loudest_uploaded_sample(requests.front().body)
                                  << "\n" << log_of(data);
}

// The sound server killed during a hold (as a crash or a restart does) stops the microphone's
// frames, not the recording: the overlay stays with no message, and the release uploads every frame
// heard before and delivers the text. A server back within the same hold adds nothing to that
// recording; the next hold records from it.
TEST_F(DictationOnX, SpeechHeardBeforeTheSoundServerWentIsDeliveredAtTheRelease) {
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"你好世界"})"};
    }
    const fs::path client = root / "client";
    const auto pushes = [&] { return read_if_there(client.string() + ".out"); };
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", "until-push:10:再见"});
    ASSERT_TRUE(log_has(data, "client activated client=")) << pushes();
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    const std::optional<std::size_t> kept = hold_while_the_sound_server_goes(*keys);
    EXPECT_TRUE(overlay_shown()) << "still recording";
    ASSERT_TRUE(pulse->restart());
    const fs::path tone = root / "tone.wav";
    const int player = testsupport::start_pulse_tool("paplay", {tone.string()});
    EXPECT_TRUE(pulse->wait_until_playing()) << "the tone never played on the new server";
    ASSERT_TRUE(keys->release_key(kRightAlt));
    ASSERT_TRUE(testsupport::poll_until([&] { return pushes().find("push kind=10 text=你好世界") != std::string::npos; }))
        << pushes() << log_of(data);
    testsupport::stop_pulse_tool(player);
    EXPECT_EQ(log_of(data).find("voice: message (error)"), std::string::npos) << log_of(data);
    ASSERT_TRUE(kept) << log_of(data);
    {
        const auto requests = (*asr)->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(uploaded_frames(requests[0].body), *kept) << "what was heard, and nothing of the new server";
        EXPECT_GT(loudest_uploaded_sample(requests[0].body), 6000);
    }

    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"再见"})"};
    }
    dictate();
    EXPECT_EQ(active.wait(), 0) << pushes() << log_of(data);
    const auto requests = (*asr)->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GT(loudest_uploaded_sample(requests[1].body), 6000) << "heard from the new server";
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A dictation that mutes the other programs, over a sound server that remembers each program's
// mute (module-stream-restore, as Debian's default configuration loads it).
class MutingDictationOnX : public DictationOnX, public ::testing::WithParamInterface<int> {
protected:
    MutingDictationOnX() {
        more_voice_settings = "mute_system_audio = true\n";
        pulse_options.stream_restore = true;
    }
};

// The sound server ending mid-dictation (SIGTERM as `pulseaudio -k` does, or SIGKILL) leaves the
// programs it muted muted when the user ends the recording, since none can be unmuted then; the
// restarted server would start their next streams muted. Once it answers, with no further dictation, the muted
// program's next stream plays unmuted, its later ones start so, and the state file is gone.
TEST_P(MutingDictationOnX, AProgramMutedWhenTheSoundServerRestartsIsUnmutedOnceItAnswers) {
    const std::vector<std::string> radio{"--client-name=radio"};
    const fs::path state = data / voice::kMuteStateFileName;
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    std::optional<testsupport::PulsePlayer> first(std::in_place, radio);
    ASSERT_TRUE(first->playing());
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->send_key_combo("ctrl+f9"));
    ASSERT_TRUE(testsupport::poll_until([&] { return first->muted() && fs::exists(state); })) << log_of(data);

    pulse->kill(GetParam());
    first.reset();
    ASSERT_TRUE(testsupport::poll_until([&] { return frames_kept_when_the_stream_ended(log_of(data)).has_value(); }))
        << log_of(data);
    ASSERT_TRUE(keys->send_key_combo("ctrl+f9"));
    // Its end: what it kept went to be recognised, or was too short to.
    EXPECT_TRUE(testsupport::poll_until([&] {
        return !(*asr)->requests().empty() || log_of(data).find("voice: recording shorter than 0.25s") != std::string::npos;
    })) << log_of(data);
    EXPECT_TRUE(fs::exists(state)) << "kept while no sound server answers";
    ASSERT_TRUE(pulse->restart());
    testsupport::PulsePlayer next(radio);
    ASSERT_TRUE(next.playing());
    EXPECT_TRUE(testsupport::poll_until([&] { return !fs::exists(state); })) << log_of(data);
    EXPECT_FALSE(next.muted());
    testsupport::PulsePlayer later(radio);
    ASSERT_TRUE(later.playing());
    EXPECT_FALSE(later.muted()) << "the server forgot the mute";
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
    EXPECT_EQ(log_of(data).find("voice: message (error)"), std::string::npos) << log_of(data);
}

INSTANTIATE_TEST_SUITE_P(Signals, MutingDictationOnX, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Term" : "Kill");
                         });

// Streaming dictation to a Doubao service on loopback (trusted through SSL_CERT_FILE) that takes
// the audio and answers each message with what `answer` gives; by default nothing.
class StreamingDictationOnX : public DictationOnX {
protected:
    // Set before the server starts; the service keeps a copy for its own thread.
    std::function<std::vector<std::string>(const std::string& message)> answer = [](const std::string&) {
        return std::vector<std::string>{};
    };

    void start_server() override {
        service.emplace([answer = answer](std::size_t, const std::string& message) { return answer(message); }, 0ms,
                        idle_limit);
        trust.emplace("SSL_CERT_FILE", service->ca_file().string());
        recognition = fmt::format("asr_provider = \"doubao\"\nasr_endpoint = \"{}\"\nasr_token_doubao = \"tok\"\n",
                                  service->url("/api/v3/sauc/bigmodel_async"));
        DictationOnX::start_server();
    }

    // The service drops a connection that sent nothing for this long; never when 0.
    std::chrono::milliseconds idle_limit{0};
    std::optional<testsupport::LoopbackWebSocketServer> service;
    std::optional<testsupport::ScopedEnv> trust;
};

// After the release of a streaming recording its face ("正在识别…") waits for a service that never
// answers: Esc goes to the focused window and leaves it, while a right click on the face cancels
// it: the face goes, the connection ends with a close frame, and nothing is delivered.
TEST_F(StreamingDictationOnX, EscPassesAndARightClickCancelsTheFaceOfARecognitionThatNeverAnswers) {
    testsupport::FocusedTarget target(xvfb.display());
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->send_key_combo("ctrl+f9"));
    // The request frame and two audio frames (0.4 s) have reached the service.
    ASSERT_TRUE(testsupport::poll_until([&] { return service->messages().size() >= 3; }, 30s)) << log_of(data);
    ASSERT_TRUE(keys->send_key_combo("ctrl+f9"));
    const auto last_frame_sent = [&] {
        const auto messages = service->messages();
        return !messages.empty() && messages.back().size() > 1 && static_cast<std::uint8_t>(messages.back()[1]) == 0x23;
    };
    ASSERT_TRUE(testsupport::poll_until(last_frame_sent, 30s));
    EXPECT_TRUE(testsupport::poll_until([&] { return overlay_shown(); }, 30s));
    EXPECT_TRUE(esc_reaches(target));
    ASSERT_TRUE(overlay_shown()) << log_of(data);
    EXPECT_TRUE(service->close_codes().empty());

    std::optional<platform::desktop::WindowInfo> face;
    for (const auto& w : desktop->top_level_windows())
        if (w.class_name == "CorvaneWaveOverlay") face = w;
    ASSERT_TRUE(face);
    testsupport::XPointer pointer(xvfb.display());
    pointer.move((face->rect.left + face->rect.right) / 2, (face->rect.top + face->rect.bottom) / 2);
    pointer.press(3);
    pointer.release(3);
    EXPECT_TRUE(testsupport::poll_until([&] { return !overlay_shown(); }, 30s));
    EXPECT_TRUE(service->wait_for_close(30s));
    EXPECT_EQ(service->close_codes(), std::vector<int>{1000});
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(read_if_there(client.string() + ".out").find("push kind=10"), std::string::npos);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// Streaming dictation to a Doubao service on loopback that answers each audio frame with the
// partial text "你" and the last frame with the whole "你好世界". Like a real service, it drops a
// connection that has sent nothing for a while (30 s there, 10 s here).
class AnsweringStreamingDictationOnX : public StreamingDictationOnX {
protected:
    AnsweringStreamingDictationOnX() {
        idle_limit = 10s;
        answer = [](const std::string& message) -> std::vector<std::string> {
            const auto flags = message.size() < 2 ? 0 : static_cast<std::uint8_t>(message[1]);
            if (flags != 0x21 && flags != 0x23) return {};
            const bool last = flags == 0x23;
            // A full answer, last or not: its sequence, then its JSON uncompressed.
            const std::string json = last ? R"({"result":{"text":"你好世界"}})" : R"({"result":{"text":"你"}})";
            std::string frame{0x11, static_cast<char>(last ? 0x93 : 0x91), 0x10, 0x00, 0, 0, 0, 1};
            for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>(json.size() >> shift);
            return {frame + json};
        };
    }
};

// Streamed, the speech heard before the sound server was killed during the hold has reached the
// service, every frame of it, and the session's last frame goes as the stream ends: its answer
// comes before the service's idle limit, and the release, however much later, delivers it.
TEST_F(AnsweringStreamingDictationOnX, SpeechStreamedBeforeTheSoundServerWentIsDeliveredAtTheRelease) {
    const fs::path client = root / "client";
    const auto pushes = [&] { return read_if_there(client.string() + ".out"); };
    ServerProcess active(CORVANE_CLIENT, client,
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", "until-push:10:你好世界"});
    ASSERT_TRUE(log_has(data, "client activated client=")) << pushes();
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    const std::optional<std::size_t> kept = hold_while_the_sound_server_goes(*keys);
    // The connection ends while the keys are still held: answered, or dropped for idling.
    EXPECT_TRUE(service->wait_for_close(60s));
    EXPECT_TRUE(overlay_shown()) << "still recording";
    ASSERT_TRUE(keys->release_key(kRightAlt));
    EXPECT_EQ(active.wait(), 0) << pushes() << log_of(data);
    ASSERT_TRUE(kept) << log_of(data);
    EXPECT_EQ(service->close_codes(), std::vector<int>{1000}) << "closed by the session, not for idling";
    // The audio frames after the request frame, inflated.
    const auto messages = service->messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(static_cast<std::uint8_t>(messages.back()[1]), 0x23);
    std::size_t pcm_bytes = 0;
    int loudest = 0;
    for (std::size_t i = 1; i < messages.size(); ++i) {
        ASSERT_GE(messages[i].size(), 12u);
        const auto pcm = voice::doubao::gzip_decompress(reinterpret_cast<const std::uint8_t*>(messages[i].data()) + 12,
                                                        messages[i].size() - 12);
        pcm_bytes += pcm.size();
        for (std::size_t at = 0; at + 1 < pcm.size(); at += 2)
            loudest = std::max(loudest, std::abs(static_cast<int>(static_cast<std::int16_t>(pcm[at] | pcm[at + 1] << 8))));
    }
    EXPECT_EQ(pcm_bytes, *kept * 2) << "every frame heard";
    EXPECT_GT(loudest, 6000);
    EXPECT_EQ(log_of(data).find("voice: message (error)"), std::string::npos) << log_of(data);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// With commit_mode "ctrl_v" the server owns the clipboard with the text and presses Ctrl+V in the
// focused window, which sees no other key of the dictation; the client gets no commit.
class DictationByPasteOnX : public DictationOnX {
protected:
    DictationByPasteOnX() { commit_mode = "ctrl_v"; }
};

TEST_F(DictationByPasteOnX, TheTextIsPastedIntoTheFocusedWindow) {
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"你好世界"})"};
    }
    testsupport::FocusedTarget target(xvfb.display());
    testsupport::CopiedTexts copied;
    std::string error;
    const auto listener = platform::ClipboardListener::start(copied, error);
    ASSERT_NE(listener, nullptr) << error;
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    target.keys();
    dictate();
    std::vector<xcb_keycode_t> pressed;
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
            const auto keys = target.keys();
            pressed.insert(pressed.end(), keys.begin(), keys.end());
            return !copied.texts().empty() && pressed.size() >= 2;
        }));
    EXPECT_EQ(copied.texts(), std::vector<std::string>{"你好世界"});
    EXPECT_EQ(pressed, (std::vector<xcb_keycode_t>{target.code_of(0xffe3), target.code_of('v')}));
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(read_if_there(client.string() + ".out").find("push kind=10"), std::string::npos);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A dictation still held when the server is told to stop is recognised and typed (or pasted) into
// the focused window as at a release, while the server's windows and its typing are still there:
// they go only once the slow answer has been delivered. The held right Alt, whose press the window
// never got, is let go of once, as the hold starts: the text arrives without Alt, not as shortcuts.
struct HeldAtTheStopCase {
    const char* name;
    const char* commit_mode;
    const char* mode;
    // The keys the focused window gets: pressed in this order, and each let go of at once, or all
    // held together (a chord) and let go of in reverse.
    std::vector<xcb_keysym_t> keys;
    bool chord = false;
};
void PrintTo(const HeldAtTheStopCase& c, std::ostream* out) { *out << c.name; }

class DictationHeldAtTheStopOnX : public DictationOnX, public ::testing::WithParamInterface<HeldAtTheStopCase> {
protected:
    DictationHeldAtTheStopOnX() {
        commit_mode = GetParam().commit_mode;
        mode = GetParam().mode;
        if (mode == "--pipe-probe") ready_line = "server start-up: ready";
    }
};

TEST_P(DictationHeldAtTheStopOnX, IsDeliveredIntoTheFocusedWindow) {
    using Event = testsupport::FocusedTarget::KeyEvent;
    testsupport::FocusedTarget target(xvfb.display());
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"hello"})"};
        holding = true;
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    target.key_events();
    const int player = hold_while_a_tone_plays(*keys);
    ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
    ASSERT_TRUE((*asr)->wait_for_requests(1, 30s)) << log_of(data);
    // "close windows", or "close voice input's windows and keys" in probe mode.
    EXPECT_EQ(log_of(data).find("server shut-down: close"), std::string::npos)
        << "the windows wait for the delivery: " << log_of(data);
    release_replies();
    EXPECT_EQ(server->wait(), platform::kExitStop) << server->err();
    testsupport::stop_pulse_tool(player);

    const HeldAtTheStopCase& c = GetParam();
    std::vector<Event> expected{{target.code_of(kRightAlt), false}};
    for (const xcb_keysym_t key : c.keys) {
        expected.push_back({target.code_of(key), true});
        if (!c.chord) expected.push_back({target.code_of(key), false});
    }
    if (c.chord)
        for (auto key = c.keys.rbegin(); key != c.keys.rend(); ++key) expected.push_back({target.code_of(*key), false});
    const std::vector<Event> got = target.key_events();
    EXPECT_EQ(got, expected) << log_of(data);
    const std::uint16_t alt = target.modifier_of(target.code_of(kRightAlt));
    ASSERT_NE(alt, 0) << "the keymap gives right Alt no modifier";
    const auto typed_with_alt = std::count_if(got.begin(), got.end(), [&](const Event& e) {
        return e.code != target.code_of(kRightAlt) && (e.state & alt) != 0;
    });
    EXPECT_EQ(typed_with_alt, 0) << ::testing::PrintToString(got);
    go_on();
    active.wait();
    EXPECT_EQ(read_if_there(client.string() + ".out").find("push kind=10"), std::string::npos)
        << read_if_there(client.string() + ".out");
}

INSTANTIATE_TEST_SUITE_P(
    CommitModes, DictationHeldAtTheStopOnX,
    ::testing::Values(HeldAtTheStopCase{"Typed", "sendinput", "--watchdog-managed", {'h', 'e', 'l', 'l', 'o'}},
                      HeldAtTheStopCase{"Pasted", "ctrl_v", "--watchdog-managed", {0xffe3, 'v'}, true},
                      HeldAtTheStopCase{"TypedInProbeMode", "sendinput", "--pipe-probe", {'h', 'e', 'l', 'l', 'o'}}),
    [](const ::testing::TestParamInfo<HeldAtTheStopCase>& info) { return std::string(info.param.name); });

// Where Ctrl+V cannot be pressed (no key gives Control) the text is typed instead. A paste made in
// place of typing (a text with a line break) leaves the clipboard as the user had it; commit mode
// ctrl_v, which reads nothing of what the clipboard held, leaves the text there, as its pastes do.
struct UnpressablePasteCase {
    const char* name;
    const char* commit_mode;
    const char* text;  // as the service answers it, in JSON
    std::size_t presses;
    bool users_clipboard;  // the clipboard keeps what the user had copied, else holds the text
};
void PrintTo(const UnpressablePasteCase& c, std::ostream* out) { *out << c.name; }

class PasteThatCannotBeMadeOnX : public DictationOnX, public ::testing::WithParamInterface<UnpressablePasteCase> {
protected:
    PasteThatCannotBeMadeOnX() { commit_mode = GetParam().commit_mode; }
};

TEST_P(PasteThatCannotBeMadeOnX, TheTextIsTyped) {
    const UnpressablePasteCase& c = GetParam();
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", std::string(R"({"text":")") + c.text + R"("})"};
    }
    testsupport::FocusedTarget target(xvfb.display());
    for (const xcb_keysym_t control : {0xffe3u, 0xffe4u})
        if (const xcb_keycode_t code = target.code_of(control); code != 0) target.remap(code, 0xffcau);  // F13
    ASSERT_EQ(target.code_of(0xffe3), 0);
    testsupport::ClipboardOwner copier;
    copier.copy({{"UTF8_STRING", "copied by the user"}, {"image/png", "\x89PNG"}});
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    target.keys();
    dictate();
    std::vector<xcb_keycode_t> pressed;
    EXPECT_TRUE(testsupport::poll_until([&] {
        const auto keys = target.keys();
        pressed.insert(pressed.end(), keys.begin(), keys.end());
        return pressed.size() >= c.presses;
    })) << log_of(data);
    EXPECT_EQ(pressed.size(), c.presses) << "the text typed";
    testsupport::SelectionReader program(xvfb.display());
    const auto text = program.read("CLIPBOARD", "UTF8_STRING");
    ASSERT_TRUE(text);
    const auto image = program.read("CLIPBOARD", "image/png");
    if (c.users_clipboard) {
        EXPECT_EQ(text->bytes, "copied by the user");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bytes, "\x89PNG");
    } else {
        EXPECT_EQ(text->bytes, "hello");
        EXPECT_FALSE(image);
    }
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

INSTANTIATE_TEST_SUITE_P(
    CommitModes, PasteThatCannotBeMadeOnX,
    ::testing::Values(UnpressablePasteCase{"InPlaceOfTyping", "sendinput", R"(hi\nyou)", 6, true},
                      UnpressablePasteCase{"CommitModeCtrlV", "ctrl_v", "hello", 5, false}),
    [](const ::testing::TestParamInfo<UnpressablePasteCase>& info) { return std::string(info.param.name); });

// A paste made as the server stops reaches a program that reads the clipboard only half a second
// after its Ctrl+V: the server goes on serving the text until that program has read it.
TEST_F(DictationByPasteOnX, AProgramThatReadsLateStillGetsThePasteMadeAtTheStop) {
    testsupport::FocusedTarget target(xvfb.display());
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"hello"})"};
        holding = true;
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    target.key_events();
    const int player = hold_while_a_tone_plays(*keys);
    ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
    ASSERT_TRUE((*asr)->wait_for_requests(1, 30s)) << log_of(data);
    release_replies();
    const xcb_keycode_t v = target.code_of('v');
    EXPECT_TRUE(testsupport::poll_until([&] {
        const auto events = target.key_events();
        return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.code == v && e.press; });
    })) << log_of(data);
    std::this_thread::sleep_for(500ms);  // the program gets to its paste late
    testsupport::SelectionReader program(xvfb.display());
    const auto pasted = program.read("CLIPBOARD", "UTF8_STRING");
    EXPECT_EQ(server->wait(), platform::kExitStop) << server->err();
    testsupport::stop_pulse_tool(player);
    ASSERT_TRUE(pasted) << "nothing to paste: " << log_of(data);
    EXPECT_EQ(pasted->bytes, "hello");
    go_on();
    active.wait();
}

// The text a hold dictates arrives plain whatever the combination and the layout: typed at the
// release, with the combination's other key still held, or at a server's end during the hold,
// with all of them held, the focused window gets every character with no modifier (no Alt,
// AltGr, Ctrl or Super), and each held key's release once.
struct PlainTextCase {
    const char* name;
    const char* layout;
    // The keys held, by their keysyms on an English keyboard, pressed in this order; at the
    // release the first (or the last) is let go of, and the rest only once the text came.
    std::vector<xcb_keysym_t> held;
    bool at_the_end = false;  // told to stop during the hold rather than released
    bool last_let_go_first = false;
};
void PrintTo(const PlainTextCase& c, std::ostream* out) { *out << c.name; }

class HoldTextOnX : public DictationOnX, public ::testing::WithParamInterface<PlainTextCase> {
protected:
    HoldTextOnX() {
        commit_mode = "sendinput";
        more_voice_settings = "hotkey_rctrl_ralt = true\nhotkey_ctrl_win = true\n";
    }

    // Presses and lets go of a key no hold takes: the events of the held keys before it, which
    // have all arrived once it has.
    static std::vector<testsupport::FocusedTarget::KeyEvent> events_of_held(testsupport::FocusedTarget& target,
                                                                          const std::vector<xcb_keycode_t>& held) {
        const xcb_keycode_t mark = target.code_of('a');
        target.key(mark, true);
        target.key(mark, false);
        std::vector<testsupport::FocusedTarget::KeyEvent> got, of_held;
        EXPECT_TRUE(testsupport::poll_until([&] {
            const auto more = target.key_events();
            got.insert(got.end(), more.begin(), more.end());
            return !got.empty() && got.back().code == mark && !got.back().press;
        }));
        for (const auto& e : got)
            if (std::find(held.begin(), held.end(), e.code) != held.end()) of_held.push_back(e);
        return of_held;
    }
};

TEST_P(HoldTextOnX, ArrivesWithoutTheKeysOfTheHold) {
    using Event = testsupport::FocusedTarget::KeyEvent;
    const PlainTextCase& c = GetParam();
    testsupport::FocusedTarget target(xvfb.display());
    std::vector<xcb_keycode_t> held;
    for (const xcb_keysym_t key : c.held) held.push_back(target.code_of(key));
    ASSERT_EQ(std::count(held.begin(), held.end(), 0), 0);
    ASSERT_EQ(testsupport::run_program("setxkbmap", {"-display", xvfb.display(), c.layout}).status, 0);
    {
        std::lock_guard lock(reply_mutex);
        reply = {200, "application/json", R"({"text":"hello"})"};
        holding = c.at_the_end;
    }
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    const fs::path tone = root / "tone.wav";
    testsupport::write_tone_wav(tone, 440, 0.3, 60.0);
    const int player = testsupport::start_pulse_tool("paplay", {tone.string()});
    ASSERT_GT(player, 0);
    ASSERT_TRUE(pulse->wait_until_playing());
    target.key_events();
    for (const xcb_keycode_t code : held) target.key(code, true);
    ASSERT_TRUE(testsupport::poll_until([&] { return overlay_shown(); })) << log_of(data);
    ASSERT_TRUE(testsupport::poll_until([&] { return log_has(data, kHeard); })) << log_of(data);
    if (c.at_the_end) {
        ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
        ASSERT_TRUE((*asr)->wait_for_requests(1, 30s)) << log_of(data);
        release_replies();
        EXPECT_EQ(server->wait(), platform::kExitStop) << server->err();
    }
    std::vector<xcb_keycode_t> order = held;
    if (c.last_let_go_first) std::reverse(order.begin(), order.end());
    if (!c.at_the_end) target.key(order.front(), false);
    testsupport::stop_pulse_tool(player);
    const std::size_t letters = 10;  // each of "hello" pressed and let go of
    std::vector<Event> got, typed;
    EXPECT_TRUE(testsupport::poll_until([&] {
        const auto more = target.key_events();
        got.insert(got.end(), more.begin(), more.end());
        typed.clear();
        for (const Event& e : got)
            if (std::find(held.begin(), held.end(), e.code) == held.end()) typed.push_back(e);
        return typed.size() >= letters;
    })) << ::testing::PrintToString(got) << log_of(data);
    for (const Event& e : typed) EXPECT_EQ(e.state, 0) << ::testing::PrintToString(e);
    for (const xcb_keycode_t code : order)
        if (c.at_the_end || code != order.front()) target.key(code, false);
    got.erase(std::remove_if(got.begin(), got.end(),
                             [&](const Event& e) { return std::find(held.begin(), held.end(), e.code) == held.end(); }),
              got.end());
    const std::vector<Event> more = events_of_held(target, held);
    got.insert(got.end(), more.begin(), more.end());
    // Ctrl's press reached the window before the hold took the keys; right Alt's and Win's never.
    std::vector<Event> expected;
    for (const xcb_keycode_t code : held)
        if (code == target.code_of(0xffe3) || code == target.code_of(0xffe4)) expected.push_back({code, true});
    for (const xcb_keycode_t code : held) expected.push_back({code, false});
    EXPECT_EQ(got, expected);
    go_on();
    active.wait();
    if (!c.at_the_end) {
        EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HoldTextOnX,
    ::testing::Values(PlainTextCase{"RightAltReleasedOnDe", "de", {0xffea}},
                      PlainTextCase{"RightAltAtTheEndOnDe", "de", {0xffea}, true},
                      PlainTextCase{"RightAltLetGoBeforeRightCtrlOnUs", "us", {0xffe4, 0xffea}, false, true},
                      PlainTextCase{"RightCtrlRightAltAtTheEndOnUs", "us", {0xffe4, 0xffea}, true},
                      PlainTextCase{"RightCtrlRightAltAtTheEndOnDe", "de", {0xffe4, 0xffea}, true},
                      PlainTextCase{"CtrlLetGoBeforeWinOnDe", "de", {0xffe3, 0xffeb}},
                      PlainTextCase{"WinLetGoBeforeCtrlOnUs", "us", {0xffe3, 0xffeb}, false, true},
                      PlainTextCase{"CtrlWinAtTheEndOnUs", "us", {0xffe3, 0xffeb}, true},
                      PlainTextCase{"CtrlWinAtTheEndOnDe", "de", {0xffe3, 0xffeb}, true}),
    [](const ::testing::TestParamInfo<PlainTextCase>& info) { return std::string(info.param.name); });

// In "sendinput" mode a dictation arrives whole in the focused program whatever the user holds:
// one whose characters the keyboard lacks are more than its spare keys hold at once is typed in
// turns, and a modifier held on the keyboard when the text comes (Ctrl, Shift) joins no key and
// is let go of.
TEST_F(DictationByTypingOnX, ADictationArrivesWholeWhateverItHoldsAndTheUserHolds) {
    std::u16string chinese;
    for (const char16_t unit : testsupport::mixed_dictation_text(2000))
        if (unit >= 0x4E00 && unit <= 0x9FFF && chinese.size() < 100) chinese += unit;
    struct Row {
        std::string text;
        xcb_keysym_t held;  // 0 for none
    };
    const Row rows[] = {
        {platform::utf16_to_utf8(chinese), 0},
        {"hello World 你好", 0xffe3},
        {platform::utf16_to_utf8(chinese), 0xffe1},
    };
    const fs::path client = root / "client";
    ServerProcess active(CORVANE_CLIENT, client, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(log_has(data, "client activated client=")) << read_if_there(client.string() + ".out");
    testsupport::TextReader reader(xvfb.display(), testsupport::TextReader::Kind::xlib);
    ASSERT_TRUE(reader.ready());
    std::size_t requests = 0;
    for (const Row& row : rows) {
        {
            std::lock_guard lock(reply_mutex);
            reply = {200, "application/json", R"({"text":")" + row.text + R"("})"};
            holding = true;
        }
        reader.forget();
        dictate();
        ASSERT_TRUE((*asr)->wait_for_requests(++requests, 30s)) << log_of(data);
        const xcb_keycode_t held = row.held != 0 ? testsupport::code_of_keysym(xvfb.display(), row.held) : 0;
        if (held != 0) {
            ASSERT_TRUE(testsupport::key_on_keyboard(xvfb.display(), held, true, false));
        }
        release_replies();
        EXPECT_EQ(reader.wait_for(row.text), row.text) << log_of(data);
        EXPECT_EQ(testsupport::held_modifiers(xvfb.display()), 0);
        if (held != 0) {
            ASSERT_TRUE(testsupport::key_on_keyboard(xvfb.display(), held, false, false));
        }
    }
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// Another program's window made active and full screen hides the shown toolbar; the next window
// made active, not full screen, shows it again, once.
TEST_F(CorvaneServerOnX, ToolbarHidesBehindAFullScreenForeground) {
    std::optional<platform::desktop::WindowInfo> toolbar;
    const fs::path name = root / "client";
    ServerProcess client(CORVANE_CLIENT, name, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, toolbar)) << read_if_there(name.string() + ".out");
    // The activation's own apply first, so that the hide below is the foreground watch's.
    ASSERT_TRUE(log_has(data, "apply reason=wm-imeactivate"));
    const auto toolbar_mapped = [&](bool mapped) {
        return testsupport::poll_until([&] {
            toolbar = window_named("tanrwickimeftbwnd");
            return toolbar && toolbar->mapped == mapped && !toolbar->cloaked;
        });
    };
    testsupport::FocusedTarget game(xvfb.display());
    testsupport::FocusedTarget editor(xvfb.display());
    editor.place(100, 100, 600, 400);
    game.place(0, 0, 1280, 800);
    game.activate();
    EXPECT_TRUE(log_has(data, "fullscreen detected: class=Target rect=(0,0,1280x800) -> hiding toolbar")) << log_of(data);
    EXPECT_TRUE(toolbar_mapped(false)) << "hidden behind the game";

    editor.activate();
    EXPECT_TRUE(toolbar_mapped(true)) << "shown again";
    editor.place(120, 100, 600, 400);  // the foreground moves: nothing more to show
    game.place(0, 0, 1280, 800);
    ASSERT_TRUE(log_has(data, "apply reason=fullscreen-exit"));
    // The game made active again hides the toolbar again: by then the moves above were judged.
    game.activate();
    EXPECT_TRUE(toolbar_mapped(false)) << "hidden behind the game again";
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
    EXPECT_EQ(count_lines(log_of(data), "apply reason=fullscreen-exit"), 1u) << log_of(data);
}

// The menu opened by a client's request closes on a right click in another program's window,
// and that window still gets the click.
TEST_F(CorvaneServerOnX, ARightClickOutsideTheMenuClosesItAndReachesItsTarget) {
    std::optional<platform::desktop::WindowInfo> menu_window;
    testsupport::FocusedTarget target(xvfb.display());
    open_menu(menu_window);
    if (HasFatalFailure()) return;
    ASSERT_GT(menu_window->rect.left, 50) << "the click lands outside the menu";
    target.clicks();
    target.click(50, 60, 3);
    EXPECT_TRUE(wait_for_unmapped("tanrwickimemenuwnd", menu_window)) << "closed";
    EXPECT_EQ(target.clicks(), 1) << "the click reaches its target";
    EXPECT_TRUE(log_has(data, "menu hide on click-outside"));
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A rectangle as a box (x, y, width, height), as the probe prints it.
std::array<int, 4> box_of(const platform::desktop::Rect& r) { return {r.left, r.top, r.width(), r.height()}; }

// The centre of a box (x, y, width, height).
std::pair<int, int> centre_of(const std::array<int, 4>& box) { return {box[0] + box[2] / 2, box[1] + box[3] / 2}; }

// The real server started from a folder of its own, with stand-in companion programs beside it
// that note how they were started; the menu is opened as a client's language bar opens it and
// used with the pointer.
class MenuOnX : public CorvaneServerOnX {
protected:
    void start_server() override {
        fs::create_directories(bin);
        testsupport::link_or_copy(CORVANE_SERVER, bin / "CorvaneServer");
        testsupport::link_or_copy(CORVANE_PINYIN_ENGINE, bin / "corvane-pinyin-engine");
        for (const char* program : {"TarnwickImeEmojiPanel", "CorvaneSettings"}) {
            testsupport::write_file(bin / program, "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$(basename \"$0\")\" \"$*\" "
                                                   "\"$(pwd -P)\" >>'" + started.string() + "'\n");
            fs::permissions(bin / program, fs::perms::owner_all);
        }
        server.emplace(bin / "CorvaneServer", data, std::vector<std::string>{"--watchdog-managed"});
    }

    // The screen boxes (x, y, width, height) of the menu at the anchor (600, 400) on this display, as
    // `corvane-probe window menu --x11` prints them: "window", "switch" and each row by its label.
    std::map<std::string, std::array<int, 4>> menu_boxes() {
        ServerProcess probe(CORVANE_PROBE, data, {"window", "menu", "--x11", "--anchor", "600,400"}, root / "probe");
        EXPECT_EQ(probe.wait(), 0) << probe.err();
        std::map<std::string, std::array<int, 4>> boxes;
        std::istringstream lines(probe.out());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string kind, label;
            std::array<int, 4> box{};
            fields >> kind;
            if (kind == "item-box" || kind == "scheme-box") fields >> label;
            if (kind == "switch-box") label = "switch";
            if (kind == "window") label = "window";
            if (!label.empty() && (fields >> box[0] >> box[1] >> box[2] >> box[3])) boxes[label] = box;
        }
        return boxes;
    }
    std::string started_programs() const { return read_if_there(started); }
    bool config_has(const std::string& line) const {
        return testsupport::poll_until(
            [&] { return read_if_there(data / "config.toml").find(line) != std::string::npos; }, 30s);
    }

    const fs::path bin = fs::canonical(root.path()) / "bin";
    const fs::path started = root / "started";
};

// Each row of the menu acts in the running server as the user points at it: hovering the scheme
// row opens the submenu, a scheme row switches the scheme and the client learns it, the switch
// writes the setting and leaves the menu open, Esc closes it, and the emoji panel, settings and
// about start their programs from the server's folder.
TEST_F(MenuOnX, EveryRowActsUnderThePointer) {
    const auto boxes = menu_boxes();
    for (const char* name : {"window", "switch", "输入方案", "双拼", "表情/符号面板", "设置", "关于"})
        ASSERT_TRUE(boxes.contains(name)) << name;
    const fs::path listener = root / "listener";
    ServerProcess client(CORVANE_CLIENT, listener,
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    testsupport::XPointer pointer(xvfb.display());
    std::optional<platform::desktop::WindowInfo> menu;
    open_menu(menu);
    ASSERT_EQ(box_of(menu->rect), boxes.at("window"));

    // Hovering the scheme row opens the submenu: the window widens toward it.
    auto [x, y] = centre_of(boxes.at("输入方案"));
    pointer.move(x, y);
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
            menu = window_named("tanrwickimemenuwnd");
            return menu && menu->rect.width() > boxes.at("window")[2];
        },
        30s))
        << "the submenu did not open";
    const std::size_t before_switch = read_if_there(listener.string() + ".out").size();
    std::tie(x, y) = centre_of(boxes.at("双拼"));
    pointer.click(x, y);
    EXPECT_TRUE(config_has("schema = \"shuangpin\"")) << read_if_there(data / "config.toml");
    EXPECT_TRUE(wait_for_unmapped("tanrwickimemenuwnd", menu)) << "a scheme row closes the menu";
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
            return read_if_there(listener.string() + ".out").find("push kind=18 text=0", before_switch) !=
                   std::string::npos;
        },
        30s))
        << "the client gets the settings of the new scheme";

    // The switch writes the setting; the menu stays open. Esc closes it.
    open_menu(menu);
    std::tie(x, y) = centre_of(boxes.at("switch"));
    pointer.click(x, y);
    EXPECT_TRUE(config_has("floating_toolbar = false")) << read_if_there(data / "config.toml");
    EXPECT_TRUE(log_has(data, "apply reason=tray-menu-toggle"));
    menu = window_named("tanrwickimemenuwnd");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->mapped && !menu->cloaked) << "the switch leaves the menu open";
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->send_key_combo("escape"));
    EXPECT_TRUE(wait_for_unmapped("tanrwickimemenuwnd", menu)) << "Esc closes the menu";
    EXPECT_TRUE(log_has(data, "menu hide on escape"));

    // The companions start from the server's folder, in it; about asks for its page.
    const std::string folder = bin.string();
    const std::pair<const char*, std::string> rows[] = {
        {"表情/符号面板", "TarnwickImeEmojiPanel||" + folder + "\n"},
        {"设置", "CorvaneSettings||" + folder + "\n"},
        {"关于", "CorvaneSettings|--about|" + folder + "\n"},
    };
    std::string expected;
    for (const auto& [row, line] : rows) {
        open_menu(menu);
        std::tie(x, y) = centre_of(boxes.at(row));
        pointer.click(x, y);
        expected += line;
        EXPECT_TRUE(testsupport::poll_until([&] { return started_programs() == expected; }, 30s))
            << row << "\n" << started_programs();
        EXPECT_TRUE(wait_for_unmapped("tanrwickimemenuwnd", menu)) << row << " closes the menu";
    }
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// An open menu drawn again after the scale changed is laid out anew at the new scale: its window
// takes the new size, so no row is cut off.
TEST_F(MenuOnX, AnOpenMenuIsLaidOutAgainAtANewScale) {
    const auto boxes = menu_boxes();
    ASSERT_TRUE(boxes.contains("window") && boxes.contains("关于"));
    testsupport::XPointer pointer(xvfb.display());
    std::optional<platform::desktop::WindowInfo> menu;
    open_menu(menu);
    const std::array<int, 4> at96 = boxes.at("window");
    ASSERT_EQ(box_of(menu->rect), at96);
    pointer.set_resources("Xft.dpi:\t144\n");
    // The pointer over the menu draws it again.
    int step = 0;
    const auto centre = centre_of(boxes.at("关于"));
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
            pointer.move(centre.first, centre.second + (++step % 2));
            menu = window_named("tanrwickimemenuwnd");
            return menu && menu->rect.height() >= at96[3] * 3 / 2 - 1;
        },
        30s))
        << "the window kept the size of the menu at 96 dpi: " << (menu ? menu->rect.height() : 0);
    EXPECT_NEAR(menu->rect.width(), at96[2] * 1.5, 2.0);
    EXPECT_FALSE(menu->cloaked);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The toolbar switched off and on again from the open menu comes back under it: an open menu
// stays above what shows after it.
TEST_F(MenuOnX, TheToolbarSwitchedBackOnStaysUnderTheOpenMenu) {
    const auto boxes = menu_boxes();
    ASSERT_TRUE(boxes.contains("switch"));
    ServerProcess client(CORVANE_CLIENT, root / "listener",
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    std::optional<platform::desktop::WindowInfo> toolbar, menu;
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, toolbar)) << client.out();
    // Pinned above other programs' windows by now: a pinned toolbar is raised as it shows.
    ASSERT_TRUE(log_has(data, "topmost step tray-menu applying"));
    open_menu(menu);
    testsupport::XPointer pointer(xvfb.display());
    const auto [x, y] = centre_of(boxes.at("switch"));
    pointer.click(x, y);
    ASSERT_TRUE(config_has("floating_toolbar = false"));
    ASSERT_TRUE(testsupport::poll_until([&] {
        toolbar = window_named("tanrwickimeftbwnd");
        return toolbar && !toolbar->mapped;
    }));
    pointer.click(x, y);
    ASSERT_TRUE(config_has("floating_toolbar = true"));
    const auto level = [](const std::vector<platform::desktop::WindowInfo>& all, std::string_view name) {
        return std::find_if(all.begin(), all.end(), [&](const auto& w) { return w.name == name; }) - all.begin();
    };
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
            const auto all = desktop->top_level_windows();
            toolbar = window_named("tanrwickimeftbwnd");
            menu = window_named("tanrwickimemenuwnd");
            return toolbar && toolbar->mapped && !toolbar->cloaked && menu && !menu->cloaked &&
                   level(all, "tanrwickimemenuwnd") > level(all, "tanrwickimeftbwnd");
        },
        30s))
        << "the toolbar came back over the menu";
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A candidate window shown over the toolbar's rectangle is above the toolbar: every show raises
// it, also when the toolbar came up over it since its last show.
TEST_F(CorvaneServerOnX, TheCandidateWindowShowsAboveTheToolbar) {
    std::optional<platform::desktop::WindowInfo> toolbar, candidate;
    const fs::path activation = root / "activation";
    ServerProcess active(CORVANE_CLIENT, activation, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, toolbar)) << read_if_there(activation.string() + ".out");
    ASSERT_TRUE(log_has(data, "topmost step tray-menu applying")) << "the windows are pinned";
    const platform::desktop::Rect bar = toolbar->rect;
    // Near the bottom the card flips above the caret; the window's room below it reaches over
    // the toolbar.
    const std::string caret = fmt::format("--caret={},{}", bar.left + 20, bar.top + 10);
    const auto typing = [&](const std::string& name, const std::string& keys) {
        return std::make_unique<ServerProcess>(
            CORVANE_CLIENT, root / name,
            std::vector<std::string>{caret, "pipes", "main", "hello", "until-reply:12", "activate:1", keys, "packet:2",
                                     until_go_on()});
    };
    const auto first = typing("first", "type:ni");
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, candidate)) << first->out();
    const auto level = [&](std::string_view window) {
        const auto all = desktop->top_level_windows();
        return std::find_if(all.begin(), all.end(), [&](const auto& w) { return w.name == window; }) - all.begin();
    };
    // The toolbar shown again goes on top of the others, over the candidate window.
    const auto set_toolbar = [&](const char* value) {
        ServerProcess set(CORVANE_CONFIG, data, {"set", "general.floating_toolbar", value}, root / "config-set");
        EXPECT_EQ(set.wait(), 0) << set.err();
    };
    set_toolbar("false");
    ASSERT_TRUE(testsupport::poll_until([&] {
        toolbar = window_named("tanrwickimeftbwnd");
        return toolbar && !toolbar->mapped;
    }, 30s));
    set_toolbar("true");
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, toolbar));
    ASSERT_GT(level("tanrwickimeftbwnd"), level("tanrwickimecandwnd"));

    const std::size_t shows = count_lines(log_of(data), "candidate-frame path=d2d");
    const auto second = typing("second", "type:nihao");
    ASSERT_TRUE(testsupport::poll_until(
        [&] {
            candidate = window_named("tanrwickimecandwnd");
            return count_lines(log_of(data), "candidate-frame path=d2d") > shows && candidate && !candidate->cloaked;
        },
        30s))
        << second->out();
    const platform::desktop::Rect& c = candidate->rect;
    ASSERT_TRUE(c.left < bar.right && bar.left < c.right && c.top < bar.bottom && bar.top < c.bottom)
        << "the windows overlap: " << c.left << "," << c.top << " " << c.width() << "x" << c.height();
    EXPECT_GT(level("tanrwickimecandwnd"), level("tanrwickimeftbwnd"));
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The menu opens at the point of the language bar's click, far from the input caret; the scale
// then changes, and the candidate window, placed again at the new scale, stays at the caret.
TEST_F(CorvaneServerOnX, TheMenuLeavesTheCandidateWindowAtTheCaretThroughAScaleChange) {
    std::optional<platform::desktop::WindowInfo> candidate, menu;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", true, candidate));
    const fs::path name = root / "client";
    ServerProcess client(CORVANE_CLIENT, name,
                         {"--caret=400,300", "pipes", "main", "hello", "until-reply:12", "activate:1", "type:nihao",
                          "packet:2", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, candidate)) << client.out();
    const auto at_caret = [](const platform::desktop::Rect& r) {
        return r.left <= 400 && 400 < r.right && r.top <= 300 && 300 < r.bottom;
    };
    const platform::desktop::Rect before = candidate->rect;
    ASSERT_TRUE(at_caret(before)) << before.left << "," << before.top;
    open_menu(menu, "1100|700");
    // The scale change moves the window again, to the caret it reads then, and places it there.
    const std::string move = "move message caret=";
    const std::size_t moves = count_lines(log_of(data), move);
    const auto moved_and_drawn = [&](std::string& line) {
        const std::string log = log_of(data);
        std::size_t at = std::string::npos;
        for (std::size_t n = 0; n <= moves; ++n) {
            at = log.find(move, at + 1);  // from 0 at first
            if (at == std::string::npos) return false;
        }
        if (log.find("candidate-d2d place ", at) == std::string::npos) return false;
        line = log.substr(at, log.find('\n', at) - at);
        return true;
    };
    testsupport::XPointer pointer(xvfb.display());
    pointer.set_resources("Xft.dpi:\t144\n");
    std::string line;
    ASSERT_TRUE(testsupport::poll_until([&] { return moved_and_drawn(line); }, 30s)) << log_of(data);
    EXPECT_TRUE(line.starts_with(move + "(400,300)")) << line;
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
            candidate = window_named("tanrwickimecandwnd");
            return candidate && candidate->rect.height() >= before.height() * 4 / 3;
        },
        30s))
        << "the candidate window is drawn again at the new scale";
    ASSERT_TRUE(candidate);
    const platform::desktop::Rect& r = candidate->rect;
    EXPECT_TRUE(at_caret(r)) << "moved to " << r.left << "," << r.top << " " << r.width() << "x" << r.height();
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The candidate window, the toolbar and the menu open together, as a user meets them on a desktop
// without a compositing manager (Xvfb has none): each shows its card over the desktop, the
// candidate window above the toolbar, and nothing on the screen is black, no shadow room drawn as
// a box around a card or over another window.
TEST_F(CorvaneServerOnX, TheCandidateWindowToolbarAndMenuOpenTogetherWithNothingBlack) {
    testsupport::OtherXProgram screen(xvfb.display());
    screen.root_background(0xFFFFFF);
    std::optional<platform::desktop::WindowInfo> toolbar, candidate, menu;
    const fs::path activation = root / "activation";
    ServerProcess active(CORVANE_CLIENT, activation, {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, toolbar)) << read_if_there(activation.string() + ".out");
    // Pinned once all are up; a later pin would put the toolbar over a candidate window shown before it.
    ASSERT_TRUE(log_has(data, "topmost step tray-menu applying")) << "the windows are pinned";
    const platform::desktop::Rect bar = toolbar->rect;
    const fs::path typing = root / "typing";
    ServerProcess typed(CORVANE_CLIENT, typing,
                        {fmt::format("--caret={},{}", bar.left + 20, bar.top + 10), "pipes", "main", "hello",
                         "until-reply:12", "activate:1", "type:nihao", "packet:2", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, candidate)) << typed.out();
    ServerProcess request(CORVANE_CLIENT, root / "menu", {"aux:LangbarRightClick|300|500|0|0"});
    EXPECT_EQ(request.wait(), 0);
    ASSERT_TRUE(wait_for_window("tanrwickimemenuwnd", false, menu));

    const auto all = desktop->top_level_windows();
    const auto level = [&](std::string_view name) {
        return std::find_if(all.begin(), all.end(), [&](const auto& w) { return w.name == name; }) - all.begin();
    };
    EXPECT_GT(level("tanrwickimecandwnd"), level("tanrwickimeftbwnd"));
    const platform::desktop::Rect whole = screen.screen_rect();
    std::vector<std::uint32_t> pixels;
    const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * whole.width() + x)]; };
    const auto drawn = [&](const std::optional<platform::desktop::WindowInfo>& w) {
        const int x = std::clamp((w->rect.left + w->rect.right) / 2, 0, whole.right - 1);
        const int y = std::clamp((w->rect.top + w->rect.bottom) / 2, 0, whole.bottom - 1);
        return at(x, y) != 0xFFFFFFu;
    };
    std::size_t black = 0;
    EXPECT_TRUE(testsupport::poll_until(
        [&] {
            candidate = window_named("tanrwickimecandwnd");
            toolbar = window_named("tanrwickimeftbwnd");
            menu = window_named("tanrwickimemenuwnd");
            pixels = screen.screen_pixels(whole);
            if (pixels.empty() || !candidate || !toolbar || !menu) return false;
            black = static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), 0u));
            return drawn(candidate) && drawn(toolbar) && drawn(menu) && black == 0;
        },
        30s))
        << black << " black pixels on the screen";
    go_on();
    EXPECT_EQ(active.wait(), 0);
    EXPECT_EQ(typed.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The same server started by hand from a folder of its own, beside its watchdog, which runs.
class CorvaneServerOnXWatched : public CorvaneServerOnX {
protected:
    void start_server() override {
        // Orphans come to this process, so that the watchdog is reaped once its server has gone.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        fs::create_directories(bin);
        testsupport::link_or_copy(CORVANE_SERVER, bin / "CorvaneServer");
        testsupport::link_or_copy(CORVANE_WATCHDOG, bin / server::kWatchdogFileName);
        testsupport::link_or_copy(CORVANE_PINYIN_ENGINE, bin / "corvane-pinyin-engine");
        server.emplace(bin / "CorvaneServer", data, std::vector<std::string>{});
    }
    void TearDown() override {
        // Whatever a failed test left running from the folder, reaped when it came to this process.
        for (const int pid : processes_of_bin()) {
            ::kill(pid, SIGKILL);
            platform::wait_process(pid);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        CorvaneServerOnX::TearDown();
    }
    std::vector<int> processes_of_bin() const {
        std::vector<int> pids;
        for (const int pid : platform::running_process_ids())
            if (platform::process_executable(pid).parent_path() == bin) pids.push_back(pid);
        return pids;
    }
    std::optional<int> process_of(std::string_view program, int other_than) const {
        for (const int pid : platform::running_process_ids())
            if (pid != other_than && platform::process_executable(pid) == bin / program) return pid;
        return std::nullopt;
    }

    const fs::path bin = fs::canonical(root.path()) / "bin";
};

// The restart keys under the watchdog: the server ends through its shut-down with the restart
// status, the watchdog starts a new one after its short pause, and a stop signal to that one ends
// both, leaving nothing behind.
TEST_F(CorvaneServerOnXWatched, RestartKeysStartANewServer) {
    std::optional<int> watchdog;
    ASSERT_TRUE(testsupport::poll_until(
        [&] { return (watchdog = process_of(server::kWatchdogFileName, -1)).has_value(); }));
    const int first = server->pid();
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->send_key_combo("ctrl+shift+alt+r"));
    EXPECT_EQ(server->wait(), platform::kExitRestart) << server->err();
    // Which pause the watchdog takes after that status is its back-off's, tested on its own clock.
    std::optional<int> second;
    ASSERT_TRUE(testsupport::poll_until([&] { return (second = process_of("CorvaneServer", first)).has_value(); }));
    ASSERT_TRUE(testsupport::poll_until([&] {
        return static_cast<bool>(in_order(log_of(data), {"server end requested by key restart=true", "server: ending with exit=82",
                                       "server shut-down: close windows", "server ended exit=82",
                                       "server start-up: serving"}));
    })) << log_of(data);

    ASSERT_EQ(::kill(*second, SIGTERM), 0);
    EXPECT_EQ(testsupport::wait_for_child(*watchdog), 0) << "the watchdog ends with its server";
    EXPECT_EQ(exit_record(), fmt::format("{} {}", *second, platform::kExitStop));
    EXPECT_EQ(processes_of_bin(), std::vector<int>{});
}

// The candidate window driven by a client through the real server: where it shows, how it follows
// the settings, how a digit and the mouse choose from it.
class CandidateWindowOnX : public CorvaneServerOnX {
protected:
    static constexpr const char* kWindow = "tanrwickimecandwnd";

    // A client at the caret (400, 300) that says hello, becomes current and runs `steps`.
    std::unique_ptr<ServerProcess> client(const std::string& name, const std::vector<std::string>& steps) {
        std::vector<std::string> args{"--caret=400,300", "pipes", "main", "hello", "until-reply:12", "activate:1"};
        args.insert(args.end(), steps.begin(), steps.end());
        return std::make_unique<ServerProcess>(CORVANE_CLIENT, root / name, args);
    }
    // `corvane-config set KEY VALUE` on the server's data folder.
    int set_setting(const std::string& key, const std::string& value) {
        ServerProcess set(CORVANE_CONFIG, data, {"set", key, value}, root / "config-set");
        const int status = set.wait();
        EXPECT_EQ(status, 0) << set.err();
        return status;
    }
    // The screen boxes (x, y, width, height) that `corvane-probe window candidate` prints for
    // `input` at the caret on the server's data folder, by the name of their line; with `x11`, on
    // this display's monitors and work area.
    std::map<std::string, std::array<int, 4>> probe_boxes(const std::string& input, const std::string& caret = "400,300",
                                                          bool x11 = false) {
        std::vector<std::string> args{"window", "candidate", "--caret", caret, input};
        if (x11) args.push_back("--x11");
        ServerProcess probe(CORVANE_PROBE, data, args, root / "probe");
        EXPECT_EQ(probe.wait(), 0) << probe.err();
        std::map<std::string, std::array<int, 4>> boxes;
        std::istringstream lines(probe.out());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string name, number;
            std::array<int, 4> box{};
            fields >> name;
            if (name == "row-box") fields >> number;
            if ((name == "window" || name == "card" || name == "row-box") &&
                (fields >> box[0] >> box[1] >> box[2] >> box[3]))
                boxes[number.empty() ? name : name + " " + number] = box;
        }
        return boxes;
    }
    // Waits until the process has printed `text`.
    static bool printed(const ServerProcess& process, const std::string& text) {
        return testsupport::poll_until([&] { return process.out().find(text) != std::string::npos; });
    }
};

// The window shows at the rectangle that the probe computes for the same caret and input on the
// same data; settings set by another process reach it (how soon is corvane-key-latency's figure),
// and the client by a push.
TEST_F(CandidateWindowOnX, ShowsWhereTheProbePutsItAndFollowsTheFontSize) {
    const auto boxes = probe_boxes("nihao");
    ASSERT_TRUE(boxes.contains("window")) << boxes.size();
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window(kWindow, true, candidate));

    const auto typing = client("client", {"type:nihao", "packet:2", "until-push:11:1"});
    ASSERT_TRUE(wait_for_window(kWindow, false, candidate)) << typing->out();
    EXPECT_EQ(box_of(candidate->rect), boxes.at("window"));

    ASSERT_EQ(set_setting("appearance.font_size", "24"), 0);
    const std::array<int, 4> before = box_of(candidate->rect);
    ASSERT_TRUE(testsupport::poll_until([&] {
        candidate = window_named(kWindow);
        return candidate && (candidate->rect.width() != before[2] || candidate->rect.height() != before[3]);
    })) << "the window kept its size";
    EXPECT_FALSE(candidate->cloaked);
    EXPECT_GT(box_of(candidate->rect)[3], before[3]);

    // A setting the clients keep reaches the connected one as its push; the client ends on it.
    ASSERT_EQ(set_setting("input.smart_punctuation", "true"), 0);
    EXPECT_EQ(typing->wait(), 0) << typing->out();
    EXPECT_TRUE(printed(*typing, "push kind=11 text=1\n")) << typing->out();
}

// With Caps Lock reported on, a digit commits the second candidate of the shown page, a whole
// word, and the window is hidden while the client is still there.
TEST_F(CandidateWindowOnX, ADigitCommitsTheSecondWordAndHidesTheWindow) {
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window(kWindow, true, candidate));
    // The digit goes once the window shows; the client stays connected until the test has looked.
    const auto typing = client("client", {kCapsLockOn, "type:zhongguo", "packet:2", "page", until_go_on("shown"),
                                          "key:0x32:2", "until-reply:0", until_go_on()});
    ASSERT_TRUE(wait_for_window(kWindow, false, candidate)) << typing->out();
    go_on("shown");
    ASSERT_TRUE(printed(*typing, "reply kind=0 ")) << typing->out();
    EXPECT_TRUE(wait_for_window(kWindow, true, candidate)) << "still shown after the commit";
    go_on();
    EXPECT_EQ(typing->wait(), 0);
    const std::string out = typing->out();
    EXPECT_NE(out.find("2. 种果"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nreply kind=0 request=\\d+ text=种果\n"))) << out;
}

// The mouse on the server's own window: with wheel paging on, a notch towards the user shows the
// next page, and a click on its second row commits that row.
TEST_F(CandidateWindowOnX, TheWheelPagesAndAClickCommitsARow) {
    ASSERT_EQ(set_setting("general.paging_mouse_wheel", "true"), 0);
    ASSERT_EQ(set_setting("appearance.page_size", "3"), 0);
    const auto boxes = probe_boxes("ni");
    ASSERT_TRUE(boxes.contains("row-box 2")) << boxes.size();
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window(kWindow, true, candidate));
    // Pointer input comes through XTest; its window sits in a corner, away from the caret.
    testsupport::FocusedTarget pointer(xvfb.display());
    const auto frames = [&] { return count_lines(log_of(data), "candidate-frame path=d2d"); };

    // The second page is read once the wheel has turned; the client ends on the commit.
    const auto typing = client("client", {kCapsLockOn, "type:ni", "packet:2", "page", until_go_on("wheeled"), "page",
                                          "until-push:6:拟"});
    ASSERT_TRUE(wait_for_window(kWindow, false, candidate)) << typing->out();
    ASSERT_TRUE(printed(*typing, "1. 你\n2. 泥\n3. 呢\n")) << typing->out();
    EXPECT_EQ(box_of(candidate->rect), boxes.at("window"));
    const std::size_t first_page_frames = frames();
    // Rows keep their places from page to page: the probe's second row is the next page's too.
    const std::array<int, 4> row = boxes.at("row-box 2");
    const int x = row[0] + row[2] / 2, y = row[1] + row[3] / 2;
    pointer.click(x, y, 5);
    ASSERT_TRUE(testsupport::poll_until([&] { return frames() > first_page_frames; })) << "the next page is drawn";
    go_on("wheeled");
    ASSERT_TRUE(printed(*typing, "1. 尼\n2. 拟\n")) << typing->out();
    pointer.click(x, y, 1);
    EXPECT_TRUE(printed(*typing, "push kind=6 text=拟\n")) << typing->out();
    EXPECT_TRUE(wait_for_window(kWindow, true, candidate)) << "hidden after the commit";
    EXPECT_EQ(typing->wait(), 0);
}

// Shown again within the dedup time, the page is not drawn again but counts as painted: a click
// on its first row commits that row, as it does after a single show.
TEST_F(CandidateWindowOnX, AClickAfterThePageWasShownAgainCommitsTheRow) {
    const auto boxes = probe_boxes("ni");
    ASSERT_TRUE(boxes.contains("row-box 1")) << boxes.size();
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window(kWindow, true, candidate));
    // A client of this process: it asks for the page again the moment the last show was drawn.
    client::PipeClient pipes{client::PipeClient::default_client_id()};
    ASSERT_TRUE(pipes.open(0x0102030405060708ULL, 0x1FF, 0, 30s)) << server->err();
    std::uint64_t request_id = 0;
    std::u16string composition;
    const auto send = [&](std::int32_t type, std::uint32_t flags = 0) {
        ipc::ClientRequestPacket packet = pipes.request(type, type == platform::kRequestActivation ? 1 : ++request_id);
        packet.body.caret_x = 400;
        packet.body.caret_y = 300;
        packet.body.flags = flags;
        ipc::set_body_text(packet.body, composition);
        return pipes.send_packet(packet);
    };
    const auto type = [&](char16_t letter) {
        composition += letter;
        ipc::ClientRequestPacket key = pipes.request(platform::kRequestKeyEvent, ++request_id);
        key.body.key_code = static_cast<std::uint32_t>(letter - u'a' + u'A');
        key.body.character = letter;
        key.body.caret_x = 400;
        key.body.caret_y = 300;
        ipc::set_body_text(key.body, composition);
        return pipes.send_packet(key);
    };
    const auto drawn = [&] { return count_lines(log_of(data), "candidate-frame path=d2d"); };
    const auto repeated = [&] { return count_lines(log_of(data), "candidate-frame path=dedup"); };
    ASSERT_TRUE(send(platform::kRequestActivation));
    ASSERT_TRUE(send(platform::kRequestStateIndicator, 0x60000000));  // Caps Lock reported on
    for (const char16_t letter : {u'n', u'i'}) {
        const std::size_t before = drawn();
        ASSERT_TRUE(type(letter));
        ASSERT_TRUE(send(platform::kRequestShowCandidate));
        ASSERT_TRUE(testsupport::poll_until([&] { return drawn() > before; })) << log_of(data);
    }
    // The same show once more, as a client repeats it: a show that came too late to count as a
    // repeat was drawn again, and the next one is sent at once.
    bool shown_again = false;
    for (int attempt = 0; attempt < 100 && !shown_again; ++attempt) {
        const std::size_t before = drawn() + repeated();
        const std::size_t repeats = repeated();
        ASSERT_TRUE(send(platform::kRequestShowCandidate));
        ASSERT_TRUE(testsupport::poll_until([&] { return drawn() + repeated() > before; })) << log_of(data);
        shown_again = repeated() > repeats;
    }
    ASSERT_TRUE(shown_again) << log_of(data);
    candidate = window_named(kWindow);
    ASSERT_TRUE(candidate && !candidate->cloaked);
    EXPECT_EQ(box_of(candidate->rect), boxes.at("window"));
    const auto [x, y] = centre_of(boxes.at("row-box 1"));
    testsupport::XPointer(xvfb.display()).click(x, y);
    bool committed = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!committed && std::chrono::steady_clock::now() < deadline) {
        const std::optional<client::Message> push = pipes.next_push(1s);
        committed = push && push->kind == platform::kPushCommitText && push->text == u"你";
    }
    EXPECT_TRUE(committed) << "the click on the page shown again";
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The page shows under the resting pointer without a hovered row; a move of 2 px from there
// hovers the row under it at once.
TEST_F(CandidateWindowOnX, HoverStartsTwoPixelsFromWhereThePointerRestedAtTheShow) {
    const auto boxes = probe_boxes("ni");
    ASSERT_TRUE(boxes.contains("row-box 2")) << boxes.size();
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window(kWindow, true, candidate));
    const std::array<int, 4> row = boxes.at("row-box 2");
    const int x = centre_of(row).first, y = centre_of(row).second;
    testsupport::XPointer pointer(xvfb.display());
    pointer.move(x, y);
    testsupport::OtherXProgram screen(xvfb.display());
    // The keys alone, then one page: the window shows once, under the resting pointer.
    std::vector<std::string> steps{kCapsLockOn};
    for (std::string& step : typed("ni")) steps.push_back(std::move(step));
    for (const char* step : {"packet:2", "page"}) steps.push_back(step);
    steps.push_back(until_go_on());
    const auto typing = client("client", steps);
    ASSERT_TRUE(wait_for_window(kWindow, false, candidate)) << typing->out();
    ASSERT_TRUE(printed(*typing, "2. 泥\n")) << typing->out();
    EXPECT_EQ(box_of(candidate->rect), boxes.at("window"));
    // The row's right half, away from the pointer, once it is drawn.
    const platform::desktop::Rect part{row[0] + row[2] / 2 + 8, row[1] + 2, row[0] + row[2] - 2,
                                     row[1] + row[3] - 2};
    const auto id = static_cast<xcb_window_t>(candidate->id);
    const int window_x = part.left - candidate->rect.left, window_y = y - candidate->rect.top;
    ASSERT_TRUE(testsupport::poll_until([&] { return screen.window_pixel(id, window_x, window_y) >> 24 == 0xFF; }));
    const std::vector<std::uint32_t> resting = screen.screen_pixels(part);
    ASSERT_FALSE(resting.empty());
    pointer.move(x + 2, y);
    EXPECT_TRUE(testsupport::poll_until([&] { return screen.screen_pixels(part) != resting; }))
        << "the row under the pointer is not drawn hovered";
    go_on();
    EXPECT_EQ(typing->wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The server's windows at the edges of the work area, as a user meets them on a desktop without a
// compositing manager: a panel takes the screen's right 100 and bottom 40 pixels, the toolbar is
// off, and the screen is white wherever no window draws, so that anything drawn past the work
// area shows.
class WindowsAtTheEdgesOnX : public CandidateWindowOnX {
protected:
    static constexpr std::uint32_t kWhite = 0xFFFFFF;

    void start_server() override {
        screen.emplace(xvfb.display());
        screen->root_background(kWhite);
        const platform::desktop::Rect whole = screen->screen_rect();
        work = {0, 0, whole.right - 100, whole.bottom - 40};
        screen->cardinals(screen->root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL,
                          {0, 0, static_cast<std::uint32_t>(work.right), static_cast<std::uint32_t>(work.bottom)});
        testsupport::write_file(data / "config.toml", "[general]\ndiagnostic_log = true\nfloating_toolbar = false\n"
                                                      "[input]\nschema = \"quanpin\"\n");
        CandidateWindowOnX::start_server();
    }

    Shot shot() { return Shot::of(*screen, kWhite); }
    // Waits until the screen shows what `ready` looks for; the last look in `seen`.
    bool wait_for_screen(const std::function<bool(const Shot&)>& ready, Shot& seen) {
        return testsupport::poll_until(
            [&] {
                seen = shot();
                return !seen.pixels.empty() && ready(seen);
            },
            30s);
    }
    // A client at the caret that types `keys`, asks for the page and stays until the test goes on.
    std::unique_ptr<ServerProcess> typing_at(const std::string& name, std::int64_t x, std::int64_t y,
                                             const std::string& keys) {
        // The keys alone, then one page: the window shows once, on the page of all the keys.
        std::vector<std::string> args{fmt::format("--caret={},{}", x, y), "pipes", "main", "hello", "until-reply:12",
                                      "activate:1"};
        for (std::string& step : typed(keys)) args.push_back(std::move(step));
        args.push_back("packet:2");
        args.push_back(until_go_on(name));
        return std::make_unique<ServerProcess>(CORVANE_CLIENT, root / name, std::move(args));
    }

    std::optional<testsupport::OtherXProgram> screen;
    platform::desktop::Rect work;
};

bool inside(const platform::desktop::Rect& r, const platform::desktop::Rect& area) {
    return !r.empty() && r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
}

// Carets at the ends of the 32-bit range, as a faulty client may report them, on both axes: the
// server, built with the sanitizers, which stop it at an overflow, shows each page on the work
// area at the edges the caret lies beyond, and the menu at such a point on the work area too.
TEST_F(WindowsAtTheEdgesOnX, CaretsAtTheEndsOfTheRangeShowThePageAtTheWorkAreasEdges) {
    struct Case {
        std::int64_t x, y;
        bool right, bottom;  // the edges the card keeps to
    };
    const Case cases[] = {{INT32_MAX, INT32_MIN, true, false}, {INT32_MIN, INT32_MAX, false, true},
                          {INT32_MAX, INT32_MAX, true, true}};
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window(kWindow, true, candidate));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("caret ({},{})", c.x, c.y));
        const std::string name = "client" + std::to_string(++n);
        const auto typing = typing_at(name, c.x, c.y, "ni");
        ASSERT_TRUE(wait_for_window(kWindow, false, candidate)) << typing->out() << server->err();
        Shot seen;
        ASSERT_TRUE(wait_for_screen([&](const Shot& s) { return !s.drawn_box(s.whole).empty(); }, seen));
        const platform::desktop::Rect card = seen.drawn_box(seen.whole);
        EXPECT_TRUE(inside(card, work)) << card.left << "," << card.top << "-" << card.right << "," << card.bottom;
        EXPECT_LE(c.right ? work.right - card.right : card.left - work.left, 8) << card.left << "-" << card.right;
        EXPECT_LE(c.bottom ? work.bottom - card.bottom : card.top - work.top, 8) << card.top << "-" << card.bottom;
        go_on(name);
        EXPECT_EQ(typing->wait(), 0);
        ASSERT_TRUE(wait_for_window(kWindow, true, candidate)) << "hidden with the client gone";
    }
    std::optional<platform::desktop::WindowInfo> menu;
    open_menu(menu, "2147483647|-2147483648");
    Shot seen;
    ASSERT_TRUE(wait_for_screen([&](const Shot& s) { return !s.drawn_box(s.whole).empty(); }, seen));
    const platform::desktop::Rect card = seen.drawn_box(seen.whole);
    EXPECT_TRUE(inside(card, work)) << card.left << "," << card.top << "-" << card.right << "," << card.bottom;
    EXPECT_LE(work.right - card.right, 8);
    EXPECT_LE(card.top - work.top, 8);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The server's windows under a compositing manager (one that owns its selection) or without one.
class CorvaneServerOnXComposited : public CorvaneServerOnX, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        CorvaneServerOnX::SetUp();
        if (IsSkipped() || HasFatalFailure() || !GetParam()) return;
        compositor.own_compositor_selection();
        ASSERT_TRUE(log_has(data, "desktop: a compositing manager runs"));
    }
    testsupport::OtherXProgram compositor{xvfb.display()};
};

// Windows that a careless program destroyed are made again, and the log says so: a client that
// activates and types then sees the toolbar and its page in the candidate window at the caret.
TEST_P(CorvaneServerOnXComposited, WindowsAnotherProgramDestroysAreMadeAgain) {
    testsupport::OtherXProgram other(xvfb.display());
    // Settled: the candidate window shown cloaked, the toolbar hidden until a client is active.
    ASSERT_TRUE(log_has(data, "ftb first placement at the start corner"));
    std::optional<platform::desktop::WindowInfo> first, again;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", true, first));
    for (const char* name : {"tanrwickimecandwnd", "tanrwickimeftbwnd"}) {
        first = window_named(name);
        ASSERT_TRUE(first) << name;
        other.destroy(static_cast<xcb_window_t>(first->id));
        EXPECT_TRUE(testsupport::poll_until([&] {
            again = window_named(name);
            return again && again->id != first->id && again->mapped == first->mapped &&
                   again->cloaked == first->cloaked;
        })) << name;
        EXPECT_TRUE(log_has(data, fmt::format("desktop: window {:#x} was destroyed by another program", first->id)));
        EXPECT_TRUE(log_has(data, fmt::format("windows: the {} window {:#x} was destroyed; made again as ", name,
                                              first->id)));
    }
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"--caret=400,300", "pipes", "main", "hello", "until-reply:12", "activate:1", "type:nihao",
                          "packet:2", until_go_on()});
    std::optional<platform::desktop::WindowInfo> candidate, toolbar;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, candidate)) << client.out();
    EXPECT_TRUE(candidate->rect.left <= 400 && 400 < candidate->rect.right && candidate->rect.top <= 300 &&
                300 < candidate->rect.bottom);
    EXPECT_TRUE(wait_for_window("tanrwickimeftbwnd", false, toolbar));
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// With the caret-state indicator on, as a user turns it on.
class CaretIndicatorOnX : public CorvaneServerOnX {
protected:
    void start_server() override {
        testsupport::write_file(data / "config.toml",
                                "[general]\ndiagnostic_log = true\ncaret_state_indicator = true\n"
                                "[input]\nschema = \"quanpin\"\n");
        CorvaneServerOnX::start_server();
    }
};

// The candidate window showing its page and the toolbar, destroyed by another program after they
// were pinned above other programs' windows, are made again and kept above as the first ones
// were: windows that come up over them later go below them, and the caret indicator shown then
// goes right below the new candidate window.
TEST_F(CaretIndicatorOnX, WindowsMadeAgainStayAboveWindowsThatComeUpLater) {
    testsupport::OtherXProgram other(xvfb.display());
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"--caret=400,300", "pipes", "main", "hello", "until-reply:12", "activate:1", "type:nihao",
                          "packet:2", until_go_on("remade"), "packet:7:0:0x40000000", until_go_on()});
    std::optional<platform::desktop::WindowInfo> candidate, toolbar;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, candidate)) << client.out();
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, toolbar)) << client.out();
    ASSERT_TRUE(log_has(data, "topmost step tray-menu applying")) << "the first windows are pinned";
    std::vector<platform::desktop::Rect> shown;
    for (const char* name : {"tanrwickimecandwnd", "tanrwickimeftbwnd"}) {
        const auto first = window_named(name);
        ASSERT_TRUE(first) << name;
        other.destroy(static_cast<xcb_window_t>(first->id));
        std::optional<platform::desktop::WindowInfo> again;
        ASSERT_TRUE(testsupport::poll_until([&] {
            again = window_named(name);
            return again && again->id != first->id && again->mapped && !again->cloaked;
        })) << name << "\n" << log_of(data);
        shown.push_back(again->rect);
    }
    // Where each lies in the stacking order, the bottom first.
    const auto level = [&](const std::function<bool(const platform::desktop::WindowInfo&)>& is) {
        const auto all = desktop->top_level_windows();
        return std::find_if(all.begin(), all.end(), is) - all.begin();
    };
    const auto named = [&](std::string_view name) { return level([&](const auto& w) { return w.name == name; }); };
    const auto of = [&](platform::WindowHandle id) { return level([&](const auto& w) { return w.id == id; }); };
    // Over both of them, now and again later.
    const platform::desktop::Rect cover{std::min(shown[0].left, shown[1].left), std::min(shown[0].top, shown[1].top),
                                        std::max(shown[0].right, shown[1].right),
                                        std::max(shown[0].bottom, shown[1].bottom)};
    for (const char* name : {"cover", "later-cover"}) {
        const platform::WindowHandle w = other.window(name, cover);
        EXPECT_TRUE(testsupport::poll_until([&] {
            return named("tanrwickimecandwnd") > of(w) && named("tanrwickimeftbwnd") > of(w);
        })) << name << " came up over them for good\n" << log_of(data);
    }
    const auto indicator = window_named("tarnwickimecaretstatewnd");
    ASSERT_TRUE(indicator);
    other.watch_maps();
    go_on("remade");
    const auto indicator_id = static_cast<xcb_window_t>(indicator->id);
    ASSERT_TRUE(testsupport::poll_until([&] { return !other.maps_of(indicator_id).empty(); }))
        << "the indicator shows\n" << log_of(data);
    // Where it stays when its timer hides it.
    EXPECT_TRUE(testsupport::poll_until([&] { return of(indicator->id) + 1 == named("tanrwickimecandwnd"); }))
        << "right below the candidate window";
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// Another program destroys the hidden menu window after the windows were pinned. The caret
// indicator that shows while the new menu window waits for its own pin is kept above other
// programs' windows as before, and so goes right below the pinned candidate window.
TEST_F(CaretIndicatorOnX, TheIndicatorStaysPinnedWhileAWindowMadeAgainWaitsForItsPin) {
    testsupport::OtherXProgram other(xvfb.display());
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"--caret=400,300", "pipes", "main", "hello", "until-reply:12", "activate:1", "type:nihao",
                          "packet:2", until_go_on("remade"), "packet:7:0:0x40000000", until_go_on()});
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, candidate)) << client.out();
    ASSERT_TRUE(log_has(data, "topmost step tray-menu applying")) << "the first windows are pinned";
    const auto menu = window_named("tanrwickimemenuwnd");
    ASSERT_TRUE(menu);
    other.destroy(static_cast<xcb_window_t>(menu->id));
    ASSERT_TRUE(log_has(data, fmt::format("windows: the tanrwickimemenuwnd window {:#x} was destroyed; made again as ",
                                          menu->id)));
    const auto indicator = window_named("tarnwickimecaretstatewnd");
    ASSERT_TRUE(indicator);
    other.watch_maps();
    go_on("remade");
    const auto indicator_id = static_cast<xcb_window_t>(indicator->id);
    ASSERT_TRUE(testsupport::poll_until([&] { return !other.maps_of(indicator_id).empty(); }))
        << "the indicator shows\n" << log_of(data);
    const auto level = [&](platform::WindowHandle id) {
        const auto all = desktop->top_level_windows();
        return std::find_if(all.begin(), all.end(), [&](const auto& w) { return w.id == id; }) - all.begin();
    };
    EXPECT_TRUE(testsupport::poll_until([&] {
        const auto now = window_named("tanrwickimecandwnd");
        return now && level(indicator->id) + 1 == level(now->id);
    })) << "right below the candidate window\n" << log_of(data);
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// The X server closes the server's connection, as xkill does: the log says why, and the server
// ends through its shut-down with the status on which its watchdog starts it again at once.
TEST_P(CorvaneServerOnXComposited, ALostXConnectionEndsTheServerForARestart) {
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", true, candidate));
    const int pid = server->pid();
    testsupport::OtherXProgram(xvfb.display()).kill_client(static_cast<std::uint32_t>(candidate->id));
    EXPECT_EQ(server->wait(), platform::kExitRestart) << server->err();
    EXPECT_EQ(exit_record(), fmt::format("{} {}", pid, platform::kExitRestart));
    EXPECT_TRUE(in_order(log_of(data), {"desktop: the connection to the X display " + xvfb.display() +
                                            " is lost (error 1: the X server closed it or the stream broke)",
                                        "server shut-down: close windows", "server ended exit=82"}));
}

// Windows that another program unmaps while the server shows them are mapped again at once, and
// the log says so: the candidate window with its page, the open menu and the toolbar. A candidate
// window destroyed while it shows a page is made again showing that page at the caret.
TEST_P(CorvaneServerOnXComposited, WindowsAnotherProgramUnmapsShowAgain) {
    testsupport::OtherXProgram other(xvfb.display());
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"--caret=400,300", "pipes", "main", "hello", "until-reply:12", "activate:1", "type:nihao",
                          "packet:2", until_go_on()});
    std::optional<platform::desktop::WindowInfo> candidate, toolbar, menu;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, candidate)) << client.out();
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, toolbar)) << client.out();
    // Placed for good: the first placement's tick has come.
    ASSERT_TRUE(log_has(data, "ftb first placement at the start corner"));
    open_menu(menu);
    if (HasFatalFailure()) return;
    for (const char* name : {"tanrwickimecandwnd", "tanrwickimemenuwnd", "tanrwickimeftbwnd"}) {
        const auto shown = window_named(name);
        ASSERT_TRUE(shown && shown->mapped && !shown->cloaked) << name;
        other.unmap(static_cast<xcb_window_t>(shown->id));
        std::optional<platform::desktop::WindowInfo> again;
        EXPECT_TRUE(wait_for_window(name, false, again)) << name << "\n" << log_of(data);
        ASSERT_TRUE(again) << name;
        EXPECT_EQ(again->id, shown->id) << name;
        EXPECT_EQ(again->rect, shown->rect) << name;
        EXPECT_TRUE(log_has(data, fmt::format("desktop: window {:#x} was unmapped by another program; mapped again",
                                              shown->id)))
            << name;
    }
    const auto before = window_named("tanrwickimecandwnd");
    ASSERT_TRUE(before);
    other.destroy(static_cast<xcb_window_t>(before->id));
    std::optional<platform::desktop::WindowInfo> made;
    EXPECT_TRUE(testsupport::poll_until([&] {
        made = window_named("tanrwickimecandwnd");
        return made && made->id != before->id && made->mapped && !made->cloaked;
    })) << "made again, the page shown without a new request\n" << log_of(data);
    ASSERT_TRUE(made);
    const platform::desktop::Rect& r = made->rect;
    EXPECT_TRUE(r.left <= 400 && 400 < r.right && r.top <= 300 && 300 < r.bottom)
        << r.left << "," << r.top << " " << r.width() << "x" << r.height();
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A candidate window that another program puts into a window of its own goes back to the root at
// once, where it stood, and the log says so: the next page shows there, at the caret, on the screen.
TEST_P(CorvaneServerOnXComposited, ACandidateWindowAnotherProgramReparentsGoesBackToTheRoot) {
    testsupport::OtherXProgram other(xvfb.display());
    constexpr std::uint32_t kBackground = 0x00FF00;
    other.root_background(kBackground);
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"--caret=400,300", "pipes", "main", "hello", "until-reply:12", "activate:1", "type:nihao",
                          "packet:2", until_go_on("taken"), "type:ma", "packet:2", until_go_on()});
    std::optional<platform::desktop::WindowInfo> shown, back;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, shown)) << client.out();
    const xcb_window_t box = other.window("box", {10, 10, 60, 60});
    other.reparent(static_cast<xcb_window_t>(shown->id), box, 5, 5);
    EXPECT_TRUE(testsupport::poll_until([&] {
        back = window_named("tanrwickimecandwnd");
        return back && back->mapped && !back->cloaked && back->rect == shown->rect;
    })) << log_of(data);
    EXPECT_TRUE(log_has(data, fmt::format("desktop: window {:#x} was put into window {:#x} by another program; "
                                          "taken back to the root",
                                          shown->id, box)));
    const std::vector<std::uint32_t> before = other.screen_pixels(shown->rect);
    go_on("taken");
    // The next page on the screen at the caret: the card covers the background there, and it is
    // no longer the page shown before.
    const auto on_screen = [&] {
        back = window_named("tanrwickimecandwnd");
        if (!back || back->id != shown->id || !back->mapped || back->cloaked) return false;
        const platform::desktop::Rect& r = back->rect;
        if (!(r.left <= 400 && 400 < r.right && r.top <= 300 && 300 < r.bottom)) return false;
        const std::vector<std::uint32_t> pixels = other.screen_pixels(r);
        const auto covered = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != kBackground; });
        return !pixels.empty() && covered >= static_cast<std::ptrdiff_t>(pixels.size() / 4) &&
               (r != shown->rect || pixels != before);
    };
    EXPECT_TRUE(testsupport::poll_until(on_screen)) << client.out() << log_of(data);
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

INSTANTIATE_TEST_SUITE_P(Compositor, CorvaneServerOnXComposited, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Composited" : "Plain");
                         });

// Over the toolbar's grip the pointer shows X's four-way move cursor, over the rest of the bar
// the arrow: the images of the cursor font's fleur and left_ptr.
TEST_F(CorvaneServerOnX, TheToolbarsGripShowsTheMoveCursor) {
    testsupport::OtherXProgram screen(xvfb.display());
    const auto move_cursor = font_cursor_image(screen, 0, 52), arrow = font_cursor_image(screen, 40, 68);
    ASSERT_TRUE(move_cursor && arrow);
    ASSERT_NE(*move_cursor, *arrow);
    std::optional<platform::desktop::WindowInfo> window;
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"pipes", "main", "hello", "until-reply:12", "activate:1", until_go_on()});
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, window)) << client.out();
    ASSERT_TRUE(log_has(data, "ftb first placement at the start corner"));
    window = window_named("tanrwickimeftbwnd");
    ASSERT_TRUE(window);
    const platform::desktop::Rect r = window->rect;
    const int middle = (r.top + r.bottom) / 2;
    EXPECT_TRUE(pointer_shows(screen, r.left + 24, middle, *move_cursor)) << "over the grip";
    EXPECT_TRUE(pointer_shows(screen, (r.left + r.right) / 2, middle, *arrow)) << "over the bar";
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// Only the menu's card takes clicks, with a compositing manager or without one: a click in the
// margin around it, where at most its soft shadow shows, reaches the window below and closes the
// menu, as any click off the menu does; a click on the card's switch is the menu's own.
class MenuMarginOnX : public MenuOnX, public ::testing::WithParamInterface<std::string> {
protected:
    void start_server() override {
        run_compositor(GetParam());
        if (!IsSkipped()) MenuOnX::start_server();
    }
};

TEST_P(MenuMarginOnX, AClickThereClosesTheMenuAndReachesTheWindowBelow) {
    EXPECT_EQ(desktop->compositing(), !GetParam().empty());
    const auto boxes = menu_boxes();
    ASSERT_TRUE(boxes.contains("switch")) << boxes.size();
    testsupport::FocusedTarget target(xvfb.display());
    target.place(200, 0, 900, 700);
    testsupport::OtherXProgram screen(xvfb.display());
    std::optional<platform::desktop::WindowInfo> menu;
    open_menu(menu);
    if (HasFatalFailure()) return;
    // Drawn: the middle of its card is opaque, and the point left of and above the card no part of
    // it, in its soft shadow at most. Once its pixels are there, so are the shapes put before them.
    const auto id = static_cast<xcb_window_t>(menu->id);
    const int x = 3, y = 3;
    ASSERT_TRUE(testsupport::poll_until([&] {
        return screen.window_pixel(id, menu->rect.width() / 2, menu->rect.height() / 2) >> 24 == 0xFF &&
               screen.window_pixel(id, x, y) >> 24 < platform::desktop::kOpaqueAlpha;
    }));

    const auto [switch_x, switch_y] = centre_of(boxes.at("switch"));
    target.click(switch_x, switch_y, 1);
    ASSERT_TRUE(config_has("floating_toolbar = false")) << "the switch took the click";
    target.click(menu->rect.left + x, menu->rect.top + y, 1);
    EXPECT_TRUE(wait_for_unmapped("tanrwickimemenuwnd", menu)) << "closed";
    EXPECT_EQ(target.clicks(), 1) << "the click in the margin, not the one on the switch, reaches the window below";
    EXPECT_TRUE(log_has(data, "menu hide on click-outside"));
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

std::string compositor_name(const ::testing::TestParamInfo<std::string>& info) {
    return info.param.empty() ? "none" : info.param;
}

INSTANTIATE_TEST_SUITE_P(Compositors, MenuMarginOnX, ::testing::Values("", "picom", "xcompmgr"), compositor_name);

// Only the candidate window's card takes clicks, with a compositing manager or without one: a
// click in the margin beside it reaches the window below, while a click on a row commits it.
class CandidateMarginOnX : public CandidateWindowOnX, public ::testing::WithParamInterface<std::string> {
protected:
    void start_server() override {
        run_compositor(GetParam());
        if (!IsSkipped()) CandidateWindowOnX::start_server();
    }
};

TEST_P(CandidateMarginOnX, AClickThereReachesTheWindowBelow) {
    EXPECT_EQ(desktop->compositing(), !GetParam().empty());
    const auto boxes = probe_boxes("ni");
    ASSERT_TRUE(boxes.contains("row-box 2")) << boxes.size();
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window(kWindow, true, candidate));
    testsupport::FocusedTarget target(xvfb.display());
    target.place(0, 0, 1280, 800);
    testsupport::OtherXProgram screen(xvfb.display());
    const auto typing = client("client", {kCapsLockOn, "type:ni", "packet:2", "page", "until-push:6:泥"});
    ASSERT_TRUE(wait_for_window(kWindow, false, candidate)) << typing->out();
    ASSERT_TRUE(printed(*typing, "2. 泥\n")) << typing->out();
    // Drawn: the second row is opaque, the window's bottom-right corner past the card no part of it.
    // Once its pixels are there, so are the shapes put before them.
    const auto id = static_cast<xcb_window_t>(candidate->id);
    const std::pair<int, int> row = centre_of(boxes.at("row-box 2"));
    const int row_x = row.first, row_y = row.second;
    const platform::desktop::Rect r = candidate->rect;
    const int x = r.width() - 2, y = r.height() - 2;
    ASSERT_TRUE(testsupport::poll_until([&] {
        return screen.window_pixel(id, row_x - r.left, row_y - r.top) >> 24 == 0xFF &&
               screen.window_pixel(id, x, y) >> 24 < platform::desktop::kOpaqueAlpha;
    }));

    target.clicks();
    target.click(r.left + x, r.top + y, 1);
    int clicks = 0;
    EXPECT_TRUE(testsupport::poll_until([&] { return (clicks += target.clicks()) == 1; })) << "the window below";
    target.click(row_x, row_y, 1);
    EXPECT_TRUE(printed(*typing, "push kind=6 text=泥\n")) << typing->out();
    EXPECT_EQ(target.clicks(), 0) << "the row's click is the candidate window's";
    EXPECT_EQ(typing->wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

INSTANTIATE_TEST_SUITE_P(Compositors, CandidateMarginOnX, ::testing::Values("", "picom", "xcompmgr"),
                         compositor_name);

// A closed menu and a hidden caret indicator leave nothing on the screen, with a compositing
// manager or without one: their windows are taken off it, where no compositor keeps drawing them.
class HiddenWindowsOnX : public CorvaneServerOnX, public ::testing::WithParamInterface<std::string> {
protected:
    void start_server() override {
        testsupport::write_file(data / "config.toml",
                                "[general]\ndiagnostic_log = true\ncaret_state_indicator = true\n"
                                "[input]\nschema = \"quanpin\"\n");
        // One colour wherever no window draws, where no compositor paints its own.
        testsupport::OtherXProgram(xvfb.display()).root_background(0x00FF00);
        run_compositor(GetParam());
        if (!IsSkipped()) CorvaneServerOnX::start_server();
    }
};

TEST_P(HiddenWindowsOnX, LeaveNothingOnTheScreen) {
    EXPECT_EQ(desktop->compositing(), !GetParam().empty());
    testsupport::OtherXProgram screen(xvfb.display());
    // The screen as GetImage on the root reads it: whether anything but the background shows in
    // `r`, the background being what shows at a point where no window ever is.
    const auto drawn_in = [&](const platform::desktop::Rect& r) {
        const std::uint32_t background = screen.screen_pixel(4, 700);
        const std::vector<std::uint32_t> pixels = screen.screen_pixels(r);
        return pixels.empty() ||
               std::any_of(pixels.begin(), pixels.end(), [&](std::uint32_t p) { return p != background; });
    };

    // The menu, drawn and pinned above other programs (the last restacking of the windows, which
    // would make a compositor look at them again), then closed with Esc.
    std::optional<platform::desktop::WindowInfo> menu;
    open_menu(menu);
    if (HasFatalFailure()) return;
    const platform::desktop::Rect menu_rect = menu->rect;
    ASSERT_TRUE(testsupport::poll_until([&] { return drawn_in(menu_rect); })) << "the menu shows";
    ASSERT_TRUE(log_has(data, "topmost step tray-menu applying"));
    const auto keys = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->send_key_combo("escape"));
    EXPECT_TRUE(wait_for_unmapped("tanrwickimemenuwnd", menu)) << "Esc closes the menu";
    EXPECT_TRUE(testsupport::poll_until([&] { return !drawn_in(menu_rect); })) << "nothing of the menu stays";

    // The indicator at the caret of an active client, once the toolbar that its activation shows
    // is up: shown for its time, then hidden by its timer.
    const auto indicator = window_named("tarnwickimecaretstatewnd");
    ASSERT_TRUE(indicator);
    const auto id = static_cast<xcb_window_t>(indicator->id);
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"--caret=400,300", "pipes", "main", "hello", "until-reply:12", "activate:1",
                          until_go_on("active"), "packet:7:0:0x40000000", until_go_on()});
    std::optional<platform::desktop::WindowInfo> toolbar;
    ASSERT_TRUE(wait_for_window("tanrwickimeftbwnd", false, toolbar)) << client.out();
    screen.watch_maps();
    go_on("active");
    EXPECT_TRUE(testsupport::poll_until([&] {
        const std::vector<bool> maps = screen.maps_of(id);
        return maps.size() >= 2 && !maps.back();
    })) << "shown, then taken off the screen\n" << log_of(data);
    const auto hidden = window_named("tarnwickimecaretstatewnd");
    ASSERT_TRUE(hidden);
    const platform::desktop::Rect box = hidden->rect;
    EXPECT_TRUE(box.right <= 400 && box.bottom <= 300 && box.width() > 1)
        << "where it showed, left of and above the caret: " << box.left << "," << box.top;
    EXPECT_TRUE(testsupport::poll_until([&] { return !drawn_in(box); })) << "nothing of the indicator stays";
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

INSTANTIATE_TEST_SUITE_P(Compositors, HiddenWindowsOnX, ::testing::Values("", "picom", "xcompmgr"), compositor_name);

// The same under a window manager and a compositing manager that draws soft shadows beneath the
// windows it frames, over an application's window with the candidate window showing on it, time
// after time: the menu closed by a click in its soft margin and the caret indicator hidden by its
// timer leave the screen as it was before they showed, read back from the root.
class HidesUnderShadowsOnX : public CorvaneServerOnX {
protected:
    static constexpr int kRounds = 6;
    // Beyond a window's edges, where a compositor's shadow or its own soft one may reach.
    static constexpr int kShadowRoom = 24;

    void start_server() override {
        testsupport::write_file(data / "config.toml",
                                "[general]\ndiagnostic_log = true\ncaret_state_indicator = true\n"
                                "[input]\nschema = \"quanpin\"\n");
        // Framed as a desktop frames it, where openbox runs; the compositor is what matters.
        window_manager.emplace(xvfb.display(), std::vector<std::string>{"openbox"}, "WM_S0");
        run_compositor("xcompmgr");
        if (!IsSkipped()) CorvaneServerOnX::start_server();
    }
    // Waits until the screen around `r` reads back as `before` did; false when it never does.
    bool left_as_before(testsupport::OtherXProgram& screen, const std::vector<std::uint32_t>& before,
                        const platform::desktop::Rect& r, int& changed) const {
        const platform::desktop::Rect whole = screen.screen_rect();
        return testsupport::poll_until([&] {
            const std::vector<std::uint32_t> now = screen.screen_pixels(whole);
            changed = 0;
            for (int y = std::max(0, r.top - kShadowRoom); y < std::min(whole.bottom, r.bottom + kShadowRoom); ++y)
                for (int x = std::max(0, r.left - kShadowRoom); x < std::min(whole.right, r.right + kShadowRoom); ++x) {
                    const std::size_t k = static_cast<std::size_t>(y) * whole.width() + x;
                    if (now.size() != before.size() || now[k] != before[k]) ++changed;
                }
            return changed == 0;
        });
    }

    void restart_compositor() {
        compositor.reset();
        compositor.emplace(xvfb.display(), std::vector<std::string>{"xcompmgr", "-c"});
        ASSERT_TRUE(compositor->running());
    }

    std::optional<testsupport::CompositingManager> window_manager;
};

TEST_F(HidesUnderShadowsOnX, TheClosedMenuAndTheHiddenIndicatorLeaveNothing) {
    testsupport::FocusedTarget target(xvfb.display());
    target.place(200, 0, 900, 700);
    testsupport::OtherXProgram screen(xvfb.display());
    std::vector<std::string> steps{"--caret=700,500", "pipes", "main", "hello", "until-reply:12", "activate:1",
                                   "type:ni", "packet:2", "page"};
    for (int i = 0; i < kRounds; ++i) steps.insert(steps.end(), {until_go_on(fmt::format("indicator{}", i)), "packet:7:0:0x40000000"});
    steps.push_back(until_go_on());
    ServerProcess client(CORVANE_CLIENT, root / "client", steps);
    std::optional<platform::desktop::WindowInfo> window;
    ASSERT_TRUE(wait_for_window("tanrwickimecandwnd", false, window)) << client.out();
    const platform::desktop::Rect whole = screen.screen_rect();
    const auto differs_in = [&](const std::vector<std::uint32_t>& before, const platform::desktop::Rect& r) {
        const std::vector<std::uint32_t> now = screen.screen_pixels(r);
        const std::vector<std::uint32_t> then = [&] {
            std::vector<std::uint32_t> part;
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) part.push_back(before[static_cast<std::size_t>(y) * whole.width() + x]);
            return part;
        }();
        return now != then;
    };

    for (int round = 0; round < kRounds; ++round) {
        // From halfway, a fresh compositor each time, which has not seen the hidden menu mapped.
        if (round >= kRounds / 2) restart_compositor();
        if (HasFatalFailure()) return;
        // Settled: the candidate window and the indicator of the last round drawn as they stay.
        std::vector<std::uint32_t> before;
        ASSERT_TRUE(testsupport::poll_until([&] {
            std::vector<std::uint32_t> now = screen.screen_pixels(whole);
            const bool same = now == before;
            before = std::move(now);
            return same;
        }));
        std::optional<platform::desktop::WindowInfo> menu;
        open_menu(menu, "700|500");
        if (HasFatalFailure()) return;
        const platform::desktop::Rect r = menu->rect;
        ASSERT_TRUE(testsupport::poll_until([&] { return differs_in(before, r); })) << "the menu shows";
        // In the left soft margin, at the card's middle height: the click goes to the window below.
        target.click(r.left + 3, (r.top + r.bottom) / 2, 1);
        ASSERT_TRUE(wait_for_unmapped("tanrwickimemenuwnd", menu)) << "round " << round;
        int changed = 0;
        EXPECT_TRUE(left_as_before(screen, before, r, changed))
            << "round " << round << ": " << changed << " pixels of the closed menu stay around " << r.left << ","
            << r.top << " " << r.width() << "x" << r.height();
    }

    const auto indicator = window_named("tarnwickimecaretstatewnd");
    ASSERT_TRUE(indicator);
    const auto id = static_cast<xcb_window_t>(indicator->id);
    screen.watch_maps();
    for (int round = 0; round < kRounds; ++round) {
        // A fresh compositor each time, which has not seen the hidden indicator mapped.
        restart_compositor();
        if (HasFatalFailure()) return;
        std::vector<std::uint32_t> before;
        ASSERT_TRUE(testsupport::poll_until([&] {
            std::vector<std::uint32_t> now = screen.screen_pixels(whole);
            const bool same = now == before;
            before = std::move(now);
            return same;
        }));
        const std::size_t seen = screen.maps_of(id).size();
        go_on(fmt::format("indicator{}", round));
        ASSERT_TRUE(testsupport::poll_until([&] {
            const std::vector<bool> maps = screen.maps_of(id);
            return maps.size() >= seen + 2 && !maps.back();
        })) << "round " << round << ": shown, then hidden by its timer\n" << log_of(data);
        const auto hidden = window_named("tarnwickimecaretstatewnd");
        ASSERT_TRUE(hidden);
        int changed = 0;
        EXPECT_TRUE(left_as_before(screen, before, hidden->rect, changed))
            << "round " << round << ": " << changed << " pixels of the hidden indicator stay";
    }
    go_on();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// Two monitors side by side; the right one is taken away, as when it is unplugged.
class TwoMonitorsOnX : public CandidateWindowOnX {
protected:
    static constexpr platform::desktop::Rect kLeft{0, 0, 640, 800};
    static constexpr platform::desktop::Rect kRight{640, 0, 1280, 800};

    void start_server() override {
        screen.emplace(xvfb.display());
        screen->set_monitor("LEFT", kLeft, true);
        screen->set_monitor("RIGHT", kRight, false);
        CandidateWindowOnX::start_server();
    }
    // What shows of the window called `name` on the screen: its card; none while it is cloaked.
    std::optional<platform::desktop::Rect> shown_on_screen(std::string_view name) {
        const auto w = window_named(name);
        const auto e = w && !w->cloaked ? shown_extent(*screen, w->id) : std::nullopt;
        if (!e) return std::nullopt;
        return platform::desktop::Rect{w->rect.left + e->left, w->rect.top + e->top, w->rect.left + e->right,
                                       w->rect.top + e->bottom};
    }

    std::optional<testsupport::OtherXProgram> screen;
};

// The shown candidate window and the open menu on the monitor taken away come onto the one left,
// still shown.
TEST_F(TwoMonitorsOnX, TheShownWindowsOfAMonitorRemovedComeOntoTheOneLeft) {
    ASSERT_EQ(desktop->monitors().size(), 2u);
    std::optional<platform::desktop::WindowInfo> candidate, menu;
    ASSERT_TRUE(wait_for_window(kWindow, true, candidate));
    ServerProcess typing(CORVANE_CLIENT, root / "client",
                         {"--caret=1000,300", "pipes", "main", "hello", "until-reply:12", "activate:1", "type:nihao",
                          "packet:2", until_go_on()});
    ASSERT_TRUE(wait_for_window(kWindow, false, candidate)) << typing.out();
    open_menu(menu, "1000|600");
    if (HasFatalFailure()) return;
    const auto on = [&](const platform::desktop::Rect& monitor) {
        const auto c = shown_on_screen(kWindow), m = shown_on_screen("tanrwickimemenuwnd");
        return c && m && inside(*c, monitor) && inside(*m, monitor);
    };
    ASSERT_TRUE(testsupport::poll_until([&] { return on(kRight); }));

    screen->delete_monitor("RIGHT");
    const auto where = [&](std::string_view name) {
        const auto r = shown_on_screen(name);
        return r ? fmt::format("({},{})-({},{})", r->left, r->top, r->right, r->bottom) : std::string("none");
    };
    EXPECT_TRUE(testsupport::poll_until([&] { return on(kLeft); }, 30s))
        << "candidate card " << where(kWindow) << ", menu card " << where("tanrwickimemenuwnd");
    go_on();
    EXPECT_EQ(typing.wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

platform::desktop::Rect grown(const platform::desktop::Rect& r, int by) {
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

// A rectangle "(left,top)-(right,bottom)" of a log line after `name=`.
std::optional<platform::desktop::Rect> logged_rect(const std::string& line, const std::string& name) {
    const std::regex pattern(name + "=\\((-?\\d+),(-?\\d+)\\)-\\((-?\\d+),(-?\\d+)\\)");
    std::smatch m;
    if (!std::regex_search(line, m, pattern)) return std::nullopt;
    return platform::desktop::Rect{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// Right-clicked near the right edge of the work area, the candidate's menu and its 固定排位
// submenu open toward the room on the left: nothing is drawn past the work area, both show whole,
// and the card keeps its place and size while they are open.
TEST_F(WindowsAtTheEdgesOnX, TheContextMenuAtTheRightEdgeLiesOnTheWorkAreaAndTheCardKeepsItsSize) {
    const int caret_x = work.right - 30, caret_y = 300;
    const auto boxes = probe_boxes("nihao", fmt::format("{},{}", caret_x, caret_y), true);
    ASSERT_TRUE(boxes.contains("row-box 1")) << boxes.size();
    std::optional<platform::desktop::WindowInfo> candidate;
    ASSERT_TRUE(wait_for_window(kWindow, true, candidate));
    const auto typing = typing_at("client", caret_x, caret_y, "nihao");
    ASSERT_TRUE(wait_for_window(kWindow, false, candidate)) << typing->out();
    Shot before;
    ASSERT_TRUE(wait_for_screen([&](const Shot& s) { return !s.drawn_box(s.whole).empty(); }, before));
    const platform::desktop::Rect card = before.drawn_box(before.whole);
    ASSERT_TRUE(inside(card, work)) << card.left << "," << card.top << "-" << card.right << "," << card.bottom;

    // On the first row ("你好"), with a move first: hover starts after one.
    const std::array<int, 4> row = boxes.at("row-box 1");
    const auto [x, y] = centre_of(row);
    testsupport::XPointer pointer(xvfb.display());
    pointer.move(x - 6, y);
    pointer.move(x, y);
    pointer.press(3);
    pointer.release(3);
    Shot open;
    ASSERT_TRUE(wait_for_screen(
        [&](const Shot& s) { return s.drawn_outside({card}) > 0 || !inside(s.drawn_box(s.whole), card); }, open))
        << "the menu shows";
    EXPECT_EQ(open.drawn_outside({work}), 0) << "drawn past the work area";
    std::string line;
    ASSERT_TRUE(testsupport::poll_until([&] {
        const std::string log = log_of(data);
        const std::size_t at = log.rfind("candidate-menu open ");
        if (at == std::string::npos) return false;
        line = log.substr(at, log.find('\n', at) - at);
        return true;
    }));
    const auto menu = logged_rect(line, "menu"), pin = logged_rect(line, "pin"), submenu = logged_rect(line, "submenu");
    ASSERT_TRUE(menu && pin && submenu) << line;
    EXPECT_NE(line.find("side=left"), std::string::npos) << line;

    // Over 固定排位 the submenu opens; its five positions and 取消固定 show whole, on the work area.
    pointer.move((pin->left + pin->right) / 2, (pin->top + pin->bottom) / 2);
    Shot both;
    ASSERT_TRUE(wait_for_screen(
        [&](const Shot& s) {
            const platform::desktop::Rect drawn = s.drawn_box(*submenu);
            return drawn.width() >= submenu->width() - 16 && drawn.height() >= submenu->height() - 16;
        },
        both))
        << line;
    EXPECT_TRUE(inside(*menu, work) && inside(*submenu, work)) << line;
    EXPECT_EQ(both.drawn_outside({work}), 0) << "drawn past the work area";
    // Beside the menus, only the card shows, where it was and no larger.
    EXPECT_EQ(both.drawn_outside({card, grown(*menu, 8), grown(*submenu, 8)}), 0) << line;
    go_on("client");
    EXPECT_EQ(typing->wait(), 0);
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
}

// A client with a candidate window, through corvane-client's library: it knows its page has come
// by the generation that the section's page carries, newer than the one that stood before its
// keys.
class WindowedClient {
public:
    bool open() {
        std::string error;
        section_ = client::open_published_page(error);
        return section_ && pipes_.open(1, 0x1FF, 0x3, 30s) &&
               pipes_.send_packet(pipes_.request(platform::kRequestActivation, 5));
    }
    // Types the letters and asks for the window; the generation of the page that came, or 0 when
    // none came within the limit.
    std::uint64_t type(std::string_view letters) {
        const std::uint64_t before = client::read_published_page(*section_).generation;
        for (const char letter : letters) {
            ipc::ClientRequestPacket key = pipes_.request(platform::kRequestKeyEvent, ++request_);
            key.body.key_code = static_cast<std::uint32_t>(letter - 'a' + 'A');
            key.body.character = static_cast<char16_t>(letter);
            if (!pipes_.send_packet(key)) return 0;
        }
        if (!pipes_.send_packet(pipes_.request(platform::kRequestShowCandidate, 0))) return 0;
        std::uint64_t shown = 0;
        testsupport::poll_until([&] { return (shown = client::read_published_page(*section_).generation) > before; });
        return shown > before ? shown : 0;
    }
    void escape() {
        ipc::ClientRequestPacket key = pipes_.request(platform::kRequestKeyEvent, ++request_);
        key.body.key_code = 0x1B;
        pipes_.send_packet(key);
    }

private:
    client::PipeClient pipes_{client::PipeClient::default_client_id()};
    std::unique_ptr<platform::SharedSection> section_;
    std::uint64_t request_ = 0;
};

// A killed server leaves the section behind with its last page; the next one in the same runtime
// folder numbers its pages from 1 again. A client with a window that found the old page is shown
// the first page of the new server as soon as it is built, not after its wait runs out.
TEST_F(CorvaneServer, AfterARestartTheFirstPageComesAtOnce) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    std::uint64_t left = 0;
    {
        ServerProcess first(CORVANE_SERVER, data, {"--pipe-probe"});
        ASSERT_TRUE(log_has(data, "server start-up: ready")) << first.err();
        {
            WindowedClient typing;
            ASSERT_TRUE(typing.open()) << first.err();
            for (int word = 0; word < 3; ++word) {
                ASSERT_GT(left = typing.type("nihao"), 0u) << first.err();
                typing.escape();
            }
        }
        EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
    }
    ASSERT_TRUE(fs::exists(runtime() / "CorvaneSharedMemory")) << "a killed server leaves its section";
    fs::remove(data / "logs" / kLogName);
    ServerProcess second(CORVANE_SERVER, data, {"--pipe-probe"});
    ASSERT_TRUE(log_has(data, "server start-up: ready")) << second.err();
    WindowedClient typing;
    ASSERT_TRUE(typing.open()) << second.err();
    const auto asked = std::chrono::steady_clock::now();
    const std::uint64_t first_page = typing.type("ni");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_GT(first_page, 0u) << "no page came after the " << left << " pages of the killed server";
    EXPECT_LT(first_page, left) << "the new server numbers its pages afresh";
    std::printf("the first page after the restart came %lld ms after the keys\n", static_cast<long long>(waited.count()));
    EXPECT_EQ(second.stop(SIGTERM), platform::kExitStop) << second.err();
}

// As a Windows section goes with its last handle, a client that still maps the section when the
// server ends keeps it, and it goes when that client ends; nothing else of the server stays.
TEST_F(CorvaneServer, ASectionAClientStillHoldsGoesWithThatClient) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path data = root / "data";
    testsupport::write_server_data_folder(data);
    ServerProcess server(CORVANE_SERVER, data, {"--pipe-probe"});
    ASSERT_TRUE(log_has(data, "server start-up: ready")) << server.err();
    ServerProcess client(CORVANE_CLIENT, root / "client",
                         {"pipes", "main", "hello", "until-reply:12", "activate:5", "type:ni", "packet:2", "page",
                          until_go_on()});
    ASSERT_TRUE(testsupport::poll_until([&] { return client.out().find("page generation=") != std::string::npos; }))
        << client.out();
    EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << server.err();
    EXPECT_EQ(entries_below(runtime()), (std::vector<std::string>{"CorvaneServer.exit", "CorvaneSharedMemory"}));
    go_on();
    EXPECT_EQ(client.wait(), 0) << client.out();
    EXPECT_EQ(entries_below(runtime()), std::vector<std::string>{"CorvaneServer.exit"});
}

// The watchdog starts beside the server's own file, by its absolute path and with no argument, in
// the server's current folder (here the test's) and a session of its own, only outside probe mode
// and only when the server was not started by it.
TEST_F(CorvaneServer, WatchdogStartsOnlyWhenNotManaged) {
    if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    testsupport::link_or_copy(CORVANE_SERVER, bin / "CorvaneServer");
    const fs::path record = root / "watchdog-ran";
    // It notes its path, its argument count, its folder and whether it leads its own session.
    testsupport::write_file(bin / "CorvaneWatchdog",
                            "#!/bin/sh\nn=$#; set -- $(cat /proc/$$/stat)\n"
                            "echo \"$0 $n $(pwd -P) $([ \"$6\" = \"$$\" ] && echo leader)\" >>'" + record.string() + "'\n");
    fs::permissions(bin / "CorvaneWatchdog", fs::perms::owner_all);
    struct Case {
        std::string mode;
        bool starts;
    };
    const Case cases[] = {{"--pipe-probe", false}, {"--watchdog-managed", false}, {"--other", true}};
    int n = 0;
    for (const Case& c : cases) {
        fs::remove(record);
        const fs::path data = root / ("data" + std::to_string(n++));
        testsupport::write_server_data_folder(data);
        ServerProcess server(bin / "CorvaneServer", data, {c.mode});
        ASSERT_TRUE(log_has(data, "server start-up: ready")) << c.mode << "\n" << server.err();
        if (c.starts) {
            ASSERT_TRUE(testsupport::poll_until([&] { return fs::exists(record); })) << c.mode;
            const std::string expected =
                fmt::format("{} 0 {} leader\n", (bin / "CorvaneWatchdog").string(), fs::canonical(fs::current_path()).string());
            EXPECT_TRUE(testsupport::poll_until([&] { return read_if_there(record) == expected; })) << read_if_there(record);
        }
        EXPECT_EQ(server.stop(SIGTERM), platform::kExitStop) << c.mode;
        if (!c.starts) {
            EXPECT_FALSE(fs::exists(record)) << c.mode;
        }
    }
}

// Keys through the pipes: the real server in full pinyin on a folder with seven words read "ni",
// IPA readings, pages of five, the trilingual cycle and learning that moves a word only after ten
// picks; one corvane-client per key sequence.
class KeysThroughThePipes : public CorvaneServer {
protected:
    void SetUp() override {
        CorvaneServer::SetUp();
        if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
        const fs::path data = root / "data";
        fs::create_directories(data / "ipa");
        testsupport::build_main_dictionary(data / "orvel.db", {{"ni", "你", 1000}, {"ni", "泥", 900}, {"ni", "呢", 800},
                                                               {"ni", "尼", 700},
                                              {"ni", "拟", 600}, {"ni", "拟", 600}, {"ni", "逆", 500},
                                                               {"ni", "腻", 400}, {"hao", "好", 2000}});
        testsupport::write_file(data / "ipa" / "ipa.cin", "%chardef begin\ne\tə\n%chardef end\n");
        testsupport::write_file(data / "ipa" / "beijing-toned.tsv", "你\tni\tni˨˩˦\t1\n好\thao\txau˨˩˦\t2\n");
        testsupport::copy_ipa_fonts(data / "ipa");
        testsupport::write_file(data / "config.toml",
                                "[general]\ndiagnostic_log = true\n[keybindings]\ntrilingual_cycle = true\n[input]\nschema = \"quanpin\"\n"
                                "[appearance]\npage_size = 5\n" + more_appearance() +
                                    "[frequency_adjustment]\ntrigger_count = 10\n");
        server.emplace(CORVANE_SERVER, data, std::vector<std::string>{"--pipe-probe"});
        ASSERT_TRUE(log_has(data, "server start-up: ready")) << server->err();
    }
    void TearDown() override {
        if (server) {
            EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
        }
    }

    // More lines of the [appearance] table, for fixtures built on this one.
    virtual std::string more_appearance() const { return {}; }

    // What a client with a candidate window sends after a key: show the candidates.
    static constexpr const char* kShow = "packet:2";

    // A client that says hello, becomes current and sends `steps`; everything it printed. Steps
    // end with what they wait for ("until-reply:K", "until-push:K"), so a slow server does not
    // cut them short.
    std::string client(const std::vector<std::string>& steps) {
        const fs::path name = root / ("client" + std::to_string(++clients_));
        std::vector<std::string> args{"pipes", "main", "hello", "until-reply:12", "activate:5"};
        args.insert(args.end(), steps.begin(), steps.end());
        ServerProcess run(CORVANE_CLIENT, name, args);
        EXPECT_EQ(run.wait(), 0) << read_if_there(name.string() + ".out");
        return read_if_there(name.string() + ".out");
    }
    // The replies to keys, in order (not the probe's or the hello's).
    static std::vector<std::string> key_replies(const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("reply kind=") && !line.starts_with("reply kind=12 ") &&
                !line.starts_with("reply kind=9 request=0 "))
                lines.push_back(line);
        return lines;
    }
    static std::vector<std::string> lines_of(const std::string& out, const std::string& start) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(start)) lines.push_back(line);
        return lines;
    }
    // Without the page generation that ends a page state: it counts on across clients.
    static std::vector<std::string> without_generations(std::vector<std::string> lines) {
        for (std::string& line : lines) {
            const std::size_t tab = line.rfind("\\x09");
            if (tab != std::string::npos && line.find_first_not_of("0123456789", tab + 4) == std::string::npos)
                line.erase(tab);
        }
        return lines;
    }
    template <typename... More>
    static std::vector<std::string> then(std::vector<std::string> steps, More... more) {
        (steps.push_back(more), ...);
        return steps;
    }

    std::optional<ServerProcess> server;
    int clients_ = 0;
};

TEST_F(KeysThroughThePipes, UilessKeypadDigitsToneLettersAndPunctuation) {
    const std::string uiless = "0x80000000";
    // Once the last key is answered every push of the session has been sent; an activation under
    // another key sent then is pushed after them all, and the client reads up to its push.
    const std::string keypad = client(
        then(typed("ni", uiless), "key:0x63:3:" + uiless, "until-reply:1", "activate:6", "until-push:8:6"));
    const std::string top_row = client(
        then(typed("ni", uiless), "key:0x33:3:" + uiless, "until-reply:1", "activate:6", "until-push:8:6"));
    EXPECT_EQ(without_generations(key_replies(keypad)), without_generations(key_replies(top_row)));
    // Pushes come from more than one thread, so only their set is the same: not their order, and
    // not how often a state push repeats (the push pipe's first pushes and the activation's both
    // carry the mode state, and the activation's reach a client only once its push pipe is in).
    const auto distinct = [](const std::vector<std::string>& lines) { return std::set<std::string>(lines.begin(), lines.end()); };
    EXPECT_EQ(distinct(without_generations(lines_of(keypad, "push "))),
              distinct(without_generations(lines_of(top_row, "push "))));
    ASSERT_EQ(key_replies(keypad).size(), 3u) << keypad;

    const std::string shift_2 = client({"key:0x32:@:0x80000001", "until-reply:10"});
    EXPECT_EQ(key_replies(shift_2), std::vector<std::string>{"reply kind=10 request=1 text=˨"}) << shift_2;
    // The comma is answered with nothing: the next key's reply is the first.
    const std::string comma = client({"key:0xBC:,:" + uiless, "key:0x4E:n:" + uiless, "until-reply:11"});
    const std::vector<std::string> after_comma = key_replies(comma);
    ASSERT_EQ(after_comma.size(), 1u) << comma;
    EXPECT_TRUE(after_comma[0].starts_with("reply kind=11 request=2 ")) << comma;
}

// Ctrl+Shift+E, from a client without an IPA toggle request of its own, switches IPA input on;
// every client learns the new mode state (R mode available and IPA on) from its push pipe.
TEST_F(KeysThroughThePipes, TheIpaToggleTellsTheClientsTheModeState) {
    const std::string out = client({"--supported=0x17F", "key:0x45::3", "until-push:36:3"});
    EXPECT_NE(out.find("push kind=36 text=3"), std::string::npos) << out << log_of(root / "data");
}

TEST_F(KeysThroughThePipes, ADigitPastThePageIsRefused) {
    const std::vector<std::string> replies = key_replies(client(then(typed("ni"), kShow, "key:0x39:9", "until-reply:1")));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find("text=OutofRange"), std::string::npos) << replies[0];
}

// Replies that bring no text of their own carry the highlighted candidate as the last page build
// left it. A paging or highlight key is answered before its page is built: '=' names what was
// highlighted on the first page, Down the first row of the second; Shift+1 while composing names
// the row Down moved to. "ni" fills more than one page of five.
TEST_F(KeysThroughThePipes, RepliesWithoutATextOfTheirOwnNameTheHighlightedCandidate) {
    const std::string out =
        client(then(typed("ni"), kShow, "page", "key:0xBB:=", "until-reply:8", "page", "key:0x28",
                    "until-reply:6", "key:0x31:!:1", "until-reply:1"));
    // A row's candidate: after its number, before its transcription.
    std::vector<std::string> rows;
    for (const std::string& row : lines_of(out, ""))
        if (std::regex_match(row, std::regex("[1-5]\\. .*")))
            rows.push_back(row.substr(3, row.find("  ") - 3));
    ASSERT_GE(rows.size(), 7u) << out;
    EXPECT_EQ(key_replies(out),
              (std::vector<std::string>{"reply kind=8 request=3 text=" + rows[0],
                                        "reply kind=6 request=4 text=" + rows[5],
                                        "reply kind=1 request=5 text=" + rows[6]}))
        << out;
}

// The text of a reply line.
std::string text_of_reply(const std::string& line) { return line.substr(line.find(" text=") + 6); }

// A reply that sets no text of its own repeats the text the last reply set, with no page built
// in between: the page state of a uiless client, a refused digit's "OutofRange" (also for a
// paging key, answered before its page is built).
TEST_F(KeysThroughThePipes, RepliesWithoutANewTextRepeatTheLastOne) {
    const std::string uiless = "0x80000000";
    const std::string page_state = client(then(typed("ni", uiless), "key:0x31:!:0x80000001", "until-reply:1"));
    const std::vector<std::string> states = key_replies(page_state);
    ASSERT_EQ(states.size(), 3u) << page_state;
    EXPECT_TRUE(states[1].starts_with("reply kind=11 request=2 text=\\x09")) << page_state;
    EXPECT_EQ(states[2], "reply kind=1 request=3 text=" + text_of_reply(states[1])) << page_state;

    const std::string refused =
        client(then(typed("ni"), kShow, "key:0x39:9", "until-reply:1", "key:0x31:!:1", "until-reply:1",
                    "key:0xBB:=", "until-reply:8"));
    EXPECT_EQ(key_replies(refused), (std::vector<std::string>{"reply kind=1 request=3 text=OutofRange",
                                                              "reply kind=1 request=4 text=OutofRange",
                                                              "reply kind=8 request=5 text=OutofRange"}))
        << refused;
}

// The same server with the inline preedit of "pinyin" preedit mode.
class KeysWithAPinyinPreedit : public KeysThroughThePipes {
protected:
    std::string more_appearance() const override { return "tsf_preedit_style = \"pinyin\"\n"; }
};

// Shift+1 while composing repeats the preedit that the last letter's reply set.
TEST_F(KeysWithAPinyinPreedit, ShiftDigitRepeatsTheInlinePreedit) {
    const std::string out = client(then(typed("ni"), "key:0x31:!:1", "until-reply:1"));
    EXPECT_EQ(key_replies(out), (std::vector<std::string>{"reply kind=3 request=1 text=n",
                                                          "reply kind=3 request=2 text=ni",
                                                          "reply kind=1 request=3 text=ni"}))
        << out;
}

TEST_F(KeysThroughThePipes, ALoneShiftCyclesToJapaneseWithTheComposition) {
    const std::vector<std::string> replies = key_replies(client(then(typed("ni"), "key:0x10::0x18000000", "until-reply:15")));
    EXPECT_EQ(replies, std::vector<std::string>{"reply kind=15 request=3 text=1\\x09ni"});
}

TEST_F(KeysThroughThePipes, ATranscriptionCommitOfAPrefixKeepsTheRestComposed) {
    // Ctrl+2 takes the transcription of the second candidate of "nihao", 你, which covers "ni". No
    // window acknowledges the page, so the command's wait for it gives up after its limit.
    const std::string out =
        client(then(typed("nihao"), kShow, "key:0x32::2", "until-push:27", "key:0x0D::1", "until-reply:10"));
    EXPECT_EQ(lines_of(out, "push kind=27 "), std::vector<std::string>{"push kind=27 text=2\\x09ni˨˩˦"}) << out;
    // The command is answered with kind 1; Shift+Enter then commits what is still composed.
    const std::vector<std::string> replies = key_replies(out);
    ASSERT_EQ(replies.size(), 2u) << out;
    EXPECT_TRUE(replies[0].starts_with("reply kind=1 request=6 ")) << replies[0];
    EXPECT_EQ(replies[1], "reply kind=10 request=7 text=hao");
}

TEST_F(KeysThroughThePipes, ASelectionRepeatedUnderANewEpochIsLearnedOnce) {
    const fs::path data = root / "data";
    const std::string skipped = "candidate-ranking-replay-skipped";
    // With Caps Lock on, a digit commits the Chinese text rather than its reading; choosing the
    // second candidate teaches the ranking. Twice under one client and epoch: learned twice; then
    // a deactivation and an activation give the same choice a new epoch: not learned again.
    const std::vector<std::string> choose{"key:0x4E:n:0", "key:0x49:i:0", kShow, "key:0x32:2", "until-reply:0"};
    std::vector<std::string> steps{kCapsLockOn};
    for (const std::vector<std::string>& part : {choose, choose, {"packet:12", "activate:6"}, choose})
        steps.insert(steps.end(), part.begin(), part.end());
    const std::string out = client(steps);
    // The session thread logs the client's going after the last key's task: the guard has decided.
    ASSERT_TRUE(log_has(data, "client suspended")) << out;
    const std::string log = log_of(data);
    const std::size_t skips = count_lines(log, skipped);
    EXPECT_LE(skips, 1u) << log;
    if (skips == 1) return;
    // Not dropped: right only when the third choice may have come later than the replay window
    // after the second, on a machine that slow. The guard's two decisions lie between the second
    // choice's dispatch and the client's going.
    const auto second = logged_ms(log, "task ImeKeyEvent dispatch request=6 ");
    const auto gone = logged_ms(log, "client suspended");
    ASSERT_TRUE(second && gone) << log;
    constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
    EXPECT_GT((*gone - *second + kDayMs) % kDayMs, static_cast<std::int64_t>(lifecycle::kReplayWindowMs))
        << "not dropped: " << log;
}

// Enter on an input that is no pinyin learns it as an English word: into an english.db made for
// it when the data folder has none. Where english.db cannot be written, the log says so.
TEST_F(KeysThroughThePipes, EnterLearnsAnEnglishWordWhateverEnglishDbThereIs) {
    const fs::path english = root / "data" / "english.db";
    ASSERT_FALSE(fs::exists(english));
    // A client that draws its own candidates gets a reply to each letter; the one after Enter
    // comes once Enter has been handled.
    const std::string uiless = "0x80000000";
    const auto word_and_enter = [&](const std::string& word) {
        std::vector<std::string> steps;
        for (const std::string& key : typed(word, uiless))
            steps.insert(steps.end(), {key, "until-reply:11"});
        steps.insert(steps.end(),
                     {"key:0x0D::" + uiless, "key:0x41:a:" + uiless, "until-reply:11"});
        return client(steps);
    };
    const std::string learned = word_and_enter("xyzzy");
    const std::string stored = "SELECT display FROM english_words WHERE word='xyzzy'";
    EXPECT_TRUE(testsupport::poll_until(
        [&] { return fs::exists(english) && testsupport::query_value(english, stored) == "xyzzy"; }))
        << learned << log_of(root / "data");

    fs::remove(english);
    fs::create_directory(english);
    const std::string refused = word_and_enter("qxzzy");
    EXPECT_TRUE(log_has(root / "data", "English word could not be learned.")) << refused;
}

// An input the dictionaries know nothing of offers the client's own text, as its requests carry
// it, never an empty candidate; and that text answers only its own request: the next client,
// whose request carries none, is offered nothing.
TEST_F(KeysThroughThePipes, AnInputWithNoCandidatesOffersItsOwnText) {
    const std::string windowed = client({"type:iii", kShow, "page"});
    EXPECT_EQ(lines_of(windowed, "1. "), std::vector<std::string>{"1. iii"}) << windowed;
    EXPECT_TRUE(lines_of(windowed, "2. ").empty()) << windowed;
    // A client that draws its own candidates: each key answered with the page state.
    std::vector<std::string> steps;
    for (const std::string& key : typed("iii", "0x80000000"))
        steps.insert(steps.end(), {key, "until-reply:11"});
    const std::vector<std::string> replies = without_generations(key_replies(client(steps)));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies.back(), "reply kind=11 request=3 text=\\x09iii\\x090");
    const std::string next = client({kShow, "page"});
    EXPECT_EQ(lines_of(next, "page empty").size(), 1u) << next;
}

// A client that draws its own candidates is shown the page that answers its last key, known by
// the generation of the page state that answered it: the page of a word typed a second time
// comes at once, and a composition that Backspace emptied shows no page, though the shared
// section still holds the last one.
TEST_F(KeysThroughThePipes, APageIsTheOneThatAnswersTheLastKey) {
    const std::string windowless = "0x80000000";
    const std::string backspace = "key:0x08::" + windowless;
    std::vector<std::string> steps =
        then(typed("ni", windowless), "page", backspace, backspace, "page");
    for (const std::string& key : typed("ni", windowless)) steps.push_back(key);
    steps.push_back("page");
    const std::string out = client(steps);
    // Each page starts with its first row, or says it is empty.
    std::vector<std::vector<std::string>> pages;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line == "page empty" || line.starts_with("1. ")) pages.emplace_back();
        if (!pages.empty() &&
            (line == "page empty" || std::regex_search(line, std::regex("^[0-9]+\\. "))))
            pages.back().push_back(line);
    }
    ASSERT_EQ(pages.size(), 3u) << out;
    EXPECT_TRUE(pages[0][0].starts_with("1. 你")) << out;
    EXPECT_EQ(pages[1], std::vector<std::string>{"page empty"}) << out;
    EXPECT_EQ(pages[2], pages[0]) << out;
}

// A client with a candidate window is shown the page its typing built, known by the generation
// that the shared section's page carries: the same word typed again after Esc ended the first is
// a new page with the same rows, not the page that stood before it.
TEST_F(KeysThroughThePipes, AWordTypedAgainWithAWindowShowsItsOwnPage) {
    std::vector<std::string> steps = then(typed("nihao"), kShow, "page", "key:0x1B");
    for (const std::string& key : typed("nihao")) steps.push_back(key);
    steps.insert(steps.end(), {kShow, "page"});
    const std::string out = client(steps);
    std::vector<std::uint64_t> generations;
    for (const std::string& line : lines_of(out, "page generation="))
        generations.push_back(std::stoull(line.substr(std::string_view("page generation=").size())));
    ASSERT_EQ(generations.size(), 2u) << out;
    EXPECT_GT(generations[1], generations[0]) << "the second typing was shown the first typing's page\n" << out;
    const std::vector<std::string> first_rows = lines_of(out, "1. ");
    ASSERT_EQ(first_rows.size(), 2u) << out;
    EXPECT_TRUE(first_rows[0].starts_with("1. 你好")) << out;
    EXPECT_EQ(first_rows[1], first_rows[0]);
}

// A client with a candidate window that asked for it more than once is shown the page of its last
// request, not of the first.
TEST_F(KeysThroughThePipes, APageWithAWindowAnswersTheLastShowRequest) {
    const std::string out = client({"type:ni", kShow, "type:hao", kShow, "page"});
    const std::vector<std::string> first_rows = lines_of(out, "1. ");
    ASSERT_EQ(first_rows.size(), 1u) << out;
    EXPECT_TRUE(first_rows[0].starts_with("1. 你好")) << out;
}

// The product's main job end to end: typing, choosing and committing through the pipes, the
// choice learned in the user database, a client killed in mid-request that harms no other, and
// the shut-down that SIGTERM runs.
TEST_F(KeysThroughThePipes, TypingChoosingCommittingAndAnOrderlyEnd) {
    const fs::path data = root / "data";
    // With Caps Lock on, a digit commits the Chinese text rather than its reading: 泥 is the
    // second candidate of "ni".
    std::vector<std::string> steps{kCapsLockOn};
    for (const std::string& step : then(typed("ni"), kShow, "key:0x32:2", "until-reply:0")) steps.push_back(step);
    const std::string out = client(steps);
    const std::vector<std::string> replies = key_replies(out);
    ASSERT_FALSE(replies.empty()) << out;
    EXPECT_EQ(replies.back(), "reply kind=0 request=3 text=泥") << out;

    // The background job counts the choice for its input.
    const auto learned = [&] {
        const auto db = app::sqlite::open(data / "orvel_user.db", app::sqlite::OpenMode::read_only, 1000);
        if (!db) return false;
        app::sqlite::Statement query(db.get(), "SELECT count(*) FROM candidate_selection_state WHERE value='泥'");
        return query.step_row() && query.column_int64(0) > 0;
    };
    EXPECT_TRUE(testsupport::poll_until(learned)) << log_of(data);

    // A client that dies right after its key leaves the server serving the next one.
    const fs::path dead = root / "dead-client";
    ServerProcess killed(CORVANE_CLIENT, dead, {"pipes", "main", "hello", "until-reply:12", "activate:7",
                                                "key:0x4E:n:0", "die"});
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
    const std::vector<std::string> after = key_replies(client(then(typed("hao"), kShow, "key:0x31:1", "until-reply:0")));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "reply kind=0 request=4 text=好");

    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
    server.reset();
    EXPECT_TRUE(in_order(log_of(data), {"server: signal 15 received", "server shut-down: clear running flag",
                                        "server shut-down: join lifecycle worker", "server shut-down: join pipe threads",
                                        "server shut-down: close shared memory", "server ended exit=81"}));
}

// The AI candidate and translation services in the real server (outside probe mode), aimed at
// https fakes of a chat provider and a custom translation endpoint.
class ServicesThroughThePipes : public CorvaneServer {
protected:
    static constexpr const char* kChatToken = "tok-e2e-5b1d";
    static constexpr const char* kTranslationKey = "key-e2e-77c0";
    // Too long to be kept in english.db, where the English worker would find it whatever the
    // endpoint.
    static constexpr const char* kLongGloss = "a greeting said when two people meet each other";

    void SetUp() override {
        CorvaneServer::SetUp();
        if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
        fs::create_directories(data() / "ipa");
        testsupport::build_main_dictionary(data() / "orvel.db",
                                           {{"ni", "你", 1000}, {"hao", "好", 2000}, {"ni'hao", "你好", 1000}});
        testsupport::write_file(data() / "ipa" / "ipa.cin", "%chardef begin\ne\tə\n%chardef end\n");
        testsupport::copy_ipa_fonts(data() / "ipa");
        english_db::ensure_word_table_schema((data() / "english.db").string());
    }
    void TearDown() override {
        if (server) {
            EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
        }
    }
    fs::path data() const { return root / "data"; }
    // The settings with both services aimed at `base` (scheme, host and port), translations at
    // `translate` there; `smart_punctuation` only tells the clients when it changed.
    static std::string settings(const std::string& base,
                                const std::string& translate = "/translate",
                                bool smart_punctuation = false) {
        return fmt::format(
            "[general]\ndiagnostic_log = true\ncandidate_translations = true\n[input]\nschema = \"quanpin\"\n"
            "smart_punctuation = {4}\n[network]\nproxy_mode = \"none\"\n"
            "[ai_assistant]\nenabled = true\nprovider = \"custom\"\nendpoint = \"{0}/v1/chat\"\nmodel = \"m1\"\n"
            "token = \"{1}\"\n[translation]\nprovider = \"custom\"\n"
            "[custom_translation]\nendpoint = \"{0}{3}\"\napi_key = \"{2}\"\n",
            base, kChatToken, kTranslationKey, translate, smart_punctuation);
    }
    void start(const std::string& base, const std::string& translate = "/translate") {
        testsupport::write_file(data() / "config.toml", settings(base, translate));
        server.emplace(CORVANE_SERVER, data(), std::vector<std::string>{"--watchdog-managed"});
        ASSERT_TRUE(log_has(data(), "server start-up: serving")) << server->err();
    }
    // Types "nihao", shows the candidates and prints the page. With `late` it waits for the AI
    // candidate to join before the window shows the page (once it has, what is on screen no longer
    // moves), and for the page's gloss from the translation service before printing it.
    std::string client(bool late) {
        const fs::path name = root / ("client" + std::to_string(++clients_));
        std::vector<std::string> steps{"pipes", "main", "hello", "until-reply:12", "activate:1"};
        for (const std::string& key : typed("nihao")) steps.push_back(key);
        if (late) steps.push_back(until_go_on("joined"));
        steps.push_back("packet:2");
        if (late) steps.push_back(until_go_on("glossed"));
        steps.push_back("page");
        ServerProcess run(CORVANE_CLIENT, name, steps);
        if (late) {
            EXPECT_TRUE(log_has(data(), "late candidate joined kind=ai")) << log_of(data());
            go_on("joined");
            EXPECT_TRUE(log_has(data(), "page glosses from the translation service")) << log_of(data());
            go_on("glossed");
        }
        EXPECT_EQ(run.wait(), 0) << read_if_there(name.string() + ".out");
        return read_if_there(name.string() + ".out");
    }
    static std::vector<std::string> page_lines(const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] >= '1' && line[0] <= '9' && line.find(". ") == 1) lines.push_back(line);
        return lines;
    }
    static LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& request) {
        const std::map<std::string, std::string> glosses{{"/translate", "hello"},
                                                         {"/translate-long", kLongGloss},
                                                         {"/translate-again", "hi there"}};
        if (const auto gloss = glosses.find(request.target); gloss != glosses.end()) {
            const std::string text = nlohmann::json::parse(request.body)["text"];
            return {200, "application/json",
                    nlohmann::json({{"data", text == "你好" ? gloss->second : ""}}).dump()};
        }
        const nlohmann::json content = {{"candidates", {{{"text", "你好呀"}, {"type", "chinese"}}}}};
        return {200, "application/json",
                nlohmann::json({{"choices", {{{"message", {{"content", content.dump()}}}}}}}).dump()};
    }

    std::optional<ServerProcess> server;
    int clients_ = 0;
};

TEST_F(ServicesThroughThePipes, ThePageGainsTheAiCandidateAndAGloss) {
    testsupport::TrustedHttpsServer fake(&ServicesThroughThePipes::answer);
    start(fake.url(""));
    const std::string out = client(true);
    const std::vector<std::string> page = page_lines(out);
    ASSERT_GE(page.size(), 2u) << out;
    EXPECT_EQ(page[0], "1. 你好  (hello)") << out;
    EXPECT_TRUE(std::any_of(page.begin() + 1, page.end(),
                            [](const std::string& row) { return row.substr(3).starts_with("你好呀"); }))
        << out;
    EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
    server.reset();
    for (const std::string& text : {out, log_of(data())}) {
        EXPECT_EQ(text.find(kChatToken), std::string::npos);
        EXPECT_EQ(text.find(kTranslationKey), std::string::npos);
    }
}

// Another endpoint of the same translation provider, set while a composition is open: the page
// drops the glosses of the old one and asks the new one.
TEST_F(ServicesThroughThePipes, TheOpenCompositionsGlossesFollowANewEndpoint) {
    testsupport::TrustedHttpsServer fake(&ServicesThroughThePipes::answer);
    start(fake.url(""), "/translate-long");
    const fs::path name = root / "client";
    // The smart-punctuation push tells the client that the server has read the new settings.
    const std::string read_settings =
        fmt::format("until-push:{}:1", static_cast<int>(platform::kPushSmartPunctuation));
    std::vector<std::string> steps{"pipes", "main", "hello", "until-reply:12", "activate:1"};
    for (const std::string& step : typed("nihao")) steps.push_back(step);
    steps.insert(steps.end(), {"packet:2", until_go_on("glossed"), "page", read_settings, "packet:2",
                               until_go_on("glossed-again"), "page"});
    ServerProcess run(CORVANE_CLIENT, name, steps);
    const std::string line = "page glosses from the translation service";
    ASSERT_TRUE(log_has(data(), line)) << log_of(data());
    go_on("glossed");
    // The settings change once the client has printed the first page and reads for the push:
    // one that came while it still waited to go on would be read there and passed over.
    const std::string first = fmt::format("1. 你好  ({})", kLongGloss);
    ASSERT_TRUE(testsupport::poll_until(
        [&] { return read_if_there(name.string() + ".out").find(first) != std::string::npos; }))
        << read_if_there(name.string() + ".out");
    const std::size_t glossed = count_lines(log_of(data()), line);
    testsupport::write_file(data() / "config.toml",
                            settings(fake.url(""), "/translate-again", true));
    EXPECT_TRUE(testsupport::poll_until([&] { return count_lines(log_of(data()), line) > glossed; }))
        << log_of(data());
    go_on("glossed-again");
    EXPECT_EQ(run.wait(), 0) << read_if_there(name.string() + ".out");
    const std::string out = read_if_there(name.string() + ".out");
    EXPECT_TRUE(
        in_order(out, {fmt::format("1. 你好  ({})", kLongGloss), "1. 你好  (hi there)"}));
}

// What the endpoints answer reaches the page, english.db and the commit without NUL, the other
// control characters (C1 and DEL too) and bidirectional overrides, and on one line: the gloss
// with them keeps the page whole (the shared section's text ends at a NUL), and the AI candidate
// with a colour escape, a line end and a NUL inside is one row and one commit of one line.
TEST_F(ServicesThroughThePipes, ControlCharactersOfTheEndpointsReachNoPageStoreOrCommit) {
    const std::string nul(1, '\0');
    const std::string gloss = "x\u009b31m\x7fy\r\nz" + nul;
    const std::string ai_text = "a\x1b[31mred\x07\r\nb\u202e" + nul + "z";
    testsupport::TrustedHttpsServer fake([&](const LoopbackHttpServer::Request& request) -> LoopbackHttpServer::Response {
        if (request.target == "/translate") {
            const std::string text = nlohmann::json::parse(request.body)["text"];
            return {200, "application/json", nlohmann::json({{"data", text == "你好" ? gloss : ""}}).dump()};
        }
        const nlohmann::json content = {{"candidates", {{{"text", ai_text}}}}};
        return {200, "application/json",
                nlohmann::json({{"choices", {{{"message", {{"content", content.dump()}}}}}}}).dump()};
    });
    start(fake.url(""));
    // The page once the AI candidate joined and the gloss came; then its number (Caps Lock on: the
    // Chinese text, not the reading) commits the AI candidate.
    const fs::path name = root / "client";
    std::vector<std::string> steps{"pipes", "main", "hello", "until-reply:12", "activate:1", kCapsLockOn};
    for (const std::string& step : typed("nihao")) steps.push_back(step);
    steps.insert(steps.end(), {until_go_on("joined"), "packet:2", until_go_on("glossed"), "page", "key:0x33:3",
                               "until-reply:0"});
    ServerProcess run(CORVANE_CLIENT, name, steps);
    EXPECT_TRUE(log_has(data(), "late candidate joined kind=ai")) << log_of(data());
    go_on("joined");
    EXPECT_TRUE(log_has(data(), "page glosses from the translation service")) << log_of(data());
    go_on("glossed");
    EXPECT_EQ(run.wait(), 0) << read_if_there(name.string() + ".out");
    const std::string out = read_if_there(name.string() + ".out");
    EXPECT_EQ(page_lines(out), (std::vector<std::string>{"1. 你好  (x31my z)", "2. 你", "3. a[31mred bz 🤖"})) << out;
    const std::size_t reply = out.find("reply kind=0 ");
    ASSERT_NE(reply, std::string::npos) << out;
    EXPECT_TRUE(out.substr(reply, out.find('\n', reply) - reply).ends_with(" text=a[31mred bz")) << out;
    EXPECT_EQ(english_db::EnglishDictionary((data() / "english.db").string(), false, "").chinese_to_english_gloss("你好"),
              "x31my z");
}

TEST_F(ServicesThroughThePipes, TypingGoesOnWhenTheServicesCannotBeReached) {
    std::string gone;
    {
        testsupport::TrustedHttpsServer fake(&ServicesThroughThePipes::answer);
        gone = fake.url("");
    }
    start(gone);
    const std::string out = client(false);
    EXPECT_EQ(page_lines(out).at(0), "1. 你好") << out;
    EXPECT_EQ(out.find("你好呀"), std::string::npos) << out;
}

// Cloud candidates in the real server, from an https fake of the input-tools endpoint that knows
// one conversion: the reading ni'hao. Each case types that word in its scheme as a client that
// draws its own candidates, which learns of the late candidate from the page state pushed to it.
struct CloudCase {
    const char* name;
    const char* schema;
    const char* keys;
};
void PrintTo(const CloudCase& c, std::ostream* out) { *out << c.name; }
class CloudCandidatesThroughThePipes : public CorvaneServer,
                                       public ::testing::WithParamInterface<CloudCase> {
protected:
    // The endpoint's word holds a tab: the candidate is one line, "妮 好".
    static constexpr const char* kCloudWord = "妮\\t好";
    static constexpr const char* kCloudCandidate = "妮 好";

    void SetUp() override {
        CorvaneServer::SetUp();
        if (!fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
        fs::create_directories(data() / "ipa");
        testsupport::build_main_dictionary(data() / "orvel.db",
                                           {{"ni", "你", 1000}, {"hao", "好", 2000}});
        testsupport::write_file(data() / "ipa" / "ipa.cin", "%chardef begin\ne\tə\n%chardef end\n");
        testsupport::copy_ipa_fonts(data() / "ipa");
        // Without mixed candidates no other late result pushes a page.
        testsupport::write_file(
            data() / "config.toml",
            fmt::format("[general]\ndiagnostic_log = true\n[input]\nschema = \"{}\"\n"
                        "[utility]\nmixed_candidates = false\n[network]\nproxy_mode = \"none\"\n",
                        GetParam().schema));
    }
    void TearDown() override {
        if (server) {
            EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
        }
    }
    fs::path data() const { return root / "data"; }

    static LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& request) {
        if (request.target.starts_with("/request?text=ni%27hao&itc=zh-t-i0-pinyin&"))
            return {200, "application/json",
                    fmt::format(R"(["SUCCESS",[["ni'hao",["{}"]]]])", kCloudWord)};
        return {200, "application/json", R"(["FAILURE"])"};
    }

    std::optional<ServerProcess> server;
};

TEST_P(CloudCandidatesThroughThePipes, AWordOfTwoSyllablesGainsTheCloudsCandidate) {
    testsupport::TrustedHttpsServer fake(&CloudCandidatesThroughThePipes::answer);
    const testsupport::ScopedEnv endpoint(server::kCloudEndpointVariable, fake.url(""));
    server.emplace(CORVANE_SERVER, data(), std::vector<std::string>{"--watchdog-managed"});
    ASSERT_TRUE(log_has(data(), "server start-up: serving")) << server->err();
    std::vector<std::string> steps{"pipes", "main", "hello", "until-reply:12", "activate:1"};
    // The last key's look-up is asked before its reply is sent, so the late page can be read while
    // the client still waits for that reply: after it, the client waits for the page alone.
    for (const char* key = GetParam().keys; *key != '\0'; ++key) {
        steps.push_back(fmt::format("key:0x{:X}:{}:0x80000000", *key - 'a' + 'A', *key));
        if (key[1] != '\0') steps.push_back("until-reply:11");
    }
    steps.push_back(fmt::format("until-push:{}", static_cast<int>(platform::kPushEmptyCandidates)));
    const fs::path name = root / "client";
    ServerProcess run(CORVANE_CLIENT, name, steps);
    const int status = run.wait();
    std::string asked = "asked the endpoint for:";
    for (const LoopbackHttpServer::Request& request : fake->requests())
        asked += " " + request.target;
    const std::string out = read_if_there(name.string() + ".out");
    ASSERT_EQ(status, 0) << asked << "\n" << out << log_of(data());
    // The page state pushed with it: the leading text, the page, the highlight and the generation,
    // four fields between three tabs (the client prints a tab as \x09).
    const std::size_t push = out.find(kCloudCandidate, out.find("push kind=35 text="));
    ASSERT_NE(push, std::string::npos) << out;
    const std::size_t line = out.rfind('\n', push) + 1;
    EXPECT_EQ(count_lines(out.substr(line, out.find('\n', push) - line), "\\x09"), 3u) << out;
}

INSTANTIATE_TEST_SUITE_P(Schemes, CloudCandidatesThroughThePipes,
                         ::testing::Values(CloudCase{"FullPinyin", "quanpin", "nihao"},
                                           CloudCase{"DoublePinyin", "shuangpin", "nihc"}),
                         [](const ::testing::TestParamInfo<CloudCase>& info) {
                             return info.param.name;
                         });

}  // namespace

