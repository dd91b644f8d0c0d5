// corvane-client against the pipe layer served in its own process, over real sockets: the hello
// and its acknowledgement byte for byte, the initial pushes, the security of the folder and the
// sockets, bad clients that end only their own connection, and the aux commands. Against the
// real server: what the keys a person types commit, and a scheme set while it runs. And what the
// client takes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ipc/protocol/pipe_messages.h"
#include "ipc/protocol/pipe_names.h"
#include "platform/exit_status.h"
#include "platform/message_pipe.h"
#include "platform/pipe_kinds.h"
#include "platform/process.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"
#include "tools/client/usage.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs `program args...`; what it printed, its errors after its output.
Outcome run(const std::vector<std::string>& command) {
    const testsupport::ProgramRun ran =
        testsupport::run_program(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
    return {ran.status, ran.out + ran.err};
}

// A pipe host in its own process with its own data folder, sharing the runtime folder.
class Host {
public:
    explicit Host(const fs::path& data) : data_(data) {
        fs::create_directories(data);
        testsupport::write_file(data / "config.toml", "[general]\ndiagnostic_log = true\ntsf_diagnostic_log = true\n");
    }
    ~Host() { stop(); }

    void start() {
        testsupport::ScopedEnv folder("TARNWICK_IME_DATA_DIR", data_.string());
        const auto out = (data_ / "host.out").string();
        const auto spawned = platform::spawn_process(
            "/bin/sh", {"-c", "o=$1; shift; exec \"$@\" >\"$o\" 2>&1", "sh", out, CORVANE_PIPE_HOST});
        ASSERT_TRUE(spawned.started) << spawned.error;
        pid_ = spawned.pid;
        ASSERT_TRUE(testsupport::poll_until([&] { return output().find("ready") != std::string::npos; })) << output();
    }

    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        const int status = platform::wait_process(pid_).value_or(-1);
        pid_ = -1;
        return status;
    }

    std::string output() const {
        const fs::path path = data_ / "host.out";
        return fs::exists(path) ? testsupport::read_file(path) : std::string();
    }
    std::string log() const {
        const fs::path path = data_ / "logs" / "TarnwickIME诊断日志.log";
        return fs::exists(path) ? testsupport::read_file(path) : std::string();
    }
    bool log_has(const std::string& text) const {
        return testsupport::poll_until([&] { return log().find(text) != std::string::npos; });
    }
    const fs::path& data() const { return data_; }

private:
    fs::path data_;
    int pid_ = -1;
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The value of `field=` on the first line of `out` that starts with `prefix`.
std::string field_of(const std::string& out, const std::string& prefix, const std::string& field) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        const auto at = line.find(" " + field + "=");
        if (at == std::string::npos) return {};
        const auto start = at + field.size() + 2;
        return line.substr(start, line.find(' ', start) - start);
    }
    return {};
}

class ClientEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        host.start();
    }

    Outcome client(std::vector<std::string> args) {
        args.insert(args.begin(), CORVANE_CLIENT);
        return run(args);
    }

    testsupport::TempDir root;
    testsupport::ScopedEnv runtime{"XDG_RUNTIME_DIR", (root / "run").string()};
    testsupport::ScopedEnv home{"HOME", (root / "home").string()};
    testsupport::ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    testsupport::ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
    testsupport::ScopedEnv config_dir{"TARNWICK_IME_CONFIG_DIR", std::nullopt};
    Host host{root / "data"};
};

