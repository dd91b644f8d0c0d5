// The watchdog against a fake server (tests/support/fake_server) that does what a script says, on
// a clock of the test's own so that no pause takes real time; then the real server and watchdog
// starting and restarting each other.
#include "watchdog/watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/server_records.h"
#include "platform/exit_status.h"
#include "platform/input_profile.h"
#include "platform/message_pipe.h"
#include "platform/named_lock.h"
#include "platform/registry.h"
#include "server/server.h"
#include "tests/support/test_support.h"
#include "watchdog/backoff.h"

namespace watchdog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A clock that moves only when the watchdog sleeps or the test moves it, noting every pause.
class TestClock {
public:
    WatchdogClock clock() {
        return {.now =
                    [this] {
                        ++now_calls_;
                        return milliseconds(time_.load());
                    },
                .sleep =
                    [this](milliseconds pause) {
                        {
                            std::lock_guard lock(mutex_);
                            pauses_.push_back(pause.count());
                        }
                        time_ += pause.count();
                        if (on_sleep) on_sleep(milliseconds(time_.load()));
                    }};
    }
    void advance(milliseconds by) { time_ += by.count(); }
    // How often the watchdog has looked at the clock: once for the profile's deadline, then once
    // as it begins to wait for each server and once as that server has ended.
    int now_calls() const { return now_calls_.load(); }
    std::vector<long> pauses() {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    // Called after each pause with the time it ended at.
    std::function<void(milliseconds)> on_sleep;

private:
    std::atomic<long> time_{0};
    std::atomic<int> now_calls_{0};
    std::mutex mutex_;
    std::vector<long> pauses_;
};

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    void TearDown() override {
        // Whatever a failed test left running, then the test's own children reaped.
        const std::string inside = fs::canonical(root.path()).string() + "/";
        for (const int pid : platform::running_process_ids())
            if (platform::process_executable(pid).string().starts_with(inside))
                ::kill(pid, SIGKILL);
        for (const int pid : children_) platform::wait_process(pid);
    }

    // A folder with the fake server as its CorvaneServer, following `script`.
    fs::path server_folder(const std::string& name, const std::vector<std::string>& script,
                           bool install = true) {
        const fs::path folder = fs::canonical(root.path()) / name;
        fs::create_directories(folder);
        std::string text;
        for (const std::string& line : script) text += line + "\n";
        testsupport::write_file(folder / "fake-server.script", text);
        if (install) install_server(folder);
        return folder;
    }
    static void install_server(const fs::path& folder) {
        testsupport::link_or_copy(CORVANE_FAKE_SERVER, folder / kServerFileName);
    }
    static std::vector<std::string> runs(const fs::path& folder) {
        return lines_of(folder / "fake-server.runs");
    }
    // Starts a server of that folder as the test's own child, as a user would by hand.
    int start_by_hand(const fs::path& folder) {
        const std::size_t before = runs(folder).size();
        const platform::SpawnResult started = platform::spawn_process(folder / kServerFileName, {});
        EXPECT_TRUE(started.started) << started.error;
        children_.push_back(started.pid);
        EXPECT_TRUE(testsupport::poll_until([&] { return runs(folder).size() > before; }));
        return started.pid;
    }
    static void release(const fs::path& folder) {
        testsupport::write_file(folder / "fake-server.release", "");
    }
    fs::path runtime() const { return root / "run" / "corvane-quennel"; }

    WatchdogOptions options_for(const fs::path& folder) {
        return {.folder = folder, .clock = clock.clock(), .profile_enabled = [] { return true; }};
    }

    testsupport::TempDir root;
    testsupport::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (root / "run").string()};
    testsupport::ScopedEnv hive{"CORVANE_REGISTRY_HKCU", (root / "registry.toml").string()};
    TestClock clock;
    std::vector<int> children_;
};

