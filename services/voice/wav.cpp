/*
 * Turns float samples into a WAV held in memory. encode_wav checks rate and length first, writes
 * the header through the little-endian helpers, then converts and appends the samples one by one,
 * checking each on the way. A refused input leaves as VoiceError, and a partly filled vector is
 * dropped with it.
 */
#include "services/voice/wav.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "services/voice/voice_error.h"

namespace voice {

namespace {

constexpr std::size_t kWavHeaderBytes = 44;
// The RIFF size field must stay within 32 bits.
constexpr std::size_t kWavHardSampleLimit = 2147483629;

void append_u16_le(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append_tag(std::vector<std::uint8_t>& out, std::string_view tag) {
    out.insert(out.end(), tag.begin(), tag.end());
}

}  // namespace

std::int16_t pcm16_sample(float sample) {
    // NaN compares false with both bounds and would pass through the clamp, and converting it to
    // an integer is undefined, so it is settled first. 0.5 becomes 16383.
    const float clamped = std::isnan(sample) ? 1.0f : std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(clamped * 32767.0f);
}

void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

std::vector<std::uint8_t> encode_wav(std::span<const float> samples, int sample_rate,
                                     std::size_t max_samples) {
    if (sample_rate != kWavSampleRate || samples.size() > max_samples ||
        samples.size() > kWavHardSampleLimit)
        throw VoiceError("Expected mono 16 kHz audio within the selected WAV sample limit");
    // The limit check above keeps this within 32 bits, with the 36 added below: 2147483629 samples
    // give 4294967258 data bytes and a size field of 4294967294.
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(kWavHeaderBytes + data_bytes);
    append_tag(out, "RIFF");
    // Counts what follows this field: the 44 header bytes less 8, plus the data. 16000 samples
    // give 32036.
    append_u32_le(out, 36 + data_bytes);
    append_tag(out, "WAVE");
    append_tag(out, "fmt ");
    append_u32_le(out, 16);
    append_u16_le(out, 1);  // PCM
    append_u16_le(out, 1);  // mono
    append_u32_le(out, kWavSampleRate);
    append_u32_le(out, kWavSampleRate * 2);
    append_u16_le(out, 2);
    append_u16_le(out, 16);
    append_tag(out, "data");
    append_u32_le(out, data_bytes);
    for (const float sample : samples) {
        if (!std::isfinite(sample)) throw VoiceError("Audio contains a non-finite sample");
        append_u16_le(out, static_cast<std::uint16_t>(pcm16_sample(sample)));
    }
    return out;
}

std::vector<std::uint8_t> make_silence_wav(std::size_t samples) {
    const std::vector<float> silence(samples, 0.0f);
    return encode_wav(silence, kWavSampleRate, samples);
}

}  // namespace voice
