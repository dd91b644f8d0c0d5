#include "services/voice/cue_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "services/voice/microphone_capture.h"
#include "services/voice/voice_controller.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/test_support.h"

namespace voice {
namespace {

using namespace std::chrono_literals;

// The loudest 20 ms the sound server's monitor carries while `action` runs and a little after.
double loudest_while(const std::function<void()>& action) {
    std::atomic<double> loudest{0.0};
    MicrophoneCapture capture(make_pulse_capture_source());
    EXPECT_TRUE(capture.start([&](const float* frames, std::size_t count) {
        const double rms = rms_of(frames, count);
        if (count >= 160 && rms > loudest) loudest = rms;
    }));
    action();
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
    EXPECT_GT(loudest_while([&] {
                  player.play_end();
                  player.play_end();  // restarts it
              }),
              0.2);

    player.shutdown();
    testing::internal::CaptureStdout();
    EXPECT_LT(loudest_while([&] { player.play_end(); }), 0.01);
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