// Every start is of the folder's server, with "--watchdog-managed", in that folder; the pauses
// between them follow the exit statuses, and the stop status ends the watchdog with 0.
TEST_F(WatchdogTest, RestartsFollowTheExitStatus) {
    struct Case {
        std::string what;
        std::vector<std::string> script;  // the stop status follows
        std::vector<long> pauses;
    };
    const Case cases[] = {
        {"quick crashes",
         {"exit 1", "exit 1", "exit 1", "exit 1", "exit 1", "exit 1"},
         {2000, 4000, 8000, 16000, 30000, 30000}},
        {"a restart request, then a crash", {"exit 82", "exit 1"}, {250, 2000}},
        {"two quick restart requests", {"exit 82", "exit 82"}, {250, 2000}},
        // A child's status is its own, whatever it recorded; a signal is a crash.
        {"killed, and a record that is not the status", {"kill", "record 81 exit 0"}, {2000, 4000}},
    };
    int n = 0;
    for (const Case& c : cases) {
        TestClock case_clock;
        const fs::path folder = server_folder("bin" + std::to_string(n++), c.script);
        WatchdogOptions options = options_for(folder);
        options.clock = case_clock.clock();
        EXPECT_EQ(run(options), 0) << c.what;
        EXPECT_EQ(case_clock.pauses(), c.pauses) << c.what;
        const std::vector<std::string> started = runs(folder);
        EXPECT_EQ(started.size(), c.script.size() + 1) << c.what;
        for (const std::string& line : started)
            EXPECT_TRUE(line.ends_with(" --watchdog-managed cwd=" + folder.string()))
                << c.what << ": " << line;
    }
}

// A server that SIGTERM or SIGINT ended before it could take the signal itself (while it was
// still loading) was stopped: the watchdog starts no other and ends with 0. Any other signal is a
// crash, after which the next server's stop ends it.
TEST_F(WatchdogTest, AServerEndedByAStopSignalIsNotStartedAgain) {
    struct Case {
        std::string what;
        int signal;
        std::vector<long> pauses;
        std::size_t starts;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, {}, 1},
        {"SIGINT", SIGINT, {}, 1},
        {"SIGHUP", SIGHUP, {2000}, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        TestClock case_clock;
        const fs::path folder = server_folder("bin" + std::to_string(n++), {"signal " + std::to_string(c.signal)});
        WatchdogOptions options = options_for(folder);
        options.clock = case_clock.clock();
        EXPECT_EQ(run(options), 0) << c.what;
        EXPECT_EQ(case_clock.pauses(), c.pauses) << c.what;
        EXPECT_EQ(runs(folder).size(), c.starts) << c.what;
    }
}

// The server that started the watchdog can die before the watchdog has looked for it (a signal
// during its start-up): that is a crash all the same, so the next server comes after the crash
// back-off, not at once.
TEST_F(WatchdogTest, AServerThatDiedBeforeItWasAdoptedIsRestartedAfterTheBackOff) {
    struct Case {
        std::string what;
        std::string script;  // of the server started by hand
    };
    const Case cases[] = {{"SIGHUP", "signal " + std::to_string(SIGHUP)}, {"SIGKILL", "kill"}};
    int n = 0;
    for (const Case& c : cases) {
        TestClock case_clock;
        const fs::path folder = server_folder("bin" + std::to_string(n++), {c.script});
        const int pid = start_by_hand(folder);
        ASSERT_TRUE(platform::wait_process(pid)) << c.what;
        WatchdogOptions options = options_for(folder);
        options.clock = case_clock.clock();
        EXPECT_EQ(run(options), 0) << c.what;
        EXPECT_EQ(case_clock.pauses(), std::vector<long>{2000}) << c.what;
        EXPECT_EQ(runs(folder).size(), 2u) << c.what;
        EXPECT_FALSE(fs::exists(runtime() / app::kServerInstanceFileName)) << c.what;
    }
}

