// corvane-probe as a user runs it: the real binary, every subcommand, on a data folder built
// here, so that a crash or a silent failure of a subcommand fails the build's tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/desktop/x11_desktop.h"
#include "platform/process.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/media/image_decoder.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/image_files.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/skin_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace {

using ProbeRun = testsupport::ProgramRun;

// Runs the probe with `args` in the data folder `data`.
ProbeRun run_probe(const std::filesystem::path& data, const std::vector<std::string>& args) {
    // The variable is set for the life of this object, so it is in place when the child takes its
    // copy of the environment and is put back once the run is over.
    testsupport::ScopedEnv folder("TARNWICK_IME_DATA_DIR", data.string());
    return testsupport::run_program(CORVANE_PROBE, args);
}

// One `corvane-probe batch` on a data folder: many commands answered by one start of the probe,
// whose start under the sanitizers costs more than most commands. Each answer is awaited at most
// 120 s, as long as run_program waits for a probe of its own; close() gives the probe's exit
// status, where its sanitizers' verdict at exit shows.
class ProbeBatch {
public:
    // Makes two named pipes, starts a shell that becomes the probe with its standard streams on
    // them, then opens this side's ends. A step that fails returns early and leaves in_ and out_
    // at -1; run() then gives back an untouched answer, so the failure shows in the first check,
    // not here.
    explicit ProbeBatch(const std::filesystem::path& data) {
        const std::string in = (pipes_ / "in").string(), out = (pipes_ / "out").string();
        if (::mkfifo(in.c_str(), 0600) != 0 || ::mkfifo(out.c_str(), 0600) != 0) return;
        testsupport::ScopedEnv folder("TARNWICK_IME_DATA_DIR", data.string());
        // The paths travel as $1 to $3, not inside the script, so blanks or quotes in them do no
        // harm. After `shift 3` only the probe and "batch" remain in "$@". `exec` puts the probe
        // in the shell's own process, so pid_ is the probe's: its exit status and a SIGKILL
        // concern it and not a shell in between.
        const auto spawned = platform::spawn_process(
            "/bin/sh", {"-c", "i=$1; o=$2; e=$3; shift 3; exec \"$@\" <\"$i\" >\"$o\" 2>\"$e\"", "sh", in, out,
                        (pipes_ / "err").string(), CORVANE_PROBE, "batch"});
        if (!spawned.started) return;
        pid_ = spawned.pid;
        // The reading end first, so that the probe's shell can open its standard output once its
        // standard input is connected.
        out_ = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A non-blocking open of a named pipe for writing fails as long as nobody has it open for
        // reading. The shell's `<"$i"` becomes that reader, at a moment this side cannot know,
        // hence the retries. A blocking open would hang here if the shell died first.
        testsupport::poll_until([&] { return (in_ = ::open(in.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
        // Takes O_NONBLOCK off again. A command can be longer than a pipe holds: the one of 100000
        // letters passes the usual 65536 bytes of Linux. A blocking write waits until the probe
        // has read on, where a non-blocking one would write a part, which run() takes for a
        // failure.
        if (in_ >= 0) ::fcntl(in_, F_SETFL, 0);
    }
    // Does nothing more when close() was called before. Otherwise it ends the probe here, so that
    // a test that leaves early keeps no process behind; the exit status is then dropped, so a
    // caller that wants it checked calls close() itself.
    ~ProbeBatch() { close(); }
    // A copy would hold the same descriptors and process id, and both objects would close and wait
    // for them.
    ProbeBatch(const ProbeBatch&) = delete;
    ProbeBatch& operator=(const ProbeBatch&) = delete;

    // The command's answer; status -1 when none came.
    ProbeRun run(const std::vector<std::string>& args) {
        // One command is one line, its arguments parted by tabs: {"segment", "xian", "greedy"}
        // goes out as segment, tab, xian, tab, greedy, newline. Arguments therefore must hold no
        // tab or newline, and the first must not be empty, since the tab is left out while the
        // line is still empty.
        std::string line;
        for (const std::string& arg : args) line += (line.empty() ? "" : "\t") + arg;
        line += '\n';
        ProbeRun run;
        if (in_ < 0 || ::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return run;
        // One deadline for the whole answer, taken once: the header and both texts share the 120
        // s, however many reads they need.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (pending_.find('\n') == std::string::npos)
            if (!fill(deadline)) return run;
        // The header alternates labels and numbers: label, status, label, size of the output,
        // label, size of the errors. The labels are read into `word` and dropped, so only their
        // number and place matter, not their wording.
        std::istringstream header(pending_.substr(0, pending_.find('\n')));
        // The newline goes with the header, so that pending_ now begins with the first byte of the
        // output.
        pending_.erase(0, pending_.find('\n') + 1);
        std::string word;
        std::size_t out_size = 0, err_size = 0;
        int status = -1;
        header >> word >> status >> word >> out_size >> word >> err_size;
        // The texts are measured in bytes and not ended by a mark, so they may hold newlines or be
        // empty. With sizes 10 and 4 the loop reads until 14 bytes are there: the first 10 are the
        // output, the next 4 the errors.
        while (pending_.size() < out_size + err_size)
            if (!fill(deadline)) return run;
        // Set only now that both texts are complete. An answer that breaks off returns above with
        // the status still untouched and cannot pass for a success.
        run.status = status;
        run.out = pending_.substr(0, out_size);
        run.err = pending_.substr(out_size, err_size);
        // Takes off exactly this answer. A byte left over would be read as the start of the next
        // command's header, and the answers after it would be out of step.
        pending_.erase(0, out_size + err_size);
        return run;
    }

    // Ends the probe (killed when it has not ended 30 s after its input); its exit status.
    int close() {
        // End of file on its standard input tells the probe that no more commands come, so this
        // has to precede the wait. The exchange leaves -1 behind, which makes a second call skip
        // the descriptor instead of closing a number that may belong to another file by then.
        if (in_ >= 0) ::close(std::exchange(in_, -1));
        if (out_ >= 0) ::close(std::exchange(out_, -1));
        // Reached with no process to wait for: either none was started, and status_ is still -1,
        // or an earlier call has waited already, and its result is given again.
        if (pid_ <= 0) return status_;
        const int pid = std::exchange(pid_, -1);
        const auto ended = testsupport::wait_for_child(pid);
        status_ = ended ? *ended : testsupport::stop_child(pid, SIGKILL);
        return status_;
    }
    // What the probe printed on its own standard error.
    std::string errors() const { return testsupport::read_file(pipes_ / "err"); }

private:
    // Waits for output until `deadline` and adds what one read gives, up to 64 KiB, to pending_.
    // False means that nothing more can be had in time; callers loop, since one read may bring
    // half a header or the start of a long text.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        // The time left must be above zero, because poll takes a negative timeout as "wait for
        // ever". The test of out_ comes first for a like reason: poll skips a negative descriptor
        // and would merely sleep until the deadline.
        if (out_ < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        // Zero bytes after a successful poll mean end of file: the probe has closed its output, as
        // it does when it crashes. The caller then fails at once instead of sitting out the 120 s.
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // Declared first and so destroyed last: the destructor's body has ended the probe by the time
    // the folder with the pipes and the error file goes. It also lets errors() read that file
    // after close().
    testsupport::TempDir pipes_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
    // Bytes read from the probe and not yet handed out. They outlive a call of fill(), as a read
    // may end in the middle of a header or a text.
    std::string pending_;
};

// The pixel of the first frame as r, g, b, a.
std::array<int, 4> rgba_at(const orvelui::DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    // Rows follow each other without padding, four bytes to a pixel in the order blue, green, red,
    // alpha, which is why the result picks 2, 1, 0, 3. In a picture 336 wide, (50, 108) starts at
    // byte (108 * 336 + 50) * 4 = 145352. The position is not checked and must lie inside the
    // picture.
    const std::uint8_t* p = image.frames[0].data() + (std::size_t{y} * image.width + x) * 4;
    return {p[2], p[1], p[0], p[3]};
}

// Gives an empty text for a count of zero or less.
std::string repeated(const std::string& unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

// Each test gets a small data folder of its own and, at its first command, a probe that goes on
// answering until the test ends. Files changed between two commands are thus seen by a process
// that is already running. Commands that need other variables than DISPLAY, or another folder, go
// through run_probe() instead.
class CorvaneProbe : public ::testing::Test {
protected:
    void SetUp() override {
        // Two characters share the reading "ni", with different weights, and the phrase's reading
        // carries an apostrophe between its syllables. The tests find 你好 both by its full reading
        // and by its initials "nh".
        testsupport::build_main_dictionary(data / "orvel.db",
                                           {{"ni", "你", 1000}, {"ni", "泥", 100}, {"hao", "好", 2000}, {"ni'hao", "你好", 1000}});
        // Both emoji readings begin with "xiao" but only one equals it: the plain search for it
        // answers two rows, and with --exact one.
        testsupport::build_others_database(data / "others.db", {{"😊", "xiao", 1}, {"😀", "xiaolian", 0}},
                                           {{"(^_^)", "kaixin", "kx", 1}}, {{"✓", "dui", true, 1}});
        std::filesystem::create_directories(data / "radical");
        // The rows are not in the order of the answer. `radical ab` must give the two rows of "ab"
        // by their last number, 1 then 2, and after them the longer code "abc", although it stands
        // first here. "b" does not begin with "ab" and stays out.
        testsupport::write_file(data / "radical" / "decomposition.txt",
                                "abc\tline1\t9\nb\tother\t1\nab\tline3\t1\nab\tline5\t2\n");
        std::filesystem::create_directories(data / "ipa");
        // One key with two values: the answer for "e" keeps both, in the order of these lines.
        testsupport::write_file(data / "ipa" / "ipa.cin", "%chardef begin\ne\tə\ne\tɛ\n%chardef end\n");
    }

    // Runs also after a failed ASSERT or a skip, while the data folder still exists, so the
    // probe's exit status is checked on those ways out too.
    void TearDown() override { end_batch(); }

    // Runs `args` as the user would, answered by the test's one probe: started at the first
    // command, and anew when DISPLAY has changed since.
    ProbeRun probe(const std::vector<std::string>& args) {
        // A process has the environment it was started with, so a running probe cannot learn of a
        // new DISPLAY. An unset variable counts the same as an empty one. No other variable is
        // compared: a change to one of them does not start a new probe.
        const char* display = std::getenv("DISPLAY");
        const std::string now = display != nullptr ? display : "";
        if (!batch_ || batch_display_ != now) {
            // The old probe is closed and its exit status checked before the new one takes its
            // place; emplace alone would destroy it and lose that status.
            end_batch();
            batch_.emplace(data.path());
            batch_display_ = now;
        }
        return batch_->run(args);
    }
    // Runs the command and hands the answer to check(); what is expected of standard error may be
    // left out.
    void expect(const std::vector<std::string>& args, int status, const std::string& out_has,
                const std::string& err_has = "") {
        check(args, probe(args), status, out_has, err_has);
    }
    // Without a probe there is nothing to do, so it may be called at any time. A non-zero status
    // at exit fails the test even if the single answers were right; the probe's own error text is
    // read after close(), when it is complete.
    void end_batch() {
        if (!batch_) return;
        EXPECT_EQ(batch_->close(), 0) << batch_->errors();
        batch_.reset();
    }
    // Looks for the expected texts anywhere in the output, so an empty one always matches and
    // leaves only the status to be checked. `args` must not be empty, because its first element
    // names the case.
    static void check(const std::vector<std::string>& args, const ProbeRun& run, int status,
                      const std::string& out_has, const std::string& err_has) {
        // Some arguments are up to 100000 letters long; they and the outputs are cut to keep a
        // failure's message readable.
        const std::string shown = args.front() + " " + (args.size() > 1 ? args[1].substr(0, 40) : "");
        EXPECT_EQ(run.status, status) << shown << "\n" << run.err.substr(0, 2000);
        EXPECT_NE(run.out.find(out_has), std::string::npos) << shown << "\n" << run.out.substr(0, 2000);
        EXPECT_NE(run.err.find(err_has), std::string::npos) << shown << "\n" << run.err.substr(0, 2000);
    }

    // Declared before batch_, so that a probe still open when the fixture goes is ended before its
    // data folder is removed.
    testsupport::TempDir data;
    std::optional<ProbeBatch> batch_;
    std::string batch_display_;
};

// The desktop as the server sees it, on a private X display with one override-redirect window
// of ours; without a display each query says so.
TEST_F(CorvaneProbe, DesktopListsMonitorsWindowsAndTypesKeys) {
    {
        // The test's first probe starts inside this block and so without DISPLAY. After the block
        // the variable is back, and probe() compares it again before the next command.
        testsupport::ScopedEnv no_display("DISPLAY", std::nullopt);
        expect({"desktop", "windows"}, 1, "", "no X display");
    }
    // These refusals must come whether or not the machine has a display: status 2 and not the 1 of
    // a missing display shows that the arguments are looked at before the display is opened.
    expect({"desktop", "sideways"}, 2, "", "usage: corvane-probe desktop");
    expect({"desktop", "key"}, 2, "", "usage: corvane-probe desktop");
    expect({"desktop", "key", "alt_r", "--hold-ms", "-1"}, 2, "", "--hold-ms takes milliseconds");
    expect({"desktop", "key", "alt_r", "--hold-ms", "60001"}, 2, "", "--hold-ms takes milliseconds");
    expect({"desktop", "key", "alt_r", "--hold", "5"}, 2, "", "usage: corvane-probe desktop");
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    // A display that the running probe does not know, so the next command starts a new one. The
    // variable must stay set until the last case has run.
    testsupport::ScopedEnv display("DISPLAY", xvfb.display());
    const auto desktop = platform::desktop::X11Desktop::open(xvfb.display());
    ASSERT_NE(desktop, nullptr);
    // The corners are left, top, right and bottom: 100 to 148 is the 48x48 at 100,100 that the
    // probe must report. The window belongs to the test's own process, whose id is therefore
    // expected in the list, and it lives as long as `desktop`.
    const platform::WindowHandle w = desktop->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {100, 100, 148, 148}},
        [](platform::WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    // Cloaked and mapped are separate states, and the list must show both as true for this window.
    desktop->set_cloaked(w, true);
    desktop->show_window(w, true);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_has;
    };
    // The unknown key name gives 1 and not 2: the command has the right form but cannot be carried
    // out. The case with --hold-ms 50 is the accepted counterpart of the refused -1 and 60001
    // above.
    const Case cases[] = {
        {{"desktop", "monitors"}, 0, "0 rect=0,0,1280x800 work=0,0,1280x800 primary=true\nscale=1 taskbar=none 0"},
        {{"desktop", "windows"},
         0,
         fmt::format("0x{:x} class=tarnwickime_windows name=tanrwickimecandwnd pid={} override_redirect=true "
                     "rect=100,100,48x48 mapped=true cloaked=true",
                     w, platform::current_process_id())},
        {{"desktop", "foreground"}, 0, "none"},
        {{"desktop", "key", "ctrl+shift+alt+r"}, 0, "typed ctrl+shift+alt+r"},
        {{"desktop", "key", "caps_lock"}, 0, "typed caps_lock"},
        {{"desktop", "key", "ctrl+nonsense"}, 1, ""},
        {{"desktop", "key", "alt_r", "--hold-ms", "50"}, 0, "typed alt_r"},
    };
    for (const Case& c : cases) expect(c.args, c.status, c.out_has);
}

// A user's home with voice input on, transcribed by the service at `asr_url` and pasted: its
// settings and a private runtime folder. The variables point the probe there while it lives.
class DictationHome {
public:
    // Writes the settings first and sets the variables afterwards. It has to exist before the
    // probe starts, which takes its environment then. `asr_url` is put between the quotes of a
    // TOML string as it is, so it must hold no quote or backslash.
    DictationHome(const std::string& display, const std::string& asr_url) {
        testsupport::write_file(home / "config" / "config.toml",
                                "[voice_input]\nvoice_input = true\nasr_provider = \"openai\"\nasr_endpoint = \"" +
                                    asr_url +
                                    "\"\nasr_model = \"m\"\nasr_token_openai = \"sk-e2e\"\ncommit_mode = \"ctrl_v\"\n"
                                    "start_sound = false\nend_sound = false\n");
        std::filesystem::create_directories(home / "runtime");
        // The XDG rules want the runtime folder open to its owner alone. The permissions are
        // replaced, not added to, so the result is 0700 whatever the umask was.
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
        env_.emplace_back(std::make_unique<testsupport::ScopedEnv>("DISPLAY", display));
        env_.emplace_back(std::make_unique<testsupport::ScopedEnv>("HOME", home.path().string()));
        env_.emplace_back(std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", (home / "xdg").string()));
        env_.emplace_back(std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", (home / "runtime").string()));
        env_.emplace_back(
            std::make_unique<testsupport::ScopedEnv>("TARNWICK_IME_CONFIG_DIR", (home / "config").string()));
    }

    // Public because tests put files of their own in it. It is declared before env_, so the
    // variables are put back before the folder they name is removed.
    testsupport::TempDir home;

private:
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
};

// One dictation on a private X display and sound server, with a tone playing and a loopback
// transcription service: right Alt held, the bars shown, the text pasted from the clipboard.
TEST_F(CorvaneProbe, DictatePastesTheRecognisedText) {
    expect({"dictate"}, 2, "", "usage: corvane-probe dictate");
    expect({"dictate", "--hold-ms", "x"}, 2, "", "usage: corvane-probe dictate");
    {
        testsupport::ScopedEnv no_display("DISPLAY", std::nullopt);
        // Without a display the command ends with 1 before a sound server is needed; this part
        // runs even where the rest is skipped.
        expect({"dictate", "--hold-ms", "10"}, 1, "", "no X display");
    }
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    testsupport::PulseDaemon daemon;
    if (!daemon.running()) GTEST_SKIP() << "pulseaudio is not available";
    // Answers each request with the same text, whatever sound was sent: the test follows the text
    // from the service to the clipboard and says nothing about how well speech is recognised. It
    // is made before DictationHome, which writes its URL into the settings.
    testsupport::TrustedHttpsServer asr([](const testsupport::LoopbackHttpServer::Request&) {
        return testsupport::LoopbackHttpServer::Response{200, "application/json", R"({"text":"你好世界"})"};
    });
    const DictationHome user(xvfb.display(), asr.url("/v1/audio/transcriptions"));
    const auto tone = user.home / "tone.wav";
    testsupport::write_tone_wav(tone, 440, 0.37, 6.0);
    const int player = testsupport::start_pulse_tool("paplay", {tone.string()});

    // A probe of its own, because the settings, home and runtime folders come from variables that
    // probe() does not compare.
    const ProbeRun run = run_probe(data.path(), {"dictate", "--hold-ms", "1500"});
    // Stopped before the checks, since an ASSERT that fails leaves the test at once and the player
    // would run on.
    testsupport::stop_pulse_tool(player);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* line : {"overlay 0\n", "delivered ctrl_v 你好世界\n", "clipboard 你好世界\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
    // Must stop the test here: back() of an empty list is undefined. The header checked next shows
    // that the token from the settings file reached the service.
    ASSERT_FALSE(asr->requests().empty());
    EXPECT_EQ(asr->requests().back().header("Authorization"), "Bearer sk-e2e");
}

// Without a sound server, recording and dictating say at once that the microphone does not
// start: a dictation does not hold the key through every wait first.
TEST_F(CorvaneProbe, WithoutASoundServerRecordAndDictateSayThereIsNoMicrophone) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    const DictationHome user(xvfb.display(), "https://127.0.0.1:9/v1/audio/transcriptions");
    // Names a socket that is never made, in the test's own folder, so that a sound server running
    // on the machine is not used in its place.
    testsupport::ScopedEnv no_server("PULSE_SERVER", "unix:" + (user.home / "none").string());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"record", "--seconds", "5"}, {"dictate", "--hold-ms", "100"}}) {
        const auto started = std::chrono::steady_clock::now();
        const ProbeRun run = run_probe(data.path(), args);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(run.status, 1) << args[0] << "\n" << run.err;
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_NE(run.err.find("cannot start the microphone (is a PulseAudio server running?)\n"), std::string::npos)
            << args[0] << "\n" << run.err;
        // Far above the second it takes on a busy machine; the silent dictation took 61 s.
        EXPECT_LT(took, std::chrono::seconds(30)) << args[0];
    }
}

// On the display each tool window shows drawn, with --hold, until the probe is ended: mapped,
// uncloaked, and its picture of more than one colour (the caret indicator, which shows by being
// mapped, was once left cloaked and empty). The toolbar stands where the server first puts it,
// its card 10 px from the monitor's right and bottom edges.
TEST_F(CorvaneProbe, EachToolWindowOnTheDisplayShowsDrawnAndHolds) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    testsupport::ScopedEnv display("DISPLAY", xvfb.display());
    // Both variables last for the whole test because the probe is started below with
    // spawn_process, which does not go through run_probe().
    testsupport::ScopedEnv folder("TARNWICK_IME_DATA_DIR", data.path().string());
    const auto desktop = platform::desktop::X11Desktop::open(xvfb.display());
    ASSERT_NE(desktop, nullptr);
    struct Case {
        std::vector<std::string> args;
        std::string name;
    };
    const Case cases[] = {{{"toolbar"}, "tanrwickimeftbwnd"},
                          {{"menu"}, "tanrwickimemenuwnd"},
                          {{"indicator", "中"}, "tarnwickimecaretstatewnd"}};
    for (const Case& c : cases) {
        testsupport::TempDir capture;
        const std::string png = (capture / "window.png").string();
        // The output goes to a file and not through a pipe, because it is read over and over while
        // the probe is still running. `exec` makes the spawned process the probe itself, so that
        // the SIGTERM below ends the holder of the window.
        std::vector<std::string> args{"-c", "o=$1; shift; exec \"$@\" >\"$o\" 2>/dev/null", "sh",
                                      (capture / "out").string(), CORVANE_PROBE, "window"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--x11", "--out", png, "--hold", "600"});
        const auto spawned = platform::spawn_process("/bin/sh", args);
        ASSERT_TRUE(spawned.started) << spawned.error;
        // The first field after `name` on its line, and the four numbers after that.
        const auto printed = [&](const std::string& name) {
            // The shell makes the file once it runs.
            const auto out = capture / "out";
            // Read again from the start at each call, as the file grows between calls. A file that
            // is not there yet counts as empty, so the caller simply finds no such line.
            std::istringstream lines(std::filesystem::exists(out) ? testsupport::read_file(out) : std::string());
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                std::string first;
                // Compares the whole first word, so a longer word that merely begins with `name`
                // does not match. What is returned starts with the blank after the name, which the
                // number reading in `box` skips.
                if (fields >> first && first == name) return std::optional(line.substr(name.size()));
            }
            return std::optional<std::string>();
        };
        // Left, top, width and height. A missing line gives four zeros, which fail the comparisons
        // below instead of stopping the test in here.
        const auto box = [&](const std::string& name) {
            std::array<int, 4> numbers{};
            std::istringstream fields(printed(name).value_or(""));
            fields >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3];
            return numbers;
        };
        // The picture is written once the window is drawn, and then it is held.
        const bool drawn = testsupport::poll_until([&] { return printed("png").has_value(); }, std::chrono::seconds(30));
        // The list must be taken between the picture and the signal: before it the window may not
        // be drawn yet, and the X server removes the windows of a program that has ended.
        std::optional<platform::desktop::WindowInfo> shown;
        for (const auto& w : desktop->top_level_windows())
            if (w.name == c.name) shown = w;
        ::kill(spawned.pid, SIGTERM);
        // The probe is ended and waited for before the first ASSERT, which would leave the test
        // with the window still held and the process not collected.
        platform::wait_process(spawned.pid);
        ASSERT_TRUE(drawn) << c.args.front() << ": the probe wrote no picture";
        ASSERT_TRUE(shown) << c.args.front() << ": held on the display";
        const std::array<int, 4> window = box("window");
        // The probe prints a width and height where the desktop reports right and bottom edges, so
        // they are added to the left and top before comparing.
        EXPECT_EQ(shown->rect, (platform::desktop::Rect{window[0], window[1], window[0] + window[2], window[1] + window[3]}))
            << c.args.front();
        EXPECT_TRUE(shown->mapped && !shown->cloaked) << c.args.front();
        const std::string picture = printed("png").value_or("");
        const auto colours = picture.find("colours=");
        // Checked first, because the 8 added below is the length of "colours=" and means nothing
        // without a match. stoi then stops at the first character that is not a digit.
        ASSERT_NE(colours, std::string::npos) << picture;
        EXPECT_GT(std::stoi(picture.substr(colours + 8)), 1) << c.args.front() << ": drawn, not one colour";
        if (c.args.front() == "toolbar") {
            // The card's position is counted from the window's corner, so window left + card left
            // + card width is its right edge on the monitor: 1270 on the 1280 wide display, and
            // 790 for the bottom. One pixel is allowed for rounding.
            const std::array<int, 4> card = box("card");
            EXPECT_NEAR(window[0] + card[0] + card[2], 1280 - 10, 1);
            EXPECT_NEAR(window[1] + card[1] + card[3], 800 - 10, 1);
        }
    }
}

// One table for the commands that answer from the arguments and the small data folder. In the
// lists of candidates the last column falls to 1 on the last row, so the number of rows can be
// read from the first: 4 for "123", 2 for "1+2".
TEST_F(CorvaneProbe, EachSubcommandAnswers) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_has;
        std::string err_has;
    };
    // Status 0 with no text expected checks only that the command ends well, as for "12." and
    // "xiao1". The command of 100000 letters also tries the batch itself: its line is longer than
    // a pipe usually holds, and the message must give the first 80 letters and the full length
    // instead of repeating it.
    const Case cases[] = {
        {{"segment", "fangan"}, 0, "fan gan\nfang an\n", ""},
        {{"segment", "xian", "greedy"}, 0, "xian\n", ""},
        {{"segment", "jaing", "correction", "plain"}, 0, "j ai n g\n", ""},
        {{"typo", "jaing"}, 0, "jiang (10) [jaing>jiang]\n", ""},
        {{"fuzzy", "zhi", "1"}, 0, "zhi\nzi\n", ""},
        {{"layout", "xiaohe", "ni", "hk"}, 0, "ni\tni\nhuai\thk\n", ""},
        {{"tone", "你好"}, 0, "nǐ hǎo\t你好\n", ""},
        {{"datetime", "rq", "3"}, 0, "\tdate:ymd_cn\t", ""},
        {{"scheme", "quanpin", "nihao"}, 0, "pinyin: ni'hao\n", ""},
        {{"scheme", "shuangpin", "nihk", "--layout=xiaohe"}, 0, "composition: nihk\n", ""},
        // Help codes inside a double-pinyin sentence: once a heap overflow and a 2^63-byte request.
        {{"scheme", "shuangpin", "vh`a"}, 0, "composition: vh`a\n", ""},
        {{"scheme", "shuangpin", "vh`ago`b"}, 0, "composition: vh`ago`b\n", ""},
        {{"scheme", "wubi", "ggg"}, 0, "composition: ggg\n", ""},
        {{"scheme", "romaji", "konnnichiha"}, 0, "katakana: コンニチハ\n", ""},
        {{"decode", "--no-model", "ni", "hao"}, 0, "lattice 12.9078 你好 ni'hao\n", ""},
        {{"query", "--scheme", "romaji", "konnichiha"}, 0, "こんいちは\t", ""},  // no Japanese dictionary here
        {{"number", "123"}, 0, "一百二十三\t4\n壹佰贰拾叁\t3\n壹佰贰拾叁元整\t2\n一二三\t1\n", ""},
        {{"number", "1+2"}, 0, "3\t2\n1+2=3\t1\n", ""},
        {{"calc", "1/3"}, 0, "0.3333333333\n", ""},
        {{"emoji", "Xiao"}, 0, "😊\t2\n😀\t1\n", ""},
        {{"emoji", "xiao", "--exact"}, 0, "😊\t1\n", ""},
        {{"kaomoji", "kx"}, 0, "(^_^)\t1\n", ""},
        {{"symbol", "Dui"}, 0, "✓\t1\n", ""},
        {{"superjianpin", "nh"}, 0, "你好\t1000\tni'hao\n", ""},
        {{"radical", "ab"}, 0, "line3\t1\nline5\t2\nline1\t9\n", ""},
        {{"ipa", "e", "tone:214"}, 0, "ə\nɛ\nprompt\t五度调值 · ↑↓ 选写法 · 空格确认\n˨˩˦\n²¹⁴\n214\n", ""},
        // Refusals are a message and a failing status, never a crash.
        {{"segment", "nihao", "Greedy"}, 1, "", "mode must be one of: greedy, correction"},
        {{"typo", "ni", "x"}, 2, "", "usage: typo"},
        {{"scheme", "quanpin", "ni", "--no-such-switch"}, 2, "", "unknown option"},
        {{"decode"}, 2, "", "usage: decode"},
        {{"no-such-command"}, 2, "", "corvane-probe: unknown command 'no-such-command'\nusage: corvane-probe"},
        {{std::string(100000, 'n')},
         2,
         "",
         "corvane-probe: unknown command '" + std::string(80, 'n') + "... (100000 bytes)'\nusage: corvane-probe"},
        {{"calc", "(1+2"}, 1, "", "not a valid expression"},
        {{"calc", "5/0"}, 1, "", "not a valid expression"},
        {{"number", "12."}, 0, "", ""},
        {{"emoji", "xiao1"}, 0, "", ""},
        {{"emoji", "xiao", "--layout=nosuch"}, 2, "", "unknown layout nosuch"},
        {{"radical", "ab", "many"}, 2, "", "usage: corvane-probe radical"},
        {{"ipa"}, 2, "", "usage: corvane-probe ipa"},
    };
    // Commands that keep nothing between runs, on data that stays: one probe answers them all.
    ProbeBatch batch(data.path());
    for (const auto& c : cases) check(c.args, batch.run(c.args), c.status, c.out_has, c.err_has);
    // Closed by hand because the fixture's TearDown knows nothing of this probe, and the
    // destructor would drop its exit status.
    EXPECT_EQ(batch.close(), 0) << batch.errors();
}

// From the command line: help is asked for, an unknown command is named before the usage.
TEST_F(CorvaneProbe, HelpAndAnUnknownCommand) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // what each begins with
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: corvane-probe", ""},
        {{"-h"}, 0, "usage: corvane-probe", ""},
        {{"frobnicate", "x"}, 2, "", "corvane-probe: unknown command 'frobnicate'\nusage: corvane-probe"},
        {{"--helps"}, 2, "", "corvane-probe: unknown command '--helps'\nusage: corvane-probe"},
        {{std::string(100000, 'f')},
         2,
         "",
         "corvane-probe: unknown command '" + std::string(80, 'f') + "... (100000 bytes)'\nusage: corvane-probe"},
        {{}, 2, "", "usage: corvane-probe"},
    };
    for (const Case& c : cases) {
        // A process for each case: a run with no arguments at all has no form in a batch, where it
        // would be an empty line, and check() needs a first argument.
        const ProbeRun run = run_probe(data.path(), c.args);
        const std::string shown = c.args.empty() ? "(nothing)" : c.args.front().substr(0, 40);
        EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err.substr(0, 2000);
        // Each text begins with the empty one, so starts_with alone would let unwanted output
        // through; the second half demands that a stream expected to be empty is empty. The same
        // holds for the errors below.
        EXPECT_TRUE(run.out.starts_with(c.out) && (!c.out.empty() || run.out.empty())) << shown << "\n" << run.out;
        EXPECT_TRUE(run.err.starts_with(c.err) && (!c.err.empty() || run.err.empty())) << shown << "\n" << run.err;
        // The list of commands goes to standard output when help was asked for and to standard
        // error after a mistake. The newline and two blanks in the search find the entry in the
        // list, not the word elsewhere.
        EXPECT_NE((c.status == 0 ? run.out : run.err).find("\n  segment "), std::string::npos) << shown;
    }
}

