/*
 * Checks that decoding keeps a short file's rate, channels and length, and refuses a file that is
 * too long, is not sound or does not exist.
 */
#include "platform/sound_output.h"

#include <gtest/gtest.h>

#include "tests/support/pulse_daemon.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

TEST(SoundOutput, DecodesShortSoundFilesOnly) {
    testsupport::TempDir dir;
    testsupport::write_tone_wav(dir / "tone.wav", 440, 0.5, 0.25, 44100);
    const auto tone = decode_sound_file(dir / "tone.wav");
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->rate, 44100);
    EXPECT_EQ(tone->channels, 1);
    // 0.25 s at 44,100 frames a second, one channel.
    EXPECT_EQ(tone->samples.size(), 11025u);

    // 31 s at 48 kHz is 1,488,000 frames, just over the limit of 1,440,000.
    testsupport::write_tone_wav(dir / "long.wav", 440, 0.5, 31.0, 48000);
    testsupport::write_file(dir / "text.wav", "not a sound");
    for (const char* refused : {"long.wav", "text.wav", "missing.wav"})
        EXPECT_EQ(decode_sound_file(dir / refused), std::nullopt) << refused;
}

}  // namespace
}  // namespace platform