// How long a server ran counts: one that ran 30 s resets the back-off.
TEST_F(WatchdogTest, ALongRunResetsTheBackOff) {
    const fs::path folder = server_folder("bin", {"exit 1", "exit 1", "wait exit 1", "exit 1"});
    std::thread watchdog([&] { EXPECT_EQ(run(options_for(folder)), 0); });
    // The third server waits for its release; the watchdog has begun to wait for it.
    ASSERT_TRUE(testsupport::poll_until(
        [&] { return runs(folder).size() == 3 && clock.now_calls() == 6; }));
    clock.advance(kLongRun);
    release(folder);
    watchdog.join();
    EXPECT_EQ(clock.pauses(), (std::vector<long>{2000, 4000, 2000, 4000}));
}

// A launch that fails is retried after 1, 2 and 4 s, and the server that then exists is started.
TEST_F(WatchdogTest, FailedLaunchesAreRetriedWithBackOff) {
    const fs::path folder = server_folder("bin", {}, false);
    clock.on_sleep = [&](milliseconds) {
        if (clock.pauses().size() == 3) install_server(folder);
    };
    EXPECT_EQ(run(options_for(folder)), 0);
    EXPECT_EQ(clock.pauses(), (std::vector<long>{1000, 2000, 4000}));
    EXPECT_EQ(runs(folder).size(), 1u);
}

// A server is adopted only when its program file is exactly the expected one. An adopted server's
// status is the one it recorded for its pid, else 0.
TEST_F(WatchdogTest, AdoptsOnlyTheServerOfItsOwnFolder) {
    const fs::path elsewhere = server_folder("elsewhere", {"hang"});
    const fs::path folder =
        server_folder("bin", {"wait record 82 exit 5", "wait kill", "wait exit 3"});
    start_by_hand(elsewhere);
    EXPECT_FALSE(find_running_server(folder / kServerFileName, runtime()));

    struct Case {
        std::string what;
        std::string stale_record;  // found in the runtime folder before the server ends
        int status;
    };
    const Case cases[] = {
        {"it recorded its end", "", platform::kExitRestart},
        {"killed before it could", "", 0},
        {"another pid's record", "1 81", 0},
    };
    for (const Case& c : cases) {
        const int pid = start_by_hand(folder);
        std::optional<SupervisedServer> found = find_running_server(folder / kServerFileName, runtime());
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->pid, pid) << c.what;
        ASSERT_TRUE(found->adopted) << c.what;
        for (const fs::path& other :
             {folder / "corvaneserver", folder.parent_path() / "BIN" / kServerFileName})
            EXPECT_FALSE(find_running_server(other, runtime())) << other;
        if (!c.stale_record.empty()) {
            fs::create_directories(runtime());
            testsupport::write_file(runtime() / app::kServerExitFileName, c.stale_record);
        }
        release(folder);
        EXPECT_EQ(wait_for_server(*found, runtime()), c.status) << c.what;
        EXPECT_EQ(fs::exists(runtime() / app::kServerExitFileName), !c.stale_record.empty())
            << c.what;
        fs::remove(runtime() / app::kServerExitFileName);
    }

    // Run whole, the watchdog leaves the other folder's server alone and starts its own.
    const fs::path own = server_folder("own", {});
    EXPECT_EQ(run(options_for(own)), 0);
    EXPECT_EQ(runs(own).size(), 1u);
    EXPECT_EQ(runs(elsewhere).size(), 1u);
    EXPECT_EQ(platform::process_executable(children_.front()), elsewhere / kServerFileName);
}

