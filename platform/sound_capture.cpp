/*
 * Supplies recorded samples from one of two places: a PulseAudio record stream, whose callbacks
 * run on the connection's loop thread, or a sound file read by a thread of its own. Either way
 * open() first ends what ran before, then hands blocks to the caller's callback until close(). The
 * PulseAudio source keeps its connection apart from its stream: close() ends the stream alone,
 * release() drops both, and open() replaces a connection that no longer stands. Its stream and
 * streaming flag are shared with the loop thread and change under the loop's lock.
 */
#include "platform/sound_capture.h"

#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sound_server.h"

namespace platform {

namespace {

// 16,000 / 50 = 320 frames, which is 1,280 bytes of mono float.
constexpr std::size_t kBlockFrames = kCaptureSampleRate / 50;  // 20 ms

class PulseCaptureSource final : public CaptureSource {
public:
    explicit PulseCaptureSource(std::shared_ptr<const SoundServerWaits> waits) : waits_(std::move(waits)) {}
    // Disconnecting never waits for the server.
    ~PulseCaptureSource() override {
        // The stream goes first: releasing it needs the loop and its lock, which end with the
        // connection.
        close();
        connection_.reset();
    }

    void prepare() override {
        // An existing connection is kept without a check that it still stands; open() drops a dead
        // one before it calls this. A failed attempt leaves the pointer null for the next call to
        // try again.
        if (!connection_) connection_ = PulseConnection::open("Corvane voice capture", waits_);
    }

    void release() override {
        close();
        connection_.reset();
    }

    bool open(FrameCallback deliver, LostCallback lost) override {
        close();
        bool standing = false;
        if (connection_) {
            // The lock ends with this block, because the reset below may stop the loop, which must
            // not happen while the lock is held.
            PulseConnection::Lock lock(*connection_);
            standing = connection_->ready();
        }
        // A server that went away since, or was not there yet: connect anew.
        if (!standing) connection_.reset();
        prepare();
        if (!connection_) return false;
        // Stored before the stream exists: blocks can arrive while the wait below has let go of
        // the lock. No lock is needed here, since close() has removed the earlier stream's
        // callbacks.
        deliver_ = std::move(deliver);
        lost_ = std::move(lost);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kCaptureSampleRate, 1};
        pa_buffer_attr attr{};
        // The largest value leaves the buffer's upper limit to the server; the fragment size below
        // asks for 20 ms at a time.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(kBlockFrames * sizeof(float));
        bool ok;
        {
            PulseConnection::Lock lock(*connection_);
            stream_ = pa_stream_new(connection_->context(), "Voice input", &spec, nullptr);
            ok = stream_ != nullptr;
            if (ok) {
                pa_stream_set_state_callback(stream_, on_state, this);
                pa_stream_set_read_callback(stream_, on_read, this);
                ok = pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) ==
                     0;
            }
            pa_stream* stream = stream_;
            // The wait also ends when the stream fails, so the state is read once more. If the
            // time runs out, wait_until disconnects the context, and the next open() connects
            // anew.
            ok = ok && connection_->wait_until([stream] {
                return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ||
                       pa_stream_get_state(stream) == PA_STREAM_READY;
            }) && pa_stream_get_state(stream_) == PA_STREAM_READY;
            // Set only once the stream is ready, so a failure while starting is told by the result
            // of open() and not by the lost callback as well.
            if (ok)
                streaming_ = true;
            else
                release_stream();
        }
        // The stream is already released; this drops the two stored callbacks.
        if (!ok) close();
        return ok;
    }

    // The connection stays: with the stream's callbacks cleared under the loop's lock, none of
    // them runs after this returns.
    void close() override {
        if (!connection_) return;
        {
            PulseConnection::Lock lock(*connection_);
            release_stream();
        }
        deliver_ = nullptr;
        lost_ = nullptr;
    }

private:
    // With the loop locked.
    void release_stream() {
        streaming_ = false;
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    static void on_state(pa_stream* stream, void* self_ptr) {
        auto* self = static_cast<PulseCaptureSource*>(self_ptr);
        // Wakes the wait in open(), which reads the stream's state again.
        pa_threaded_mainloop_signal(self->connection_->loop(), 0);
        // Our own disconnect clears this callback first: an end seen here is the server's.
        if (self->streaming_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            // Cleared before the call, so a further state change cannot tell the same loss twice.
            self->streaming_ = false;
            if (self->lost_) self->lost_();
        }
    }

    static void on_read(pa_stream* stream, std::size_t, void* self_ptr) {
        auto* self = static_cast<PulseCaptureSource*>(self_ptr);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            // Zero bytes means the buffer is empty, and then nothing may be dropped. A hole has a
            // length but no data, and must be dropped for reading to move on.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (data null) carries no samples.
            if (data) self->deliver_(static_cast<const float*>(data), bytes / sizeof(float));
            pa_stream_drop(stream);
        }
    }

    const std::shared_ptr<const SoundServerWaits> waits_;
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    // Between the stream's start and its release; guarded by the loop's lock.
    bool streaming_ = false;
    FrameCallback deliver_;
    LostCallback lost_;
};

class FileCaptureSource final : public CaptureSource {
public:
    explicit FileCaptureSource(std::filesystem::path file) : file_(std::move(file)) {}
    ~FileCaptureSource() override { close(); }

    bool open(FrameCallback deliver, LostCallback) override {
        // Joins the earlier reader; assigning to a thread that is still joinable would end the
        // program.
        close();
        SF_INFO info{};
        SNDFILE* sound = sf_open(file_.c_str(), SFM_READ, &info);
        if (!sound) return false;
        if (info.samplerate != kCaptureSampleRate || info.channels != 1) {
            sf_close(sound);
            return false;
        }
        // close() has just set this, and the new thread would stop before its first block if it
        // stayed set.
        stopping_ = false;
        // From here the thread owns the open file and closes it. Reaching the end of the file just
        // ends the thread and is not told as a loss.
        thread_ = std::thread([this, sound, deliver = std::move(deliver)] {
            std::vector<float> block(kBlockFrames);
            sf_count_t got;
            // The flag is read between blocks, so a close waits for the callback in progress. The
            // last block may be short: 1,000 frames arrive as 320, 320, 320 and 40.
            while (!stopping_ && (got = sf_readf_float(sound, block.data(), kBlockFrames)) > 0)
                deliver(block.data(), static_cast<std::size_t>(got));
            sf_close(sound);
        });
        return true;
    }

    // Not to be called from the frame callback, as a thread cannot join itself.
    void close() override {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::filesystem::path file_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<CaptureSource> make_pulse_capture_source(std::shared_ptr<const SoundServerWaits> waits) {
    return std::make_unique<PulseCaptureSource>(std::move(waits));
}

std::unique_ptr<CaptureSource> make_file_capture_source(const std::filesystem::path& file) {
    return std::make_unique<FileCaptureSource>(file);
}

}  // namespace platform