// A feed that is turned down is still an answer, with status 0 and the word "rejected"; only a
// file that cannot be read gives 1.
TEST_F(CorvaneProbe, FeedPrintsTheVersionOrRejected) {
    const std::string good =
        R"({"schema":1,"product":"corvane-ime","version":"0.1.8","notes":"","platforms":{"windows":{)"
        R"("url":"https://www.corvane-ime.org/releases/corvane-ime/0.1.8/setup.exe",)"
        R"("githubUrl":"https://github.com/corvane/corvane-ime/releases/download/v0.1.8/setup.exe",)"
        R"("sha256":"0000000000000000000000000000000000000000000000000000000000000000","bytes":10}}})";
    std::string large = good;
    // Blanks before the closing brace keep the JSON valid, so size is the one thing wrong with it.
    // The good text plus 65537 less its own size makes 65537 bytes, one more than 64 KiB.
    large.insert(large.size() - 1, std::string(65537 - good.size(), ' '));
    testsupport::write_file(data / "good.json", good);
    testsupport::write_file(data / "large.json", large);
    // Cuts the "s" from the first download address and changes nothing else: five characters are
    // replaced by four. `good` itself is copied first and stays as it was.
    testsupport::write_file(data / "http.json", std::string(good).replace(good.find("https://www"), 5, "http"));
    expect({"feed", (data / "good.json").string()}, 0, "0.1.8\n");
    expect({"feed", (data / "large.json").string()}, 0, "rejected\n");
    expect({"feed", (data / "http.json").string()}, 0, "rejected\n");
    expect({"feed", (data / "missing.json").string()}, 1, "", "cannot read");
}