// Only the server that the runtime folder's record names is adopted: a process that took a dead
// server's pid, or the server of another record, is not.
TEST_F(WatchdogTest, FollowsTheRecordOnlyToTheProcessItNames) {
    const fs::path folder = server_folder("bin", {"hang"});
    const int pid = start_by_hand(folder);
    const std::optional<std::uint64_t> started = platform::process_start_time(pid);
    ASSERT_TRUE(started);
    const int self = platform::current_process_id();
    struct Case {
        std::string what;
        std::optional<app::ServerInstance> record;
        bool found;
    };
    const Case cases[] = {
        {"its own record", app::ServerInstance{pid, *started}, true},
        {"started at another time", app::ServerInstance{pid, *started + 1}, false},
        {"this process", app::ServerInstance{self, *platform::process_start_time(self)}, false},
        {"a pid of no process", app::ServerInstance{0x3FFFFFFF, *started}, false},
        {"no record", std::nullopt, false},
    };
    for (const Case& c : cases) {
        fs::remove(runtime() / app::kServerInstanceFileName);
        if (c.record) {
            ASSERT_TRUE(app::write_server_instance(runtime(), *c.record));
        }
        const std::optional<SupervisedServer> found = find_running_server(folder / kServerFileName, runtime());
        EXPECT_EQ(found.has_value(), c.found) << c.what;
        if (found) {
            EXPECT_EQ(found->pid, pid) << c.what;
        }
    }
}

// Two sessions' runtime folders, one program: the server of the other folder is not adopted, so
// this folder gets its own at once, and the other one's end is none of its business.
TEST_F(WatchdogTest, AdoptsOnlyTheServerOfItsOwnRuntimeFolder) {
    const fs::path folder = server_folder("bin", {"wait exit 0"});
    const fs::path other_run = root / "other-run";
    fs::create_directories(other_run);
    fs::permissions(other_run, fs::perms::owner_all);
    {
        testsupport::ScopedEnv elsewhere("XDG_RUNTIME_DIR", other_run.string());
        start_by_hand(folder);
    }
    ASSERT_TRUE(app::read_server_instance(other_run / "corvane-quennel"));
    EXPECT_FALSE(find_running_server(folder / kServerFileName, runtime()));

    std::thread watchdog([&] { EXPECT_EQ(run(options_for(folder)), 0); });
    EXPECT_TRUE(testsupport::poll_until([&] { return runs(folder).size() == 2; }));
    release(folder);
    watchdog.join();
    EXPECT_EQ(runs(folder).size(), 2u);
    EXPECT_EQ(clock.pauses(), std::vector<long>{});  // its own server asked it to stop at once
}

// A server whose program file was replaced while it ran (an upgrade) is still this folder's
// server: it is adopted, not started again beside it, and its recorded stop ends the watchdog.
TEST_F(WatchdogTest, AdoptsItsServerAfterTheProgramFileWasReplaced) {
    const fs::path folder = server_folder("bin", {"wait record 81 exit 0"});
    const int pid = start_by_hand(folder);
    // A new file moved over the old name, as a package manager does (a copy: a second link of the
    // same file would leave the name as it is).
    fs::copy_file(CORVANE_FAKE_SERVER, folder / "CorvaneServer.new");
    fs::rename(folder / "CorvaneServer.new", folder / kServerFileName);
    ASSERT_EQ(platform::process_executable(pid).string(), (folder / kServerFileName).string() + " (deleted)");

    std::thread watchdog([&] { EXPECT_EQ(run(options_for(folder)), 0); });
    EXPECT_TRUE(testsupport::poll_until([&] { return clock.now_calls() == 2; }));  // waiting for it
    release(folder);
    watchdog.join();
    EXPECT_EQ(runs(folder).size(), 1u);
    EXPECT_EQ(clock.pauses(), std::vector<long>{});
}

// A server already running is adopted, not started again; its recorded end steers the watchdog.
TEST_F(WatchdogTest, AnAdoptedServersRecordedStopEndsTheWatchdog) {
    const fs::path folder = server_folder("bin", {"wait record 81 exit 0"});
    start_by_hand(folder);
    std::thread watchdog([&] { EXPECT_EQ(run(options_for(folder)), 0); });
    ASSERT_TRUE(testsupport::poll_until([&] { return clock.now_calls() == 2; }));  // waiting for it
    release(folder);
    watchdog.join();
    EXPECT_EQ(runs(folder).size(), 1u);
    EXPECT_EQ(clock.pauses(), std::vector<long>{});
}

