#include "services/voice/cue_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include "services/voice/microphone_capture.h"
#include "services/voice/voice_controller.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/test_support.h"

namespace voice {
namespace {

using namespace std::chrono_literals;

// The loudest 20 ms the sound server's monitor carries while `action` runs and after: until a
// block louder than `expected` came (at most 30 s) when a sound is expected, else for 600 ms in
// which nothing may sound.
double loudest_while(const std::function<void()>& action, std::optional<double> expected = std::nullopt) {
    std::atomic<double> loudest{0.0};
    MicrophoneCapture capture(platform::make_pulse_capture_source());
    EXPECT_TRUE(capture.start([&](const float* frames, std::size_t count) {
        const double rms = rms_of(frames, count);
        if (count >= 160 && rms > loudest) loudest = rms;
    }));
    action();
    if (expected)
        testsupport::poll_until([&] { return loudest > *expected; });
    else
        std::this_thread::sleep_for(600ms);
    capture.stop();
    return loudest;
}

TEST(CuePlayer, AMissingCueIsReportedAndTheOtherStillPlays) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const auto missing = daemon.folder() / "start.mp3";
    const auto end_cue = daemon.folder() / "end.wav";
    testsupport::write_tone_wav(end_cue, 660, 0.5, 0.3, 44100);

    CuePlayer player;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(player.initialize(missing, end_cue, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[AUDIO] Failed to load start cue: " + missing.string() + "\n");

    EXPECT_LT(loudest_while([&] { player.play_start(); }), 0.01);
    EXPECT_GT(loudest_while(
                  [&] {
                      player.play_end();
                      player.play_end();  // restarts it
                  },
                  0.2),
              0.2);

    player.shutdown();
    testing::internal::CaptureStdout();
    EXPECT_LT(loudest_while([&] { player.play_end(); }), 0.01);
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
