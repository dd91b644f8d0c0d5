#pragma once
// The one WAV writer: 16 kHz mono 16-bit PCM in the canonical 44-byte RIFF layout, for uploads
// and for the silence of the connection test.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace voice {

inline constexpr int kWavSampleRate = 16000;
// 44 + 2 x this = 20 MiB, the largest upload.
inline constexpr std::size_t kUploadSampleLimit = 10485738;

// One sample as 16-bit PCM: clamped to -1..1 (NaN counts as 1), times 32767, truncated toward
// zero, so -32768 never occurs.
std::int16_t pcm16_sample(float sample);

// Appends `value` least significant byte first.
void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value);

// Clamps to -1..1, scales by 32767 and truncates toward zero. Throws VoiceError for a sample rate
// other than 16000, more than `max_samples` samples, or a sample that is not finite.
std::vector<std::uint8_t> encode_wav(std::span<const float> samples, int sample_rate,
                                     std::size_t max_samples);

// `seconds` of silence (the connection test uploads one).
std::vector<std::uint8_t> make_silence_wav(std::size_t samples = kWavSampleRate);

}  // namespace voice