TEST_F(WatchdogTest, EndsAtOnceWhenItCannotOrNeedNotWork) {
    const fs::path folder = server_folder("bin", {});
    {
        auto other = platform::SingleInstanceLock::try_take(kSingleInstanceName);
        ASSERT_TRUE(other);
        EXPECT_EQ(run(options_for(folder)), 0) << "another watchdog runs";
    }
    EXPECT_EQ(run(options_for({})), 1) << "no folder of its own";
    fs::permissions(runtime(), fs::perms::group_read, fs::perm_options::add);
    EXPECT_EQ(run(options_for(folder)), 1) << "no lock can be made";
    EXPECT_EQ(runs(folder).size(), 0u);
    EXPECT_EQ(clock.pauses(), std::vector<long>{});
}

// The profile is polled each second for 30 s: enabled at 29 s the server starts; still disabled
// at 30 s the watchdog ends with 0 and starts nothing.
TEST_F(WatchdogTest, WaitsForTheProfileForThirtySeconds) {
    struct Case {
        std::string what;
        std::optional<long> enabled_at;  // ms; the profile is disabled until then
        std::size_t starts;
    };
    const Case cases[] = {
        {"enabled from the start", 0, 1},
        {"enabled at 29 s", 29000, 1},
        {"never enabled", std::nullopt, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        TestClock case_clock;
        const fs::path folder = server_folder("bin" + std::to_string(n++), {});
        const auto set_enable = [](int value) {
            ASSERT_TRUE(platform::registry::write_number(platform::registry::Hive::current_user,
                                                         platform::input_profile_key(), "Enable",
                                                         value));
        };
        set_enable(c.enabled_at == 0 ? 1 : 0);
        case_clock.on_sleep = [&](milliseconds now) {
            if (c.enabled_at && now.count() == *c.enabled_at) set_enable(1);
        };
        WatchdogOptions options = options_for(folder);
        options.clock = case_clock.clock();
        options.profile_enabled = &is_profile_enabled;
        EXPECT_EQ(run(options), 0) << c.what;
        EXPECT_EQ(runs(folder).size(), c.starts) << c.what;
        const std::vector<long> pauses = case_clock.pauses();
        long waited = 0;
        for (const long pause : pauses) waited += pause;
        EXPECT_EQ(waited, c.enabled_at.value_or(30000)) << c.what;
        EXPECT_EQ(pauses, std::vector<long>(static_cast<std::size_t>(waited / 1000), 1000))
            << c.what;
    }
}

// The processes running one of the programs of `folder`.
std::vector<int> processes_of(const fs::path& folder) {
    std::vector<int> pids;
    for (const int pid : platform::running_process_ids())
        if (platform::process_executable(pid).parent_path() == folder) pids.push_back(pid);
    return pids;
}

std::optional<int> process_of(const fs::path& program, int other_than = -1) {
    for (const int pid : platform::running_process_ids())
        if (pid != other_than && platform::process_executable(pid) == program) return pid;
    return std::nullopt;
}

// Whether `holder` holds a pidfd of `pid`: the watchdog has adopted that server.
bool holds_pidfd_of(int holder, int pid) {
    const fs::path proc = "/proc/" + std::to_string(holder);
    std::error_code error;
    for (fs::directory_iterator fd(proc / "fd", error), end; !error && fd != end;
         fd.increment(error)) {
        if (fs::read_symlink(fd->path(), error) != "anon_inode:[pidfd]") continue;
        for (const std::string& line : lines_of(proc / "fdinfo" / fd->path().filename()))
            if (line == "Pid:\t" + std::to_string(pid)) return true;
    }
    return false;
}

std::string arguments_of(int pid) {
    std::string text = testsupport::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// Every file and folder under `folder`, relative to it.
std::vector<std::string> left_in(const fs::path& folder) {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) left.push_back(fs::relative(entry.path(), folder));
    return left;
}

// The real server and watchdog in a folder of their own, on a small data folder, in a private
// home; the input profile is enabled unless a test says otherwise.
class RealProgramsTest : public WatchdogTest {
protected:
    void SetUp() override {
        WatchdogTest::SetUp();
        if (!testsupport::ipa_fonts_installed()) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
        fs::create_directories(bin);
        testsupport::link_or_copy(CORVANE_SERVER, bin / kServerFileName);
        testsupport::link_or_copy(CORVANE_WATCHDOG, bin / server::kWatchdogFileName);
        testsupport::link_or_copy(CORVANE_PINYIN_ENGINE, bin / "corvane-pinyin-engine");
        testsupport::write_server_data_folder(data);
    }

    static void enable_profile(bool enabled) {
        ASSERT_TRUE(platform::registry::write_number(platform::registry::Hive::current_user,
                                                     platform::input_profile_key(), "Enable", enabled ? 1 : 0));
    }
    // Waits until `times` servers have logged `line`.
    bool logged(const std::string& line, std::size_t times = 1) const {
        return testsupport::poll_until([&] {
            const std::string text = fs::exists(log) ? testsupport::read_file(log) : std::string();
            std::size_t found = 0;
            for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
            return found >= times;
        });
    }
    // Starts the server by hand as the test's child, its output in `out`, in `folder`.
    int start_server(const fs::path& folder) {
        const platform::SpawnResult started = platform::spawn_process(
            "/bin/sh", {"-c", "o=$1; shift; exec \"$@\" >\"$o\" 2>&1", "sh", out.string(), (bin / kServerFileName).string()},
            {.working_folder = folder});
        EXPECT_TRUE(started.started) << started.error;
        children_.push_back(started.pid);
        return started.pid;
    }

    const fs::path bin = fs::canonical(root.path()) / "bin";
    const fs::path data = root / "data";
    const fs::path out = root / "server.out";
    const fs::path log = data / "logs" / "TarnwickIME诊断日志.log";
    testsupport::ScopedEnv data_env{"TARNWICK_IME_DATA_DIR", data.string()};
    testsupport::ScopedEnv home{"HOME", (root / "home").string()};
    testsupport::ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    testsupport::ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
    testsupport::ScopedEnv config_dir{"TARNWICK_IME_CONFIG_DIR", std::nullopt};
    testsupport::ScopedEnv display{"DISPLAY", std::nullopt};
};

// The real programs: a server started by hand starts its watchdog in its own folder and
// environment, and the watchdog adopts it; a second watchdog ends at once; a killed server is
// started again 2 s later with "--watchdog-managed" in the watchdog's folder; SIGTERM ends that
// one with the stop status, and the watchdog with 0, leaving nothing behind.
TEST_F(RealProgramsTest, ServerAndWatchdogKeepEachOtherGoing) {
    // Orphans come to this process, so that the watchdog's status can be read once its server
    // has gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Unreap {
        ~Unreap() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unreap;

    const fs::path elsewhere = fs::canonical(root.path()) / "elsewhere";
    fs::create_directories(elsewhere);
    const int first = [&] {
        testsupport::ScopedEnv mark("CORVANE_TEST_MARK", "from-the-server");
        return start_server(elsewhere);
    }();
    ASSERT_TRUE(logged("server start-up: serving")) << testsupport::read_file(out);
    std::optional<int> watchdog;
    ASSERT_TRUE(testsupport::poll_until(
        [&] { return (watchdog = process_of(bin / server::kWatchdogFileName)).has_value(); }));
    children_.push_back(*watchdog);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*watchdog) + "/cwd"), elsewhere);
    std::vector<std::string> environment;
    std::istringstream variables(testsupport::read_file("/proc/" + std::to_string(*watchdog) + "/environ"));
    for (std::string variable; std::getline(variables, variable, '\0');) environment.push_back(variable);
    EXPECT_NE(std::find(environment.begin(), environment.end(), "CORVANE_TEST_MARK=from-the-server"), environment.end());
    ASSERT_TRUE(testsupport::poll_until([&] { return holds_pidfd_of(*watchdog, first); }));

    const platform::SpawnResult second =
        platform::spawn_process(bin / server::kWatchdogFileName, {});
    ASSERT_TRUE(second.started) << second.error;
    EXPECT_EQ(platform::wait_process(second.pid), 0) << "a second watchdog";

    // The pause before the restart is the back-off's (checked on the test clock above).
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_EQ(platform::wait_process(first), 128 + SIGKILL);
    std::optional<int> restarted;
    ASSERT_TRUE(testsupport::poll_until(
        [&] { return (restarted = process_of(bin / kServerFileName, first)).has_value(); }));
    // A process caught inside exec already shows the new program but not yet its arguments.
    const std::string expected = (bin / kServerFileName).string() + " --watchdog-managed ";
    EXPECT_TRUE(testsupport::poll_until([&] { return !arguments_of(*restarted).empty(); }));
    EXPECT_EQ(arguments_of(*restarted), expected);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*restarted) + "/cwd"), bin);
    ASSERT_TRUE(logged("server start-up: serving", 2)) << testsupport::read_file(out);

    ASSERT_EQ(::kill(*restarted, SIGTERM), 0);
    EXPECT_EQ(platform::wait_process(*watchdog), 0) << testsupport::read_file(out);
    EXPECT_EQ(testsupport::read_file(runtime() / app::kServerExitFileName),
              std::to_string(*restarted) + " " + std::to_string(platform::kExitStop));
    EXPECT_EQ(processes_of(bin), std::vector<int>{});
    EXPECT_FALSE(fs::exists(runtime() / "CorvaneNamedPipe"));
    EXPECT_FALSE(fs::exists(runtime() / app::kServerInstanceFileName)) << "a clean end removes its record";
    // Nor any other thing either program made there: the record of the end is all that stays.
    EXPECT_EQ(left_in(runtime()), std::vector<std::string>{std::string(app::kServerExitFileName)});
}