// Long pastes of letters used to exhaust the stack of the segmentation.
TEST_F(CorvaneProbe, FiftyThousandLettersFinish) {
    const std::string letters(50000, 'a');
    // Each letter is a syllable of its own: 49999 times "a " and a last "a" with the newline,
    // 100000 bytes in all. That is more than one read of the batch takes, so the answer also has
    // to be put together from several.
    std::string split = repeated("a ", 49999) + "a\n";
    expect({"segment", letters}, 0, split);
    expect({"segment", letters, "greedy"}, 0, split);
    expect({"scheme", "quanpin", letters}, 0, "pinyin: a'a'a'a");
    expect({"typo", letters}, 0, "");  // longer than the typo search takes on
}

TEST_F(CorvaneProbe, LocalModesReportMissingFiles) {
    // The files go before the first command, and the probe starts only with that command, so it
    // cannot have one of them open from earlier.
    std::filesystem::remove(data / "others.db");
    std::filesystem::remove(data / "orvel.db");
    std::filesystem::remove(data / "radical" / "decomposition.txt");
    std::filesystem::remove(data / "ipa" / "ipa.cin");
    expect({"emoji", "xiao"}, 1, "", "Emoji database is unavailable.");
    expect({"kaomoji", "kx"}, 1, "", "Kaomoji database is unavailable.");
    expect({"symbol", "dui"}, 1, "", "Symbol database is unavailable.");
    expect({"superjianpin", "nh"}, 1, "", "Super-jianpin database is unavailable.");
    expect({"radical", "ab"}, 1, "", "cannot read ");
    expect({"ipa", "e"}, 1, "", "Cannot locate IPA CIN table");
}