TEST_F(ClientEndToEnd, HelloAcknowledgementByteForByte) {
    const Outcome r = client({"--hex", "--token=0x0102030405060708", "--supported=0x1FF", "pipes", "main", "hello",
                          "until-reply:12"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string hex = field_of(r.out, "reply kind=12", "hex");
    ASSERT_EQ(hex.size(), 832u) << r.out;
    EXPECT_EQ(hex.substr(0, 56), "0c000000" "00000000" "0807060504030201" "01000000" "ff010000" "5049524f");
    EXPECT_EQ(hex.substr(56), std::string(832 - 56, '0'));
}

TEST_F(ClientEndToEnd, HelloTable) {
    struct Case {
        std::vector<std::string> args;
        std::string reply;     // the acknowledgement line's start, empty for none
        std::string features;  // hex of bytes 20..23
    };
    const Case cases[] = {
        {{"--hex", "--supported=0x1FC", "pipes", "main", "hello", "until-reply:13"}, "reply kind=13", "00000000"},
        {{"--hex", "--supported=0x3FF", "pipes", "main", "hello", "until-reply:12"}, "reply kind=12", "ff010000"},
        {{"pipes", "main", "legacy-hello", "activate:5", "until-push:8"}, "", ""},
    };
    for (const Case& c : cases) {
        const Outcome r = client(c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        if (c.reply.empty()) {
            EXPECT_EQ(r.out.find("reply kind=12"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("reply kind=13"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("push kind=8 text=5"), std::string::npos) << "a legacy client is served\n" << r.out;
        } else {
            EXPECT_EQ(field_of(r.out, c.reply, "hex").substr(40, 8), c.features) << r.out;
        }
    }
}

// A person who asked for a page sees no plumbing; a failure is still said.
TEST_F(ClientEndToEnd, QuietPrintsNoConnectionsProbesOrReplies) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        // Each run reads up to a push that comes after the others it is shown.
        {{"--quiet", "pipes", "main", "hello", "until-reply:12", "activate:1", "key:0x41:a", "until-push:8:1"}, 0, ""},
        {{"--quiet", "--quiet-pushes", "pipes", "until-push:34"}, 0, ""},
        {{"--quiet", "--folder=" + (root / "none").string(), "pipes"}, 1, "cannot connect reply-pipe\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = client(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.out;
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
}

TEST_F(ClientEndToEnd, WorkerPipeGetsTheProbeThenTheInitialPushesInOrder) {
    // Read until the last of them, however long the host takes.
    const Outcome r = client({"pipes", "until-push:34"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int> kinds;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("push kind=", 0) == 0) kinds.push_back(std::stoi(line.substr(10)));
    // A client without a recorded hello gets neither the mode state (36) nor the cycle (33).
    const std::vector<int> expected{9, 7, 11, 22, 24, 25, 14, 12, 38, 39, 13, 28, 29, 30, 32, 31, 37, 18, 19, 20, 21, 26, 34};
    EXPECT_EQ(kinds, expected) << r.out;
}

TEST_F(ClientEndToEnd, PrivateFolderSocketsAndOneServer) {
    const fs::path folder = root / "run" / "corvane-quennel";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* name : {"CorvaneNamedPipe", "CorvaneToTsfNamedPipe", "CorvaneToTsfWorkerThreadNamedPipe",
                             "CorvaneAuxNamedPipe", "CorvaneTsfDiagnosticNamedPipe", "CorvaneVoiceControlNamedPipe"}) {
        ASSERT_EQ(::lstat((folder / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }

    Host second(root / "second");
    second.start();
    EXPECT_TRUE(second.log_has("pipe create failed name=main-pipe")) << second.log();
    const Outcome r = client({"pipes", "main", "hello", "until-reply:12", "activate:3", "until-push:8"});
    EXPECT_EQ(r.status, 0) << "the first server still serves\n" << r.out;
    EXPECT_EQ(second.stop(), 0);
    const Outcome again = client({"pipes", "main", "hello", "until-reply:12"});
    EXPECT_EQ(again.status, 0) << "stopping the second server left the first's sockets\n" << again.out;
}

TEST_F(ClientEndToEnd, AConnectionFromAnotherUserIsRefused) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run the client as another user; the uid check is unit-tested";
    // Another user, allowed past the folder's permissions so that only the server's check is left.
    const Outcome r = run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                       "--inh-caps=+dac_override", "--ambient-caps=+dac_override", CORVANE_CLIENT,
                           "--folder=" + (root / "run" / "corvane-quennel").string(), "main",
                       "wait-closed"});
    EXPECT_NE(r.out.find("main-pipe closed"), std::string::npos) << r.out;
    EXPECT_TRUE(host.log_has("pipe connect name=main-pipe connected=false gle=5")) << host.log();
    EXPECT_EQ(host.log().find("main-pipe connected=true"), std::string::npos) << host.log();

    // The aux pipe logs the refused connection's end too, and runs nothing.
    const Outcome aux = run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "--inh-caps=+dac_override", "--ambient-caps=+dac_override", CORVANE_CLIENT,
                             "--folder=" + (root / "run" / "corvane-quennel").string(), "aux:RestartServer"});
    EXPECT_TRUE(host.log_has("pipe connect name=aux-pipe connected=false gle=5")) << host.log() << aux.out;
    EXPECT_TRUE(host.log_has("pipe disconnected name=aux-pipe")) << host.log();
    EXPECT_EQ(host.log().find("aux-pipe connected=true"), std::string::npos) << host.log();
}

TEST_F(ClientEndToEnd, BadClientsEndOnlyTheirOwnConnection) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string log_line;
    };
    const Case cases[] = {
        {"no hello for 2 s", {"main", "wait-closed"}, "pipe read failure name=main-pipe gle=121 bytes=0"},
        {"303 bytes", {"main", "raw:303", "wait-closed"}, "pipe read failure name=main-pipe gle=0 bytes=303"},
        {"305 bytes", {"main", "raw:305", "wait-closed"}, "pipe read failure name=main-pipe gle=234 bytes=304"},
        {"key before the hello", {"main", "key:0x41:a", "wait-closed"}, "pipe disconnected name=main-pipe"},
        {"hello naming another pid", {"--foreign-pid", "main", "hello", "wait-closed"}, "pipe disconnected name=main-pipe"},
        {"killed mid-request", {"pipes", "main", "hello", "activate:5", "until-push:8", "key:0x41:a", "die"},
         "pipe read failure name=main-pipe gle=109 bytes=0"},
    };
    std::size_t ended = 0;
    for (const Case& c : cases) {
        const Outcome r = client(c.args);
        if (std::string(c.name) == "killed mid-request") {
            EXPECT_EQ(r.status, 128 + SIGKILL) << c.name << "\n" << r.out;
        } else {
            EXPECT_NE(r.out.find("main-pipe closed"), std::string::npos) << c.name << "\n" << r.out;
        }
        ++ended;
        EXPECT_TRUE(host.log_has(c.log_line)) << c.name << "\n" << host.log();
        EXPECT_TRUE(testsupport::poll_until([&] { return count_of(host.log(), "pipe disconnected name=main-pipe") >= ended; }))
            << c.name;
    }
    // The key is answered with the activation-key push; a client that left at once could be
    // taken for gone before its key was read.
    const Outcome good = client(
        {"pipes", "main", "hello", "until-reply:12", "activate:9", "until-push:8", "key:0x41:a", "until-push:8"});
    EXPECT_EQ(good.status, 0) << good.out;
    EXPECT_TRUE(host.log_has("main-pipe KeyEvent received request=1 keycode=0x41 wch=U+0061")) << host.log();
}

TEST_F(ClientEndToEnd, AuxCommands) {
    // Settings rewritten without a new modification time: only the command makes them load.
    const fs::path config = host.data() / "config.toml";
    const auto written = fs::last_write_time(config);
    testsupport::write_file(config, "[general]\ndiagnostic_log = true\ntsf_diagnostic_log = true\n"
                                    "[input]\nsmart_punctuation = true\n");
    fs::last_write_time(config, written);

    // The settings' pushes come from another thread than the activation's: push 11 itself is
    // awaited, not the activation's last push.
    const Outcome before = client({"pipes", "main", "hello", "activate:1", "until-push:11"});
    EXPECT_EQ(field_of(before.out, "push kind=11", "text"), "0") << before.out;

    const Outcome oversized = client({"aux-size:258"});
    EXPECT_EQ(oversized.status, 0) << oversized.out;
    EXPECT_TRUE(host.log_has("pipe read failure name=aux-pipe gle=234 bytes=256")) << host.log();

    // A command is run before its connection's end is logged, and is not logged itself.
    const Outcome changed = client({"aux:ConfigChanged"});
    EXPECT_EQ(changed.status, 0) << changed.out;
    EXPECT_TRUE(testsupport::poll_until([&] { return count_of(host.log(), "pipe disconnected name=aux-pipe") == 2; }))
        << host.log();
    EXPECT_EQ(host.log().find("ConfigChanged"), std::string::npos) << host.log();
    // The next read of a setting, on whichever thread, finds them invalidated and reloads them.
    const Outcome after = client({"pipes", "until-push:11"});
    EXPECT_EQ(field_of(after.out, "push kind=11", "text"), "1") << after.out;

    const Outcome log = client({"log:first\nsecond\x1b[0m"});
    EXPECT_EQ(log.status, 0);
    EXPECT_TRUE(host.log_has("] second\\x1B[0m\r\n")) << host.log();
}

TEST_F(ClientEndToEnd, EveryRequestCarriesTheCaretGiven) {
    // The key is answered with the activation-key push: the host has read it by then.
    const Outcome typed = client({"--caret=400,300", "pipes", "main", "hello", "activate:1", "until-push:8", "key:0x41:a",
                                  "until-push:8"});
    EXPECT_EQ(typed.status, 0) << typed.out;
    EXPECT_TRUE(host.log_has("caret=(400,300)")) << host.log();
    EXPECT_NE(client({"--caret=400", "pipes"}).status, 0) << "a caret needs both coordinates";
}

// The keys of a typed word go out one by one, each once the one before is answered (here, with
// no engine, only by the push the server writes for every key), every request carries the
// composition the client shows, and, as a client with a candidate window does, each key that
// leaves a composition is followed by the request to show the window.
TEST_F(ClientEndToEnd, TypedKeysCarryTheCompositionTheClientShows) {
    const Outcome typed = client({"pipes", "main", "hello", "until-reply:12", "activate:1",
                                  "type:ab{bs}c", "packet:2", "type:d"});
    EXPECT_EQ(typed.status, 0) << typed.out;
    // Key events (task 4) and the show requests (task 0), each with its text.
    const std::vector<std::string> expected{"4:a", "0:a", "4:ab", "0:ab", "4:a",   "0:a",
                                            "4:ac", "0:ac", "0:ac", "4:acd", "0:acd"};
    std::vector<std::string> texts;
    const std::regex task("pipe-host task type=([04]) .* text=([^\r]*)");
    EXPECT_TRUE(testsupport::poll_until([&] {
        texts.clear();
        std::istringstream lines(host.log());
        for (std::string line; std::getline(lines, line);)
            if (std::smatch m; std::regex_search(line, m, task)) texts.push_back(m[1].str() + ":" + m[2].str());
        return texts.size() >= expected.size();
    })) << host.log();
    EXPECT_EQ(texts, expected) << host.log();
}

// A client left waiting for a file by a caller that died, neither making the file nor ending the
// client, ends on its own with its step failed.
TEST_F(ClientEndToEnd, AClientWaitingForAFileEndsOnceItsCallerIsGone) {
    const fs::path out = root / "orphan.out";
    const fs::path pid_file = root / "orphan.pid";
    // The shell starts the client and ends once the client is served, leaving it to another parent.
    const std::string script =
        "\"$1\" pipes main hello until-reply:12 \"until-file:$2\" >\"$3\" 2>&1 & echo $! >\"$4\"; "
        "until grep -q 'reply kind=12' \"$3\"; do sleep 0.05; done";
    const Outcome shell = run({"/bin/sh", "-c", script, "sh", CORVANE_CLIENT, (root / "never").string(),
                               out.string(), pid_file.string()});
    ASSERT_EQ(shell.status, 0) << shell.out;
    const int pid = std::stoi(testsupport::read_file(pid_file));
    // Running, not merely a zombie that its new parent has not reaped yet.
    const auto running = [pid] {
        std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
        std::string fields;
        if (!std::getline(stat, fields)) return false;
        const std::size_t name_end = fields.rfind(')');
        return name_end != std::string::npos && fields.size() > name_end + 2 &&
               fields[name_end + 2] != 'Z';
    };
    const bool ended = testsupport::poll_until([&] { return !running(); });
    if (!ended) ::kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << testsupport::read_file(out);
    EXPECT_NE(testsupport::read_file(out).find("step failed: until-file:"), std::string::npos)
        << testsupport::read_file(out);
}

// A server that dies under a client waiting for what it sends ends the client's step at once,
// saying why, instead of leaving it to spin until its time is up.
TEST_F(ClientEndToEnd, AStepReadingFromAServerThatDiesEndsWithAnError) {
    ASSERT_EQ(host.stop(), 0);
    for (const std::string step : {"read:600000", "until-push:99"}) {
        const std::string name = step.substr(0, step.find(':'));
        Host dying(root / ("data-" + name));
        dying.start();
        testsupport::ServerProcess client(CORVANE_CLIENT, root / name, {"pipes", "main", "hello", "until-reply:12", step});
        ASSERT_TRUE(testsupport::poll_until([&] { return client.out().find("reply kind=12") != std::string::npos; }))
            << step << "\n" << client.out();
        dying.stop(SIGKILL);
        EXPECT_EQ(client.wait(std::chrono::seconds(20)), 1) << step << "\n" << client.out();
        EXPECT_NE(client.out().find("step failed: " + step + ": the server closed the pipes\n"), std::string::npos)
            << step << "\n" << client.out();
    }
}

TEST_F(ClientEndToEnd, StopsCleanlyOnSigterm) {
    const Outcome r = client({"pipes", "main", "hello", "until-reply:12"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(host.stop(), 0);
    EXPECT_TRUE(host.log_has("pipe-host stopped"));
    EXPECT_FALSE(fs::exists(root / "run" / "corvane-quennel" / "CorvaneNamedPipe"));
}

// --help lists every option and step the client takes, each with what it does, and nothing it
// refuses runs: an unknown word says so and where the list is, before any connection.
// A server too busy to take the reply pipe for a few seconds, which refuses a hello that comes
// before it has, as the server does: the client's hello waits for the reply pipe's probe.
TEST(ClientOnABusyServer, TheHelloWaitsForTheReplyPipesProbe) {
    const testsupport::TempDir root;
    fs::permissions(root.path(), fs::perms::owner_all);
    const testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", root.path().string());
    std::string error;
    const auto reply_listener = platform::PipeListener::create(ipc::kToTsfPipeName, 4, error);
    const auto push_listener = platform::PipeListener::create(ipc::kToTsfWorkerPipeName, 4, error);
    const auto main_listener = platform::PipeListener::create(ipc::kMainPipeName, 4, error);
    ASSERT_TRUE(reply_listener && push_listener && main_listener) << error;
    std::atomic<bool> probed{false};
    std::optional<platform::PipeConnection> reply;
    std::thread to_client([&] {
        bool refused = false;
        reply = reply_listener->accept(refused);
        ipc::TsfPipeHello hello{};
        if (!reply || reply->read_message(&hello, sizeof hello).status != platform::PipeStatus::ok) return;
        // Busy: longer than a client once waited for both probes together.
        std::this_thread::sleep_for(5s);
        reply->write_message(ipc::record_bytes(*ipc::make_reply(platform::kReplyProbe, 0, u"")));
        probed = true;
        auto push = push_listener->accept(refused);
        if (!push || push->read_message(&hello, sizeof hello).status != platform::PipeStatus::ok) return;
        push->write_message(ipc::record_bytes(*ipc::make_push(platform::kPushProbe, u"")));
        push->wait_for_hangup(60s);
    });
    std::thread main_pipe([&] {
        bool refused = false;
        auto main = main_listener->accept(refused);
        ipc::ClientRequestPacket packet{};
        if (!main || main->read_message(&packet, sizeof packet).status != platform::PipeStatus::ok) return;
        // A hello that comes before the reply pipe's probe went is refused: the main pipe ends.
        if (!probed.load()) return;
        reply->write_message(
            ipc::record_bytes(ipc::make_hello_acknowledgement(true, ipc::hello_fields(packet).token, 0x1FF)));
        main->wait_for_hangup(60s);
    });
    const Outcome r = run({CORVANE_CLIENT, "pipes", "main", "hello", "until-reply:12"});
    for (const auto* listener : {&reply_listener, &push_listener, &main_listener}) (*listener)->control()->disconnect();
    to_client.join();
    main_pipe.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("reply kind=12"), std::string::npos) << r.out;
}

TEST(ClientUsage, HelpListsEveryOptionAndStep) {
    for (const char* help : {"--help", "-h"}) {
        const testsupport::ProgramRun ran = testsupport::run_program(CORVANE_CLIENT, {"pipes", help});
        ASSERT_EQ(ran.status, 0) << help << "\n" << ran.err;
        EXPECT_EQ(ran.err, "") << help;
        std::vector<std::string> lines;
        std::istringstream out(ran.out);
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        for (const auto& table : {std::span<const client::Usage>(client::kClientOptions),
                                  std::span<const client::Usage>(client::kClientSteps)}) {
            for (const client::Usage& entry : table) {
                EXPECT_FALSE(entry.does.empty()) << entry.name;
                // "  FORM", spaces, then what it does, the whole rest of the line.
                const auto lists_it = [&](const std::string& line) {
                    const std::string start = "  " + std::string(entry.form);
                    if (!line.starts_with(start)) return false;
                    const std::string_view rest = std::string_view(line).substr(start.size());
                    const std::size_t text = rest.find_first_not_of(' ');
                    return text != std::string_view::npos && text > 0 && rest.substr(text) == entry.does;
                };
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), lists_it))
                    << help << ": no line for " << entry.form << "\n" << ran.out;
            }
        }
    }
}

