#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/sound_capture.h"
#include "platform/system_audio_mute.h"
#include "services/voice/cue_player.h"
#include "services/voice/microphone_capture.h"
#include "services/voice/voice_service.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/test_support.h"

namespace voice {
namespace {

// A sound server that stops answering costs each user a limit, never a hang: the microphone does
// not start (and says so), a recording it went silent under ends, muting starts nothing, a cue
// stays silent, a state file waits for a server that answers.
TEST(SilentSoundServer, EveryWaitOfVoiceInputEnds) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const auto state = daemon.folder() / kMuteStateFileName;
    MicrophoneCapture recording(platform::make_pulse_capture_source());
    ASSERT_TRUE(recording.start([](const float*, std::size_t) {}));
    struct Case {
        std::string what;
        std::function<void()> action;
    };
    bool capture_started = true;
    const Case cases[] = {
        {"starting the microphone",
         [&] {
             MicrophoneCapture capture(platform::make_pulse_capture_source());
             capture_started = capture.start([](const float*, std::size_t) {});
         }},
        {"ending a recording", [&] { recording.stop(); }},
        {"playing a cue",
         [&] {
             CuePlayer cues;
             cues.initialize(daemon.folder() / "start.wav", daemon.folder() / "end.wav", false);
             cues.play_start();
         }},
        {"muting", [&] { platform::SystemAudioMute(state).mute(); }},
        {"restoring a state file",
         [&] {
             testsupport::write_file(state, "0\t1:1\n");
             platform::SystemAudioMute(state).restore();
         }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(daemon.returns_while_silent(c.action)) << c.what;
    }
    EXPECT_FALSE(capture_started);
    EXPECT_TRUE(std::filesystem::exists(state)) << "kept until a server settles it";
    platform::SystemAudioMute(state).restore();
    EXPECT_FALSE(std::filesystem::exists(state));
}

}  // namespace
}  // namespace voice