// Starts the server as this process's child with SIGTERM already pending: blocked and sent before
// the exec, so that the server meets it at its first instruction. Its output goes to `out`.
int start_with_a_pending_stop(const fs::path& program, const fs::path& out) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Only calls that are safe after a fork of a threaded process.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    ::kill(::getpid(), SIGTERM);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    }
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

// A server started by hand and stopped at any moment of its start-up ends as a stop, with the
// stop status and its record, and no server comes after it: a stop there already when its code
// first runs starts no watchdog, and one that came after its watchdog started ends that watchdog
// too, which could not adopt the server yet (it waits for the input profile until the server
// has ended) and would take the missing server for one to start. A watchdog that has adopted the
// server ends with it. Either program's end is a stop: nothing but the record of the end stays.
TEST_F(RealProgramsTest, AStopDuringStartUpEndsTheServerForGood) {
    struct Case {
        std::string what;
        bool pending_at_exec;
        bool adopted = false;  // the profile is enabled, and the watchdog has adopted the server
    };
    const Case cases[] = {
        {"a stop pending when its code first runs", true},
        {"a stop while it serves, before its watchdog has looked", false},
        {"a stop while it serves, adopted by its watchdog", false, true},
    };
    for (const Case& c : cases) {
        enable_profile(c.adopted);
        int pid = -1;
        if (c.pending_at_exec) {
            pid = start_with_a_pending_stop(bin / kServerFileName, out);
            children_.push_back(pid);
        } else {
            pid = start_server(bin);
            ASSERT_TRUE(logged("server start-up: serving")) << testsupport::read_file(out);
            std::optional<int> watchdog;
            ASSERT_TRUE(testsupport::poll_until(
                [&] { return (watchdog = process_of(bin / server::kWatchdogFileName)).has_value(); }));
            if (c.adopted) {
                ASSERT_TRUE(testsupport::poll_until([&] { return holds_pidfd_of(*watchdog, pid); })) << c.what;
            }
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        }
        EXPECT_EQ(testsupport::wait_for_child(pid), platform::kExitStop) << c.what << "\n" << testsupport::read_file(out);
        EXPECT_EQ(testsupport::read_file(runtime() / app::kServerExitFileName),
                  std::to_string(pid) + " " + std::to_string(platform::kExitStop))
            << c.what;
        // A watchdog still there would now find no server and start one.
        enable_profile(true);
        EXPECT_TRUE(testsupport::poll_until([&] { return processes_of(bin).empty(); }))
            << c.what << ": " << processes_of(bin).size() << " still running";
        EXPECT_EQ(left_in(runtime()), std::vector<std::string>{std::string(app::kServerExitFileName)}) << c.what;
        fs::remove(runtime() / app::kServerExitFileName);
    }
}