TEST(ClientUsage, AnUnknownWordIsRefusedBeforeAnyConnection) {
    testsupport::TempDir runtime;
    testsupport::ScopedEnv folder("XDG_RUNTIME_DIR", runtime.path().string());
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--bogus", "pipes"}, "unknown option '--bogus'; corvane-client --help lists the options\n"},
        {{"--quiet=1", "pipes"}, "unknown option '--quiet=1'; corvane-client --help lists the options\n"},
        {{"pipes", "-x"}, "unknown option '-x'; corvane-client --help lists the options\n"},
        {{"pipes", "main", "typ:ni"}, "unknown step 'typ:ni'; corvane-client --help lists the steps\n"},
        {{"pipes", "Page"}, "unknown step 'Page'; corvane-client --help lists the steps\n"},
        {{"--quiet"}, "step...; corvane-client --help lists them\n"},
    };
    for (const auto& c : cases) {
        const testsupport::ProgramRun ran = testsupport::run_program(CORVANE_CLIENT, c.args);
        EXPECT_EQ(ran.status, 2) << c.args.back() << "\n" << ran.out << ran.err;
        EXPECT_TRUE(ran.err.ends_with(c.said)) << ran.err;
        EXPECT_EQ(ran.out, "") << "connected before the words were read";
    }
}

