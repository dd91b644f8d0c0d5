#include "services/voice/cue_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>

#include "services/voice/microphone_capture.h"
#include "services/voice/voice_controller.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/test_support.h"

namespace voice {
namespace {

using namespace std::chrono_literals;

// The sound server's monitor, listened to from its first block on (its stream then runs): the
// loudest 20 ms it carried, and the last.
class Monitor {
public:
    Monitor() : capture_(platform::make_pulse_capture_source()) {
        EXPECT_TRUE(capture_.start([this](const float* frames, std::size_t count) {
            const double rms = rms_of(frames, count);
            if (count >= 160 && rms > loudest_) loudest_ = rms;
            last_ = rms;
            ++blocks_;
        }));
        EXPECT_TRUE(testsupport::poll_until([this] { return blocks_ > 0; })) << "the monitor is not running";
    }
    ~Monitor() { capture_.stop(); }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Waits (up to 30 s) until a block louder than `level` came.
    bool heard_above(double level) {
        return testsupport::poll_until([&] { return loudest_ > level; });
    }
    // Waits (up to 30 s) until a silent block came.
    bool quiet() {
        const std::size_t seen = blocks_;
        return testsupport::poll_until([&] { return blocks_ > seen && last_ < 0.01; });
    }
    double loudest() const { return loudest_; }

private:
    MicrophoneCapture capture_;
    std::atomic<double> loudest_{0.0};
    std::atomic<double> last_{0.0};
    std::atomic<std::size_t> blocks_{0};
};

// A soft tone (an rms of about 0.035) played by a player of its own after an action that must
// stay silent: once the monitor has heard it, a sound the action had started would have been
// heard too. The loudest the monitor carried until then.
constexpr double kSoftAmplitude = 0.05;
double loudest_until_soft_tone(const std::function<void()>& action, CuePlayer& soft) {
    Monitor monitor;
    action();
    soft.play_end();
    EXPECT_TRUE(monitor.heard_above(kSoftAmplitude / 3)) << "the soft tone was not heard";
    return monitor.loudest();
}

TEST(CuePlayer, AMissingCueIsReportedAndTheOtherStillPlays) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const auto missing = daemon.folder() / "start.mp3";
    const auto end_cue = daemon.folder() / "end.wav";
    const auto soft_cue = daemon.folder() / "soft.wav";
    testsupport::write_tone_wav(end_cue, 660, 0.5, 0.3, 44100);
    testsupport::write_tone_wav(soft_cue, 440, kSoftAmplitude, 0.5, 44100);
    CuePlayer soft;
    ASSERT_TRUE(soft.initialize(soft_cue, soft_cue, true));

    CuePlayer player;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(player.initialize(missing, end_cue, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[AUDIO] Failed to load start cue: " + missing.string() + "\n");

    EXPECT_LT(loudest_until_soft_tone([&] { player.play_start(); }, soft), 0.1);
    {
        Monitor monitor;
        player.play_end();
        player.play_end();  // restarts it
        EXPECT_TRUE(monitor.heard_above(0.2));
        player.shutdown();
        EXPECT_TRUE(monitor.quiet()) << "the end cue is still heard";
    }
    testing::internal::CaptureStdout();
    EXPECT_LT(loudest_until_soft_tone([&] { player.play_end(); }, soft), 0.1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Whether the sound server's monitor carries a loud 20 ms while `play` runs, again every half
// second, for up to 30 s.
bool heard(const std::function<void()>& play) {
    std::atomic<double> loudest{0.0};
    MicrophoneCapture capture(platform::make_pulse_capture_source());
    if (!capture.start([&](const float* frames, std::size_t count) {
            const double rms = rms_of(frames, count);
            if (count >= 160 && rms > loudest) loudest = rms;
        }))
        return false;
    auto next = std::chrono::steady_clock::now();
    const bool loud = testsupport::poll_until([&] {
        if (std::chrono::steady_clock::now() >= next) {
            play();
            next = std::chrono::steady_clock::now() + 500ms;
        }
        return loudest > 0.2;
    });
    capture.stop();
    return loud;
}

// The sound server restarts under the player: the next play connects anew and is heard.
TEST(CuePlayer, ARestartedSoundServerIsFoundAtTheNextPlay) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const auto cue = daemon.folder() / "end.wav";
    testsupport::write_tone_wav(cue, 660, 0.5, 0.3, 44100);
    CuePlayer player;
    ASSERT_TRUE(player.initialize(cue, cue, true));
    ASSERT_TRUE(heard([&] { player.play_end(); }));
    ASSERT_TRUE(daemon.restart());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(heard([&] { player.play_end(); }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CuePlayer, TheEngineStartsAtTheFirstPlayAndAFailureIsFinal) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "none").string());
    CuePlayer player;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(player.initialize(dir / "start.mp3", dir / "end.mp3", false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    player.play_start();
    player.play_end();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] CuePlayer engine init failed.\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(player.initialize(dir / "start.mp3", dir / "end.mp3", true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] CuePlayer engine init failed.\n");
}

}  // namespace
}  // namespace voice
