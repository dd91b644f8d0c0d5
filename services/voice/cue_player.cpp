#include "services/voice/cue_player.h"

#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <cstdio>
#include <vector>

#include "services/voice/pulse_connection.h"

namespace voice {

namespace {

// Longer files are not cues; this keeps a stray large file from filling memory.
constexpr sf_count_t kLongestCueFrames = 48000 * 30;

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

struct CuePlayer::Cue {
    std::filesystem::path path;
    bool loaded = false;
    std::vector<float> samples;  // interleaved
    int rate = 0;
    int channels = 0;
    // The stream playing it, and how far it has been written; guarded by the engine's loop.
    pa_stream* stream = nullptr;
    std::size_t written = 0;
};

struct CuePlayer::Engine {
    std::unique_ptr<PulseConnection> connection;
};

namespace {

// With the loop locked.
void stop_stream(pa_stream*& stream) {
    if (!stream) return;
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

}  // namespace

CuePlayer::CuePlayer(std::shared_ptr<const SoundServerWaits> waits)
    : waits_(std::move(waits)), start_(std::make_unique<Cue>()), end_(std::make_unique<Cue>()) {}

CuePlayer::~CuePlayer() { shutdown(); }

bool CuePlayer::initialize(const std::filesystem::path& start_cue,
                           const std::filesystem::path& end_cue, bool start_now) {
    shutdown();
    start_->path = start_cue;
    end_->path = end_cue;
    configured_ = true;
    engine_ran_ = false;
    if (!start_now) return true;
    return ensure_engine();
}

bool CuePlayer::ensure_engine() {
    if (engine_) {
        bool alive;
        {
            PulseConnection::Lock lock(*engine_->connection);
            alive = engine_->connection->ready();
        }
        if (alive) return true;
        drop_engine();
    }
    if (!configured_) return false;
    auto connection = PulseConnection::open("Corvane cues", waits_);
    if (!connection) {
        print_line("[AUDIO] CuePlayer engine init failed.\n");
        if (!engine_ran_) configured_ = false;
        return false;
    }
    engine_ = std::make_unique<Engine>();
    engine_->connection = std::move(connection);
    if (!engine_ran_) {
        load_cue(*start_, "start");
        load_cue(*end_, "end");
    }
    engine_ran_ = true;
    return true;
}

void CuePlayer::drop_engine() {
    if (!engine_) return;
    {
        PulseConnection::Lock lock(*engine_->connection);
        stop_stream(start_->stream);
        stop_stream(end_->stream);
    }
    engine_.reset();
}

void CuePlayer::load_cue(Cue& cue, const char* name) {
    cue.loaded = false;
    cue.samples.clear();
    if (!engine_ || cue.path.empty()) return;
    SF_INFO info{};
    SNDFILE* file = sf_open(cue.path.c_str(), SFM_READ, &info);
    bool ok = file != nullptr && info.channels >= 1 && info.channels <= 8 && info.samplerate > 0 &&
              info.samplerate <= 192000 && info.frames >= 0 && info.frames <= kLongestCueFrames;
    if (ok) {
        cue.samples.resize(static_cast<std::size_t>(info.frames) *
                           static_cast<std::size_t>(info.channels));
        const sf_count_t got = sf_readf_float(file, cue.samples.data(), info.frames);
        ok = got > 0;
        cue.samples.resize(static_cast<std::size_t>(got > 0 ? got : 0) *
                           static_cast<std::size_t>(info.channels));
    }
    if (file) sf_close(file);
    if (!ok) {
        cue.samples.clear();
        print_line(std::string("[AUDIO] Failed to load ") + name + " cue: " + cue.path.string() +
                   "\n");
        return;
    }
    cue.rate = info.samplerate;
    cue.channels = info.channels;
    cue.loaded = true;
}

void CuePlayer::play_start() { play(*start_, "start"); }

void CuePlayer::play_end() { play(*end_, "end"); }

void CuePlayer::play(Cue& cue, const char* name) {
    if (!ensure_engine() || !cue.loaded) return;
    const PulseConnection& connection = *engine_->connection;
    PulseConnection::Lock lock(connection);
    stop_stream(cue.stream);
    cue.written = 0;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(cue.rate),
                              static_cast<std::uint8_t>(cue.channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, static_cast<unsigned>(cue.channels), PA_CHANNEL_MAP_DEFAULT);
    cue.stream = pa_stream_new(connection.context(), name, &spec, &map);
    if (!cue.stream) {
        print_line(std::string("[AUDIO] Failed to play ") + name + " cue.\n");
        return;
    }
    pa_stream_set_write_callback(
        cue.stream,
        [](pa_stream* stream, std::size_t wanted, void* cue_ptr) {
            auto& playing = *static_cast<Cue*>(cue_ptr);
            const std::size_t total = playing.samples.size() * sizeof(float);
            const std::size_t bytes = std::min(wanted, total - playing.written);
            if (bytes == 0) return;
            const auto* from =
                reinterpret_cast<const std::uint8_t*>(playing.samples.data()) + playing.written;
            if (pa_stream_write(stream, from, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0)
                playing.written += bytes;
        },
        &cue);
    if (pa_stream_connect_playback(cue.stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr,
                                   nullptr) < 0) {
        stop_stream(cue.stream);
        print_line(std::string("[AUDIO] Failed to play ") + name + " cue.\n");
    }
}

void CuePlayer::shutdown() {
    drop_engine();
    engine_ran_ = false;
    start_->loaded = false;
    start_->samples.clear();
    end_->loaded = false;
    end_->samples.clear();
    configured_ = false;
}

}  // namespace voice