// The real server on a five-word dictionary, and the client as `./run.sh` runs it.
class ClientOnTheServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::ipa_fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        testsupport::write_server_data_folder(data);
        testsupport::write_file(data / "ipa" / "beijing-toned.tsv", "你\tni\tni˨˩˦\t3\n");
        server.emplace(CORVANE_SERVER, data, std::vector<std::string>{"--pipe-probe"});
        ASSERT_TRUE(testsupport::poll_until([&] { return log().find("server start-up: ready") != std::string::npos; }))
            << server->err() << log();
    }
    void TearDown() override {
        if (server) {
            EXPECT_EQ(server->stop(SIGTERM), platform::kExitStop) << server->err();
        }
    }

    std::string log() const { return testsupport::read_if_there(data / "logs" / "TarnwickIME诊断日志.log"); }

    // The client after its hello and activation, its steps or lines of standard input, as a
    // person's run shows it.
    testsupport::ProgramRun client(const std::vector<std::string>& steps, const std::string& input = "") {
        std::vector<std::string> args{"--quiet-pushes", "--quiet", "pipes", "main", "hello", "until-reply:12", "activate:1"};
        args.insert(args.end(), steps.begin(), steps.end());
        return testsupport::run_program(CORVANE_CLIENT, args, input);
    }

    // The lines of `out` that start with one of `starts`, in order.
    static std::vector<std::string> lines_starting(const std::string& out, std::initializer_list<std::string_view> starts) {
        std::vector<std::string> found;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("> ")) line.erase(0, 2);  // the interactive prompt
            if (std::any_of(starts.begin(), starts.end(), [&](std::string_view s) { return line.starts_with(s); }))
                found.push_back(line);
        }
        return found;
    }

    testsupport::TempDir root;
    fs::path data = root / "data";
    testsupport::ScopedEnv runtime{"XDG_RUNTIME_DIR", (root / "run").string()};
    testsupport::ScopedEnv home{"HOME", (root / "home").string()};
    testsupport::ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    testsupport::ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
    testsupport::ScopedEnv config_dir{"TARNWICK_IME_CONFIG_DIR", std::nullopt};
    testsupport::ScopedEnv registry{"CORVANE_REGISTRY_HKCU", (root / "hkcu.toml").string()};
    std::optional<testsupport::ServerProcess> server;
};