TEST_F(CorvaneProbe, LongNumberInputsFinish) {
    // Brackets that are never closed have no value to show, so only a normal end is asked for; the
    // risk is the depth of 50000.
    expect({"number", std::string(50000, '(') + "1"}, 0, "");
    // 25000 times "1+" and a last 1 make 25001. It stands on the row numbered 2, as the result
    // does for the short sum "1+2".
    expect({"number", repeated("1+", 25000) + "1"}, 0, "25001\t2\n");
    // 50000 digits are 16666 groups of three and two left over, so the number begins 99,999,999.
    // The text looked for is found from its second digit on and would fit other lengths too.
    expect({"number", std::string(50000, '9')}, 0, "9,999,999");
}

TEST_F(CorvaneProbe, DecodeReportsADictionaryItCannotRead) {
    const std::string bytes = testsupport::read_file(data / "orvel.db");
    // Three kinds of damage with three messages. All x has no SQLite header. The first 4096 bytes
    // keep the header but lose what follows them. An empty file is to SQLite a valid database
    // without tables, so the complaint has to come from the search for the tables.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(bytes.size(), 'x'), "file is not a database"},
        {bytes.substr(0, 4096), "database disk image is malformed"},
        {"", "holds no pinyin tables"},
    };
    for (const auto& [content, message] : cases) {
        // The same running probe answers all the cases, so a message that changes with the file
        // shows that the dictionary is opened again for each command.
        testsupport::write_file(data / "orvel.db", content);
        expect({"decode", "--no-model", "ni", "hao"}, 1, "", message);
    }
    std::filesystem::remove(data / "orvel.db");
    expect({"decode", "--no-model", "ni"}, 1, "", "cannot open orvel.db");
}

