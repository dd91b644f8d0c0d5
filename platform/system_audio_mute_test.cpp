#include "platform/system_audio_mute.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "platform/sound_output.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

constexpr const char* kMuteStateFileName = "mute_state.txt";

using namespace std::chrono_literals;

// The test binary started with this variable set to a state file mutes the sound server's inputs,
// writes "child-ready" beside the state file and waits to be killed, before any test runs.
constexpr const char* kMuteChildVariable = "CORVANE_TEST_MUTE_CHILD_STATE";

[[maybe_unused]] const bool mute_child = [] {
    const char* state = std::getenv(kMuteChildVariable);
    if (!state) return false;
    SystemAudioMute muting{std::filesystem::path(state)};
    muting.mute();
    testsupport::write_file(std::filesystem::path(state).parent_path() / "child-ready", "");
    for (;;) pause();
}();

using testsupport::PulsePlayer;
using testsupport::sink_input_of;

// The sound server and the other programs answer in their own time.
bool eventually(const std::function<bool()>& condition) { return testsupport::poll_until(condition); }

// A second run of this binary that mutes the sound server's inputs into `state` and waits, as a
// server in the middle of a dictation; killed (SIGKILL, as a crash) by kill() or at the latest when
// the object goes.
class MutingRun {
public:
    explicit MutingRun(const std::filesystem::path& state) {
        {
            testsupport::ScopedEnv role(kMuteChildVariable, state.string());
            pid_ = platform::spawn_process(platform::current_executable_path(), {}).pid;
        }
        ready_ = pid_ > 0 && eventually([&] { return std::filesystem::exists(state.parent_path() / "child-ready"); });
    }
    ~MutingRun() { kill(); }
    MutingRun(const MutingRun&) = delete;
    MutingRun& operator=(const MutingRun&) = delete;

    // It has muted and waits.
    bool ready() const { return ready_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        platform::wait_process(pid_);
        pid_ = -1;
    }

private:
    int pid_ = -1;
    bool ready_ = false;
};

TEST(SystemAudioMute, StateFileLines) {
    using Entry = SystemAudioMute::Entry;
    EXPECT_EQ(SystemAudioMute::parse_state("0\t5:100\n1\t7:200\r\n0\t\n0\nx\t9:1"),
              (std::vector<Entry>{{false, "5:100"}, {true, "7:200"}, {false, "9:1"}}));
    EXPECT_EQ(SystemAudioMute::format_state({{false, "5:100"}, {false, ""}, {true, "7:1"}}),
              "0\t5:100\n1\t7:1\n");
    // With a program's restore identity, its characters that would break the line escaped.
    const std::vector<Entry> identified{{false, "5:100", 77, "sink-input-by-application-name:a\tb\\c\nd"},
                                        {false, "6:100", 4294967295u, "sink-input-by-media-role:music"}};
    const std::string text = SystemAudioMute::format_state(identified);
    EXPECT_EQ(text,
              "0\t5:100\t77\tsink-input-by-application-name:a\\tb\\\\c\\nd\n"
              "0\t6:100\t4294967295\tsink-input-by-media-role:music\n");
    EXPECT_EQ(SystemAudioMute::parse_state(text), identified);
    // A server field that is no number drops the identity, never the entry.
    EXPECT_EQ(SystemAudioMute::parse_state("0\t5:100\tx\tsink-input-by-media-role:music\n"),
              (std::vector<Entry>{{false, "5:100"}}));
}

TEST(SystemAudioMute, APeriodMutesOthersOnlyAndRestoresWhatItMuted) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const auto state = daemon.folder() / kMuteStateFileName;
    PulsePlayer playing;
    PulsePlayer already_muted;
    ASSERT_TRUE(sink_input_of(playing.pid()) && sink_input_of(already_muted.pid()));
    already_muted.set_muted(true);
    ASSERT_TRUE(eventually([&] { return already_muted.muted(); }));

    // Our own sounds (the cues) are never muted.
    const auto cue = daemon.folder() / "cue.wav";
    testsupport::write_tone_wav(cue, 440, 0.2, 3.0);
    const auto output = SoundOutput::open("cues");
    ASSERT_TRUE(output);
    const auto tone = decode_sound_file(cue);
    ASSERT_TRUE(tone);
    ASSERT_TRUE(output->play("start", std::make_shared<const SoundSamples>(*tone)));
    ASSERT_TRUE(eventually([] { return sink_input_of(getpid()).has_value(); }));

    SystemAudioMute muting(state);
    muting.mute();
    EXPECT_TRUE(playing.muted());
    EXPECT_TRUE(already_muted.muted());
    EXPECT_FALSE(sink_input_of(getpid())->muted);
    EXPECT_EQ(testsupport::read_file(state), "0\t" + playing.id() + "\n");
    struct stat info {};
    ASSERT_EQ(stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    PulsePlayer late;
    ASSERT_TRUE(sink_input_of(late.pid()));
    EXPECT_TRUE(eventually([&] { return late.muted(); }))
        << "an input that starts mid-period is muted at once";
    EXPECT_TRUE(eventually([&] {
        return testsupport::read_file(state) == "0\t" + playing.id() + "\n0\t" + late.id() + "\n";
    }));

    muting.restore();
    EXPECT_FALSE(playing.muted());
    EXPECT_FALSE(late.muted());
    EXPECT_TRUE(already_muted.muted());
    EXPECT_FALSE(std::filesystem::exists(state));
}