// What each key commits is printed, whichever way the server hands it over: a push, a reply, or
// nothing at all for the letters the client itself commits on Enter. "{caps}" anywhere among the
// keys turns Caps Lock on or off. A type step reads what its last key commits before it ends,
// though the push of an IPA comes after the key's reply; a key sent alone is read by the step
// that waits for its answer.
TEST_F(ClientOnTheServer, WhatAKeyCommitsIsPrinted) {
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> said;  // Caps Lock and commit lines
    } cases[] = {
        // In this order: the choice of a second candidate teaches the server to rank it first.
        {"Enter: the letters the client shows", {"type:ni{enter}"}, {"commit text=ni"}},
        {"a digit typed last: the candidate's IPA, pushed", {"type:ni1"}, {"commit text=ni˨˩˦"}},
        {"a digit: the candidate's IPA, pushed",
         {"type:ni", "packet:2", "page", "key:0x31:1", "until-push:6"},
         {"commit text=ni˨˩˦"}},
        {"a punctuation mark: the highlighted candidate, replied",
         {"type:ni", "packet:2", "page", "key:0xBC:,", "until-reply:0"},
         {"commit text=你"}},
        {"Caps Lock pressed between two letters, then a digit: the Chinese text, replied",
         {"type:n{caps}i", "packet:2", "page", "key:0x32:2", "until-reply:0", "type:{caps}"},
         {"Caps Lock on", "commit text=泥", "Caps Lock off"}},
    };
    for (const auto& c : cases) {
        const testsupport::ProgramRun ran = client(c.steps);
        EXPECT_EQ(ran.status, 0) << c.name << "\n" << ran.out << ran.err;
        EXPECT_EQ(lines_starting(ran.out, {"commit ", "Caps Lock "}), c.said) << c.name << "\n" << ran.out;
        EXPECT_EQ(lines_starting(ran.out, {"reply ", "push ", "connected "}), std::vector<std::string>{})
            << c.name << "\n" << ran.out;
    }
}