// Pictures written here: what the decoder reports, the frame at a time, and that frame as PNG.
TEST_F(CorvaneProbe, ImageReportsPicturesAndWritesFrames) {
    namespace img = testsupport::images;
    const img::Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    testsupport::write_file(data / "still.png", img::png_file(3, 2, red));
    // The second frame's 20 and 100 are a fraction of a second, 200 ms; the first keeps the
    // helper's default, reported as 100 ms. At 150 ms the second frame is therefore due. The last
    // argument is the number of plays, here one.
    testsupport::write_file(data / "anim.png", img::apng_file(4, 3, {{4, 3, 0, 0, red}, {4, 3, 0, 0, blue, 20, 100}}, 1));
    // GIF delays count hundredths of a second: 5 and 7 are the 50 and 70 ms reported. Zero plays
    // means without end, so at 130 ms the 120 ms round has begun again, 10 ms in, and frame 0
    // shows.
    testsupport::write_file(data / "anim.gif",
                            img::gif_file(2, 2, {red, blue}, {{0, 0, 2, 2, 0, 5}, {0, 0, 2, 2, 1, 7}}, 0));
    // Thirty bytes hold the 8 of the signature and 21 of the header chunk but not its whole
    // checksum: the file starts like a PNG and has no pixels.
    testsupport::write_file(data / "broken.png", img::png_file(3, 2, red).substr(0, 30));
    const std::string still = (data / "still.png").string(), apng = (data / "anim.png").string();
    const std::string gif = (data / "anim.gif").string(), out = (data / "frame.png").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_has;
        std::string err_has;
    };
    const Case cases[] = {
        {{"image", still}, 0, "kind still\ncanvas 3 2\nframes 1\ndelays \nplays ", ""},
        {{"image", apng}, 0, "kind apng\ncanvas 4 3\nframes 2\ndelays 100,200\nplays 1\n", ""},
        {{"image", apng, "--at", "150"}, 0, "plays 1\nframe 1\n", ""},
        {{"image", apng, "--at", "5000"}, 0, "frame 1\n", ""},  // played once: stays on the last
        {{"image", gif, "--at", "130"}, 0, "kind gif\ncanvas 2 2\nframes 2\ndelays 50,70\nplays 0\nframe 0\n", ""},
        {{"image", (data / "broken.png").string()}, 1, "", "not a picture this program decodes"},
        {{"image", (data / "missing.png").string()}, 1, "", "missing.png is missing"},
        {{"image", apng, "--at", "soon"}, 2, "", "--at takes a whole number"},
        {{"image"}, 2, "", "usage: corvane-probe image"},
        {{"image", apng, "--out", (data / "no" / "such" / "folder.png").string()}, 1, "", "cannot write"},
    };
    for (const auto& c : cases) expect(c.args, c.status, c.out_has, c.err_has);

    // The frame written is the one shown at that time, its colours unchanged.
    const std::pair<std::string, img::Rgba> frames[] = {{"50", red}, {"150", blue}};
    // 50 ms falls in the red frame's first 100 ms and 150 ms in the blue one, so a picture that
    // ignored --at would fail one of the two.
    for (const auto& [at, colour] : frames) {
        expect({"image", apng, "--at", at, "--out", out}, 0, "frame ");
        const auto written = orvelui::ImageDecoder::DecodeFile(out, orvelui::kRendererImageLimits);
        ASSERT_TRUE(written) << at;
        EXPECT_EQ(written->width, 4u);
        EXPECT_EQ(written->height, 3u);
        // The decoder gives blue first, so the expected colour is turned round. One pixel is
        // enough, as the frames are of a single colour.
        const std::vector<std::uint8_t> bgra{colour.b, colour.g, colour.r, colour.a};
        EXPECT_EQ(std::vector<std::uint8_t>(written->frames[0].begin(), written->frames[0].begin() + 4), bgra) << at;
    }
}