TEST(SystemAudioMute, ARunKilledMidPeriodIsRepairedByTheNextRestore) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const auto state = daemon.folder() / kMuteStateFileName;
    PulsePlayer first;
    PulsePlayer second;
    ASSERT_TRUE(sink_input_of(first.pid()) && sink_input_of(second.pid()));

    MutingRun run(state);
    ASSERT_TRUE(run.ready());
    run.kill();
    ASSERT_TRUE(first.muted() && second.muted());

    // An input the earlier run did not list stays as it is.
    PulsePlayer unlisted;
    ASSERT_TRUE(sink_input_of(unlisted.pid()));
    unlisted.set_muted(true);
    ASSERT_TRUE(eventually([&] { return unlisted.muted(); }));

    SystemAudioMute muting(state);
    muting.restore();
    EXPECT_FALSE(first.muted());
    EXPECT_FALSE(second.muted());
    EXPECT_TRUE(unlisted.muted());
    EXPECT_FALSE(std::filesystem::exists(state));
}

// The state file stays until a server has settled all of it: without a server, and when the server
// stops answering mid-period, the restore ends and the file keeps what is still muted for the next.
TEST(SystemAudioMute, AStateFileStaysUntilAServerSettlesIt) {
    {
        testsupport::TempDir dir;
        testsupport::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "none").string());
        const auto state = dir / kMuteStateFileName;
        testsupport::write_file(state, "0\t1:1\n");
        SystemAudioMute muting(state);
        muting.mute();  // no server: no period
        muting.restore();
        EXPECT_EQ(testsupport::read_file(state), "0\t1:1\n");
    }
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const auto state = daemon.folder() / kMuteStateFileName;
    PulsePlayer playing;
    ASSERT_TRUE(sink_input_of(playing.pid()));
    SystemAudioMute muting(state);
    muting.mute();
    ASSERT_TRUE(playing.muted());
    EXPECT_TRUE(daemon.returns_while_silent([&] { muting.restore(); }));
    EXPECT_TRUE(playing.muted());
    EXPECT_EQ(testsupport::read_file(state), "0\t" + playing.id() + "\n");
    muting.restore();
    EXPECT_FALSE(playing.muted());
    EXPECT_FALSE(std::filesystem::exists(state));
}

// The sound server remembers a program's mute by its restore identity (module-stream-restore), so a
// program whose muted stream ends starts its next stream muted. That stream is unmuted too, whether
// it began during the dictation, after it, or before the next start of a run that was killed
// mid-dictation; and the program's later streams start unmuted.
TEST(SystemAudioMute, AProgramsNextStreamIsNotLeftMuted) {
    enum class When { during, after, after_a_crash };
    const std::vector<std::string> radio{"--client-name=radio", "--property=media.name=news"};
    for (const When when : {When::during, When::after, When::after_a_crash}) {
        SCOPED_TRACE(static_cast<int>(when));
        testsupport::PulseDaemon daemon({.stream_restore = true});
        ASSERT_TRUE(daemon.running());
        const auto state = daemon.folder() / kMuteStateFileName;
        auto first = std::make_unique<PulsePlayer>(radio);
        ASSERT_TRUE(sink_input_of(first->pid()));
        std::unique_ptr<PulsePlayer> second;
        if (when == When::after_a_crash) {
            MutingRun run(state);
            ASSERT_TRUE(run.ready());
            ASSERT_TRUE(first->muted());
            first.reset();
            second = std::make_unique<PulsePlayer>(radio);
            ASSERT_TRUE(second->muted()) << "the server remembered the mute";
            run.kill();
            SystemAudioMute(state).restore();
        } else {
            SystemAudioMute muting(state);
            muting.mute();
            ASSERT_TRUE(first->muted());
            first.reset();
            if (when == When::during) {
                second = std::make_unique<PulsePlayer>(radio);
                ASSERT_TRUE(second->muted()) << "the server remembered the mute";
            }
            muting.restore();
            if (when == When::after) second = std::make_unique<PulsePlayer>(radio);
        }
        ASSERT_TRUE(sink_input_of(second->pid()));
        EXPECT_FALSE(second->muted());
        PulsePlayer third(radio);
        ASSERT_TRUE(sink_input_of(third.pid()));
        EXPECT_FALSE(third.muted()) << "nor are its later streams";
        EXPECT_FALSE(std::filesystem::exists(state));
    }
}

}  // namespace
}  // namespace platform