// A digit or Space typed after the letters in the same step chooses from the page that the
// window asked for after each key shows; a window shows nothing once the composition ended.
TEST_F(ClientOnTheServer, DigitsAndSpaceTypedAfterTheLettersChoose) {
    const struct {
        std::string keys;
        std::vector<std::string> said;  // Caps Lock, commit and page lines
    } cases[] = {
        {"ni1", {"commit text=ni˨˩˦", "page empty"}},
        {"ni ", {"commit text=ni˨˩˦", "page empty"}},
        // Last: the choice of a second candidate teaches the server to rank it first.
        {"{caps}ni2{caps}", {"Caps Lock on", "commit text=泥", "Caps Lock off", "page empty"}},
    };
    for (const auto& c : cases) {
        const testsupport::ProgramRun ran = client({"type:" + c.keys, "page"});
        EXPECT_EQ(ran.status, 0) << c.keys << "\n" << ran.out << ran.err;
        EXPECT_EQ(lines_starting(ran.out, {"commit ", "Caps Lock ", "page empty", "1. "}), c.said)
            << c.keys << "\n" << ran.out;
    }
}

// The interactive mode reads "{caps}" anywhere in a line too, and prints each commit before the
// page that follows it; a line of Caps Lock alone asks for no page.
TEST_F(ClientOnTheServer, InteractiveLinesPrintTheirCommits) {
    const testsupport::ProgramRun ran = client({"interactive"}, "n{caps}i\n2\n{caps}\nni{enter}\n");
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(lines_starting(ran.out, {"commit ", "Caps Lock ", "page ", "1. ", "2. "}),
              (std::vector<std::string>{"Caps Lock on", "1. 你  ni˨˩˦", "2. 泥", "commit text=泥", "page empty",
                                        "Caps Lock off", "commit text=ni", "page empty"}))
        << ran.out;
}