// Text drawn through the renderer: the glyph runs by family and the picture of the reported size.
TEST_F(CorvaneProbe, RenderTextReportsRunsAndWritesThePicture) {
    const std::string out = (data / "text.png").string();
    testsupport::write_file(data / "fake.ttf", "this is a text file, not a font\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_has;
    };
    const Case cases[] = {
        {{"render"}, 2, "usage: corvane-probe render text"},
        {{"render", "text", "--out", out}, 2, "usage: corvane-probe render text"},
        {{"render", "text", "abc"}, 2, "usage: corvane-probe render text"},
        {{"render", "text", "--size", "0", "--out", out, "a"}, 2, "--size takes a number"},
        {{"render", "text", "--size", "12px", "--out", out, "a"}, 2, "--size takes a number"},
        {{"render", "text", "--font-file", (data / "fake.ttf").string(), "--out", out, "a"}, 1, "holds no font"},
        {{"render", "text", "--out", (data / "no" / "folder.png").string(), "a"}, 1, "cannot write"},
    };
    for (const auto& c : cases) expect(c.args, c.status, "", c.err_has);

    // The cases above need no installed fonts and run everywhere; from here on the result depends
    // on the three families. A missing one skips the rest, as another font would be named in the
    // runs.
    const std::filesystem::path& doulos = testsupport::doulos_font_file();
    if (!std::filesystem::exists(doulos) || !orvelui::Fonts::SystemHasFamily(u"Noto Sans CJK SC") ||
        !orvelui::Fonts::SystemHasFamily(u"Noto Color Emoji"))
        GTEST_SKIP() << "needs fonts-sil-doulos, fonts-noto-cjk and fonts-noto-color-emoji";
    // The run borders count UTF-16 units. Six phonetic characters and a blank are 0-7, the two
    // Chinese characters 7-9, a blank is 9-10, and the emoji, a surrogate pair, takes the two
    // units 10-12.
    const ProbeRun run = probe({"render", "text", "--font-file", doulos.string(), "--family",
                                "Doulos SIL", "--out", out, "p\u02b0in\u02e5\u02e5 你好 😀"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* line : {"run 0-7 Doulos SIL\n", "run 7-9 Noto Sans CJK SC\n", "run 10-12 Noto Color Emoji\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    unsigned width = 0, height = 0;
    // sscanf matches from the first character, so the size has to be the first line of the output.
    ASSERT_EQ(std::sscanf(run.out.c_str(), "size %u %u", &width, &height), 2) << run.out;
    const auto written = orvelui::ImageDecoder::DecodeFile(out, orvelui::kRendererImageLimits);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, width);
    EXPECT_EQ(written->height, height);
    EXPECT_GT(width, height);
}

TEST_F(CorvaneProbe, OverlayDrawsEachFaceAtItsSize) {
    const std::string out = (data / "face.png").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_has;
        unsigned width, height;
    };
    const Case cases[] = {
        {{"overlay", "--out", out}, 2, "", 0, 0},
        {{"overlay", "--mode", "3", "--out", out}, 2, "", 0, 0},
        {{"overlay", "--mode", "0"}, 2, "", 0, 0},
        {{"overlay", "--mode", "0", "--out", (data / "no" / "face.png").string()}, 1, "", 0, 0},
        {{"overlay", "--mode", "0", "--out", out}, 0, "size 78 32\n", 78, 32},
        {{"overlay", "--mode", "1", "--out", out}, 0, "size 112 40\n", 112, 40},
        {{"overlay", "--mode", "2", "--buttons", "--light", "--out", out}, 0, "size 142 40\n", 142, 40},
        {{"overlay", "--mode", "0", "--text", "你好世界", "--out", out}, 0, "size 420 112\n", 420, 112},
    };
    for (const Case& c : cases) {
        // Without this a case that wrote nothing would be judged by the picture of the case before
        // it.
        std::filesystem::remove(out);
        expect(c.args, c.status, c.out_has);
        // A refused command has left no picture to measure, and the zeros in its row are only
        // fillers.
        if (c.status != 0) continue;
        const auto written = orvelui::ImageDecoder::DecodeFile(out, orvelui::kRendererImageLimits);
        ASSERT_TRUE(written) << c.out_has;
        EXPECT_EQ(written->width, c.width);
        EXPECT_EQ(written->height, c.height);
    }
}

// A card with the built-in shadow in its margin, and an animated border picture drawn as a
// nine-grid: the frame due at --at shows in the border, the shadow below the card.
TEST_F(CorvaneProbe, RenderCardDrawsTheBorderFrameDueAndTheShadow) {
    namespace images = testsupport::images;
    const std::string out = (data / "card.png").string();
    const auto apng = data / "border.png";
    // Two frames of the default 100 ms each, repeated without end: red is due at 0 ms and blue at
    // 150 ms.
    testsupport::write_file(apng, images::apng_file(12, 12, {{12, 12, 0, 0, {255, 0, 0, 255}}, {12, 12, 0, 0, {0, 0, 255, 255}}}, 0));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_has;
    };
    const Case cases[] = {
        {{"render", "card"}, 2, "usage: corvane-probe render text"},
        {{"render", "card", "--out", out, "--at", "-5"}, 2, "--at takes milliseconds"},
        {{"render", "card", "--out", out, "--size", "3"}, 2, "usage:"},
        {{"render", "card", "--out", out, "--border-image", (data / "none.png").string()}, 1, "is not a file"},
    };
    for (const auto& c : cases) expect(c.args, c.status, "", c.err_has);

    struct Frame {
        const char* at;
        std::array<int, 4> border;
    };
    for (const Frame& f : {Frame{"0", {255, 0, 0, 255}}, Frame{"150", {0, 0, 255, 255}}}) {
        const ProbeRun run = probe({"render", "card", "--border-image", apng.string(), "--at", f.at, "--out", out});
        ASSERT_EQ(run.status, 0) << run.err;
        // The card lies 48 px in from the picture's edge, which leaves room for the shadow: 48 +
        // 240 + 48 = 336 wide and 48 + 120 + 48 = 216 high, the size checked below.
        EXPECT_EQ(run.out, "card 48 48 240 120\n");
        const auto written = orvelui::ImageDecoder::DecodeFile(out, orvelui::kRendererImageLimits);
        ASSERT_TRUE(written);
        ASSERT_EQ(written->width, 336u);
        ASSERT_EQ(written->height, 216u);
        // Two pixels inside the card's left edge (48) and half way down it (48 + 60), so this is
        // the side of the border and not a corner.
        EXPECT_EQ(rgba_at(*written, 50, 108), f.border) << f.at;
        EXPECT_EQ(rgba_at(*written, 2, 2)[3], 0) << "cleared to transparent";
        // Under the middle of the card (48 + 120) and 4 px below its bottom edge at 168, where
        // nothing but the shadow is drawn.
        const auto shadow = rgba_at(*written, 168, 172);
        EXPECT_GT(shadow[3], 40) << "shadow below the card";
        EXPECT_EQ(shadow[0], 0);
    }
}

