/*
 * Decodes short sound files into memory and plays them on named PulseAudio streams that share one
 * connection. play() sets up a stream under the loop's lock and returns; the stream's write
 * callback then copies samples out on the loop thread as the server asks for them. A name has one
 * record, reused by later plays, so a new sound replaces the old one under that name while other
 * names play on.
 */
#include "platform/sound_output.h"

#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>

#include "platform/sound_server.h"

namespace platform {

namespace {

// Longer files are not short sounds; this keeps a stray large file from filling memory.
constexpr sf_count_t kLongestSoundFrames = 48000 * 30;

// With the loop locked.
void stop_stream(pa_stream*& stream) {
    if (!stream) return;
    // The callback goes first, so it cannot run on a record that is about to be refilled or
    // destroyed.
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

}  // namespace

std::optional<SoundSamples> decode_sound_file(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    // The limit counts frames, not seconds: 1,440,000 frames are 30 s at 48 kHz but 7.5 s at 192
    // kHz. With 8 channels that is at most 11,520,000 samples, about 46 MB.
    bool ok = sound != nullptr && info.channels >= 1 && info.channels <= 8 && info.samplerate > 0 &&
              info.samplerate <= 192000 && info.frames >= 0 && info.frames <= kLongestSoundFrames;
    SoundSamples decoded;
    if (ok) {
        decoded.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
        const sf_count_t got = sf_readf_float(sound, decoded.samples.data(), info.frames);
        ok = got > 0;
        // The header may promise more frames than can be decoded; the buffer shrinks to what was
        // read. Nothing read counts as a failure.
        decoded.samples.resize(static_cast<std::size_t>(got > 0 ? got : 0) * static_cast<std::size_t>(info.channels));
    }
    if (sound) sf_close(sound);
    if (!ok) return std::nullopt;
    decoded.rate = info.samplerate;
    decoded.channels = info.channels;
    return decoded;
}

// One named stream and how far its sound has been written; guarded by the connection's loop.
struct SoundOutput::Stream {
    pa_stream* stream = nullptr;
    // Shared, so the samples outlive the caller's own pointer while the callback reads them.
    std::shared_ptr<const SoundSamples> sound;
    // In bytes, not samples.
    std::size_t written = 0;
};

SoundOutput::SoundOutput() = default;

std::unique_ptr<SoundOutput> SoundOutput::open(const char* client_name, std::shared_ptr<const SoundServerWaits> waits) {
    auto connection = PulseConnection::open(client_name, std::move(waits));
    if (!connection) return nullptr;
    // An output is made only around a working connection, which is why the other methods use
    // connection_ without a null check.
    std::unique_ptr<SoundOutput> output(new SoundOutput);
    output->connection_ = std::move(connection);
    return output;
}

SoundOutput::~SoundOutput() {
    // Released at the end of this body, before the connection is destroyed and stops its loop.
    PulseConnection::Lock lock(*connection_);
    for (auto& [name, playing] : streams_) stop_stream(playing->stream);
}

bool SoundOutput::connected() const {
    PulseConnection::Lock lock(*connection_);
    return connection_->ready();
}

bool SoundOutput::play(const std::string& name, std::shared_ptr<const SoundSamples> sound) {
    if (!sound) return false;
    PulseConnection::Lock lock(*connection_);
    // The record is on the heap and stays until the output is destroyed, so the address given to
    // the callback below remains valid.
    std::unique_ptr<Stream>& slot = streams_[name];
    if (!slot) slot = std::make_unique<Stream>();
    Stream& playing = *slot;
    stop_stream(playing.stream);
    playing.sound = std::move(sound);
    playing.written = 0;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(playing.sound->rate),
                              static_cast<std::uint8_t>(playing.sound->channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, static_cast<unsigned>(playing.sound->channels), PA_CHANNEL_MAP_DEFAULT);
    playing.stream = pa_stream_new(connection_->context(), name.c_str(), &spec, &map);
    if (!playing.stream) return false;
    pa_stream_set_write_callback(
        playing.stream,
        [](pa_stream* stream, std::size_t wanted, void* stream_ptr) {
            auto& target = *static_cast<Stream*>(stream_ptr);
            const std::vector<float>& samples = target.sound->samples;
            const std::size_t total = samples.size() * sizeof(float);
            // With 44,100 bytes in all, 40,000 written and 8,192 wanted, this gives the last
            // 4,100. Later calls get 0 and write nothing; the stream stays connected but silent.
            const std::size_t bytes = std::min(wanted, total - target.written);
            if (bytes == 0) return;
            const auto* from = reinterpret_cast<const std::uint8_t*>(samples.data()) + target.written;
            // Without a free function PulseAudio copies the data. The position moves only when the
            // write was accepted.
            if (pa_stream_write(stream, from, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0) target.written += bytes;
        },
        &playing);
    // Only sends the request: a true result does not mean that the server has accepted the stream.
    if (pa_stream_connect_playback(playing.stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        stop_stream(playing.stream);
        return false;
    }
    return true;
}

}  // namespace platform