// A start-up that every new start would end the same way (the runtime folder too long for the
// pipes, the IPA resources missing) leaves nothing that starts the server again: one started by
// hand ends with its status and no watchdog left behind, and a watchdog started by hand ends
// with 0 once its server has ended so.
TEST_F(RealProgramsTest, AServerThatCannotStartIsNotStartedAgain) {
    const std::string longest = "/corvane-quennel/CorvaneToTsfWorkerThreadNamedPipe";
    const fs::path base = root / "run" / "";
    const fs::path deep =
        base.string() + std::string(platform::kMaxPipePathBytes + 1 - base.native().size() - longest.size(), 'r');
    fs::create_directories(deep);
    fs::permissions(deep, fs::perms::owner_all);
    struct Case {
        std::string what;
        bool long_runtime;  // else the IPA resources are missing
        bool by_watchdog;   // else the server is started by hand
        int status;
    };
    const Case cases[] = {
        {"pipes too long, the server by hand", true, false, platform::kExitCannotStart},
        {"pipes too long, the watchdog by hand", true, true, platform::kExitCannotStart},
        {"IPA resources missing, the server by hand", false, false, platform::kExitIpaResources},
        {"IPA resources missing, the watchdog by hand", false, true, platform::kExitIpaResources},
    };
    enable_profile(true);
    int n = 0;
    for (const Case& c : cases) {
        const fs::path case_data = root / ("data" + std::to_string(n++));
        testsupport::write_server_data_folder(case_data);
        if (!c.long_runtime) fs::remove(case_data / "ipa" / "ZovikIPAPlus-Regular.ttf");
        testsupport::ScopedEnv data_folder("TARNWICK_IME_DATA_DIR", case_data.string());
        testsupport::ScopedEnv runtime_folder("XDG_RUNTIME_DIR", (c.long_runtime ? deep : root / "run").string());
        const fs::path records = (c.long_runtime ? deep : root / "run") / "corvane-quennel";
        if (c.by_watchdog) {
            const platform::SpawnResult watchdog = platform::spawn_process(bin / server::kWatchdogFileName, {});
            ASSERT_TRUE(watchdog.started) << watchdog.error;
            children_.push_back(watchdog.pid);
            EXPECT_EQ(testsupport::wait_for_child(watchdog.pid), 0) << c.what;
        } else {
            const int pid = start_server(bin);
            EXPECT_EQ(testsupport::wait_for_child(pid), c.status) << c.what << "\n" << testsupport::read_file(out);
        }
        const std::string ended = testsupport::read_if_there(records / app::kServerExitFileName);
        EXPECT_TRUE(ended.ends_with(" " + std::to_string(c.status))) << c.what << ": " << ended;
        EXPECT_TRUE(testsupport::poll_until([&] { return processes_of(bin).empty(); }))
            << c.what << ": " << processes_of(bin).size() << " still running";
        // A watchdog a failed case left behind would hold the lock the next case's one needs.
        for (const int pid : processes_of(bin)) ::kill(pid, SIGKILL);
        ASSERT_TRUE(testsupport::poll_until([&] { return processes_of(bin).empty(); })) << c.what;
        fs::remove(records / app::kServerExitFileName);
    }
}

}  // namespace
}  // namespace watchdog