// A page still to come when the server dies ends the page step at once, saying why, instead of
// leaving it to spin until its time is up and print the page that stood.
TEST_F(ClientOnTheServer, APageWaitedForFromAServerThatDiesEndsWithAnError) {
    testsupport::ServerProcess client(CORVANE_CLIENT, root / "client",
                                      {"--quiet-pushes", "--quiet", "pipes", "main", "hello", "until-reply:12",
                                       "activate:1", "type:ni", "page", "page"});
    // The first page came; the second waits for one after it.
    ASSERT_TRUE(testsupport::poll_until([&] { return client.out().find("1. ") != std::string::npos; }))
        << client.out() << client.err();
    server->stop(SIGKILL);
    server.reset();
    EXPECT_EQ(client.wait(std::chrono::seconds(20)), 1) << client.out();
    EXPECT_TRUE(client.out().ends_with("step failed: page: the server closed the pipes\n")) << client.out();
}

// A scheme set while the server serves only the pipes, with no window to tell, is taken at once:
// the keys typed next are read in it.
TEST_F(ClientOnTheServer, ASchemeSetWhileTheServerRunsIsTakenAtOnce) {
    const auto first_row = [&](const std::string& keys) {
        const testsupport::ProgramRun ran = client({"type:" + keys, "page"});
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
        const std::vector<std::string> rows = lines_starting(ran.out, {"1. ", "page empty"});
        return rows.empty() ? std::string() : rows.front();
    };
    EXPECT_EQ(first_row("hao"), "1. 好");

    {
        testsupport::ScopedEnv folder("TARNWICK_IME_DATA_DIR", data.string());
        const testsupport::ProgramRun set = testsupport::run_program(CORVANE_CONFIG, {"set", "input.schema", "shuangpin"});
        ASSERT_EQ(set.status, 0) << set.out << set.err;
    }
    // The server takes a command before it logs the end of its connection.
    ASSERT_TRUE(testsupport::poll_until([&] { return log().find("pipe disconnected name=aux-pipe") != std::string::npos; }))
        << log();
    // In double pinyin "hao" is two syllables, and "hao" one typed "hc" (ao on c).
    EXPECT_NE(first_row("hao"), "1. 好");
    EXPECT_EQ(first_row("hc"), "1. 好");
}

}  // namespace