// The menu popup: where each row went, and the opening fade from nothing to the final frame.
TEST_F(CorvaneProbe, RenderMenuReportsItsRowsAndFadesIn) {
    const std::string out = (data / "menu.png").string();
    expect({"render", "menu"}, 2, "", "usage:");
    // Reads the file again at each call, since each run writes to the same path. A picture that
    // cannot be decoded gives -1, which differs from a transparent 0.
    auto alpha_at = [&](std::uint32_t x, std::uint32_t y) {
        const auto written = orvelui::ImageDecoder::DecodeFile(out, orvelui::kRendererImageLimits);
        return written ? static_cast<int>(written->frames[0][(std::size_t{y} * written->width + x) * 4 + 3]) : -1;
    };
    const ProbeRun opening = probe({"render", "menu", "--at", "0", "--out", out});
    ASSERT_EQ(opening.status, 0) << opening.err;
    EXPECT_EQ(alpha_at(30, 30), 0);
    const ProbeRun open = probe({"render", "menu", "--at", "150", "--out", out});
    ASSERT_EQ(open.status, 0) << open.err;
    EXPECT_EQ(alpha_at(30, 30), 255);
    // The fade changes the picture only: the rows are reported at the same places from the first
    // moment.
    EXPECT_EQ(open.out, opening.out);
    const ProbeRun unasked = probe({"render", "menu", "--out", out});
    ASSERT_EQ(unasked.status, 0) << unasked.err;
    EXPECT_EQ(alpha_at(30, 30), 255) << "without --at the menu is drawn fully open";
    // Position 0 means that the output begins with this row. It starts at 20, 20, so the point 30,
    // 30 measured above lies inside it.
    EXPECT_EQ(open.out.find("item 0 20 20 "), 0u) << open.out;
    for (const char* row : {" 中文\n", " English\n", " 皮肤 Skins\n", " IPA\n", " 深色 Dark\n", " 云候选 Cloud\n", "separator 20 "})
        EXPECT_NE(open.out.find(row), std::string::npos) << row << "\n" << open.out;
}

// A candidate page drawn as the candidate window lays it out: one row line each, and the
// picture of the reported size.
TEST_F(CorvaneProbe, RenderCandidatesReportsRowsAndWritesThePicture) {
    const std::string out = (data / "page.png").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_has;
    };
    const Case cases[] = {
        {{"render", "candidates", "--out", out}, 2, "usage:"},
        {{"render", "candidates", "--sample", "--scheme", "quanpin", "nihao", "--out", out}, 2, "usage:"},
        {{"render", "candidates", "--sample"}, 2, "usage:"},
        {{"render", "candidates", "--sample", "--columns", "0", "--out", out}, 2, "small whole number"},
        {{"render", "candidates", "--sample", "--scale", "x", "--out", out}, 2, "small whole number"},
        {{"render", "candidates", "--sample", "--out", out}, 1, "Cannot load IPA font"},
    };
    // Has to run before the fonts are copied below: the last case expects the message about the
    // missing IPA font, with a folder that holds only the table.
    for (const auto& c : cases) expect(c.args, c.status, "", c.err_has);

    if (!testsupport::copy_ipa_fonts(data / "ipa")) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    struct Run {
        std::vector<std::string> args;
        std::string first_row;
        std::size_t rows;
    };
    // Zero rows means that their number is not checked, as for the page that comes from the
    // dictionary. The grid must report the same nine rows as the plain list.
    const Run runs[] = {
        {{"--sample"}, "你好 | ni˨˩˦ xau˨˩˦\n", 9},
        {{"--sample", "--grid", "--columns", "3", "--selected", "4", "--scale", "2"}, "你好 | ni˨˩˦ xau˨˩˦\n", 9},
        {{"--scheme", "quanpin", "nihao"}, "你好 | ", 0},
    };
    for (const Run& r : runs) {
        std::vector<std::string> args{"render", "candidates"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.insert(args.end(), {"--out", out});
        const ProbeRun run = probe(args);
        ASSERT_EQ(run.status, 0) << run.err;
        unsigned width = 0, height = 0;
        ASSERT_EQ(std::sscanf(run.out.c_str(), "size %u %u", &width, &height), 2) << run.out;
        const std::size_t first = run.out.find("row 0 ");
        ASSERT_NE(first, std::string::npos) << run.out;
        EXPECT_NE(run.out.find(r.first_row, first), std::string::npos) << run.out;
        if (r.rows > 0) {
            // Rows are counted from 0, so the ninth is "row 8 ". The blank after the number keeps
            // "row 8" from matching a longer number.
            EXPECT_NE(run.out.find("row " + std::to_string(r.rows - 1) + " "), std::string::npos) << run.out;
        }
        const auto written = orvelui::ImageDecoder::DecodeFile(out, orvelui::kRendererImageLimits);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->width, width);
        EXPECT_EQ(written->height, height);
    }
}

// The candidate window as a picture: the page in a card with the pager under it, the card's
// shadow in the transparent margin around it. The picture goes to `pictures`: the data folder
// may be the prepared one, which tests only read.
void expect_candidate_window(const std::filesystem::path& data, const std::filesystem::path& pictures,
                             const std::vector<std::string>& page, const std::string& first_row) {
    const std::string out = (pictures / "window.png").string();
    std::vector<std::string> args{"render", "candidates", "--window"};
    args.insert(args.end(), page.begin(), page.end());
    args.insert(args.end(), {"--out", out});
    // Uses a probe started for the given folder, which need not be the fixture's. An ASSERT in
    // here leaves only this function, and the calling test goes on.
    const ProbeRun run = run_probe(data, args);
    ASSERT_EQ(run.status, 0) << run.err;
    unsigned width = 0, height = 0;
    float x = 0, y = 0, w = 0, h = 0;
    // Six values: two from the size line and four from the card line that must follow it directly.
    ASSERT_EQ(std::sscanf(run.out.c_str(), "size %u %u\ncard %f %f %f %f", &width, &height, &x, &y, &w, &h), 6) << run.out;
    EXPECT_EQ(x, 48);
    EXPECT_EQ(y, 48);
    EXPECT_NE(run.out.find("row 0 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(first_row), std::string::npos) << run.out;
    const std::size_t pager = run.out.find("\npager ");
    ASSERT_NE(pager, std::string::npos) << run.out;
    float px = 0, py = 0, pw = 0, ph = 0;
    // Starts at the newline that was found, so that the format is matched from the beginning of
    // the pager's line.
    ASSERT_EQ(std::sscanf(run.out.c_str() + pager, "\npager %f %f %f %f", &px, &py, &pw, &ph), 4) << run.out;
    EXPECT_GT(pw, 0);
    EXPECT_LE(px + pw, x + w) << "the pager lies inside the card";
    EXPECT_LE(py + ph, y + h);

    const auto written = orvelui::ImageDecoder::DecodeFile(out, orvelui::kRendererImageLimits);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->width, width);
    ASSERT_EQ(written->height, height);
    EXPECT_EQ(rgba_at(*written, 1, 1)[3], 0) << "cleared to transparent";
    // The column through the middle of the card, used for both points: its centre, which must be
    // fully opaque, and 4 px below its bottom edge, where the shadow must be visible but let the
    // background through.
    const auto mid_x = static_cast<std::uint32_t>(x + w / 2);
    EXPECT_EQ(rgba_at(*written, mid_x, static_cast<std::uint32_t>(y + h / 2))[3], 255) << "the card is opaque";
    const auto shadow = rgba_at(*written, mid_x, static_cast<std::uint32_t>(y + h + 4));
    EXPECT_GT(shadow[3], 20) << "shadow below the card";
    EXPECT_LT(shadow[3], 255);
    EXPECT_EQ(shadow[0], 0) << "the shadow is black";
}

TEST_F(CorvaneProbe, RenderCandidatesWindowDrawsCardListPagerAndShadow) {
    const std::string out = (data / "window.png").string();
    // --scale is taken for a plain page but refused together with --window. This needs no fonts
    // and so comes before the skip.
    expect({"render", "candidates", "--window", "--sample", "--scale", "2", "--out", out}, 2, "", "usage:");
    if (!testsupport::copy_ipa_fonts(data / "ipa")) GTEST_SKIP() << "needs fonts-sil-doulos and fonts-sil-charis";
    expect_candidate_window(data.path(), data.path(), {"--sample"}, "你好 | ni˨˩˦ xau˨˩˦\n");
    expect_candidate_window(data.path(), data.path(), {"--scheme", "quanpin", "nihao"}, "你好 | ");
}

// The prepared data folder: the real dictionary and fonts.
TEST(CorvaneProbeRealData, CandidateWindowForNihaoHasAShadowBelowTheCard) {
    const std::filesystem::path prepared = CORVANE_PREPARED_DATA;
    if (!std::filesystem::is_regular_file(prepared / "orvel.db") ||
        !std::filesystem::is_regular_file(prepared / "ipa" / "DoulosSIL-Regular.ttf"))
        GTEST_SKIP() << prepared.string() << " has not been prepared (tools/prepare-resources.py)";
    testsupport::TempDir home;
    // HOME and the settings folder both point to an empty temporary folder, so the picture does
    // not depend on the settings of whoever runs the test.
    testsupport::ScopedEnv home_env("HOME", home.path().string());
    testsupport::ScopedEnv config_dir("TARNWICK_IME_CONFIG_DIR", home.path().string());
    expect_candidate_window(prepared, home.path(), {"--scheme", "quanpin", "nihao"}, "你好 | ");
}

TEST_F(CorvaneProbe, SkinSubcommands) {
    const auto skins = data / "skins";
    testsupport::SkinText dusk{.id = "dusk"};
    // The quotes belong to the value, which goes into the skin's TOML text as it stands. The base
    // makes this a dark skin, so with --theme light `resolve` must fall back to fluent.
    dusk.base = "\"night\"";
    dusk.window = "corner_radius_dip = 12";
    testsupport::write_skin(skins, "dusk", dusk.text());
    testsupport::SkinText warned{.id = "warned"};
    // Schema 2 asks for a base of "canvas", which this skin lacks. It stays usable, so `check`
    // says ok with a warning, and `list` names it both as a skin and as a problem.
    warned.schema = "2";
    testsupport::write_skin(skins, "warned", warned.text());
    testsupport::write_skin(skins, "broken", "schema_version = 3\n");
    // Below `default` lie the built-in skins: this one resolves as a base with no external skin,
    // and its page_arrows must show in the result.
    testsupport::write_skin(skins / "default", "wechat",
                            "schema_version = 1\nid = \"wechat\"\n[candidate_window]\npage_arrows = true\n");
    const std::string folder = skins.string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_has;
        std::string err_has;
    };
    // An alpha of 80 in hex is 128, and 128 / 255 gives the 0.502 expected. "../skins/dusk" would
    // lead to a skin that exists and must still be refused, since an ID is a folder's name and not
    // a path. The radius of 12 comes from dusk's own text; fluent has 6.
    const Case cases[] = {
        {{"skin", "color", "#FFFFFF80"}, 0, "rgba(255, 255, 255, 0.502)\n", ""},
        {{"skin", "color", " rgb(1,2,3) "}, 0, "rgba(1, 2, 3, 1.000)\n", ""},
        {{"skin", "color", "auto"}, 0, "fallback\n", ""},
        {{"skin", "check", folder, "dusk"}, 0, "ok\n", ""},
        {{"skin", "check", folder, "warned"}, 0, "ok\nwarning schema_version = 2 需要 base = \"canvas\"", ""},
        {{"skin", "check", folder, "broken"}, 1, "", "仅支持 schema_version 1 或 2\n"},
        {{"skin", "check", folder, "../skins/dusk"}, 1, "", "目录名不是有效的外部皮肤 ID\n"},
        {{"skin", "list", folder}, 0,
         "skin dusk Skin dusk\nskin warned Skin warned\nproblem broken 仅支持 schema_version 1 或 2\nproblem warned ",
         ""},
        {{"skin", "list"}, 0, "problem broken", ""},  // the data folder's skins folder
        {{"skin", "resolve", "fluent", "--theme", "dark"}, 0,
         "base=fluent external=-\npage_arrows=false fit_content=false expand_panel=false\n"
         "background=#202020FF border=#9B9B9B2E text=#E9E8E8FF candidate_text=#E9E8E8FF preedit_text=#E9E8E8FF\n"
         "corner_radius_dip=6\n",
         ""},
        {{"skin", "resolve", "dusk", "--skins", folder}, 0,
         "base=fluent external=dusk\npage_arrows=false fit_content=false expand_panel=false\n"
         "background=#16262FFF border=#0000001F text=#E6F1F4FF candidate_text=#E6F1F4FF preedit_text=#E6F1F4FF\n"
         "corner_radius_dip=12\n",
         ""},
        {{"skin", "resolve", "dusk", "--theme", "light"}, 0, "base=fluent external=-\n", ""},  // dark only
        {{"skin", "resolve", "wechat", "--layout", "horizontal"}, 0, "base=wechat external=-\npage_arrows=true ", ""},
        {{"skin", "resolve", "dusk", "--theme", "dim"}, 2, "", "unknown option --theme dim"},
        {{"skin", "check", folder}, 2, "", "usage: corvane-probe skin"},
        {{"skin"}, 2, "", "usage: corvane-probe skin"},
    };
    for (const auto& c : cases) expect(c.args, c.status, c.out_has, c.err_has);
}

// The data folder prepared for the build (build/data beside this build's folder), when it is there.
TEST_F(CorvaneProbe, SkinsOfThePreparedDataFolder) {
    const std::filesystem::path prepared = testsupport::build_dir().parent_path() / "data";
    if (!std::filesystem::is_directory(prepared / "skins" / "default")) GTEST_SKIP() << "no prepared data folder";
    // run_probe(), because the fixture's probe looks at the small folder of this test and not at
    // the prepared one.
    const ProbeRun list = run_probe(prepared, {"skin", "list"});
    EXPECT_EQ(list.status, 0);
    // The word must be missing from the whole list, so one prepared skin with a warning is enough
    // to fail here.
    EXPECT_EQ(list.out.find("problem"), std::string::npos) << list.out;
    const ProbeRun resolve = run_probe(prepared, {"skin", "resolve", "fluent", "--theme", "dark"});
    EXPECT_EQ(resolve.status, 0);
    EXPECT_NE(resolve.out.find("base=fluent "), std::string::npos) << resolve.out;
    EXPECT_NE(resolve.out.find("background=#202020FF"), std::string::npos) << resolve.out;
}

}  // namespace
