#pragma once
// The microphone: 32-bit float samples, one channel, 16,000 frames a second, handed block by
// block to a callback on the source's own thread.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

namespace voice {

inline constexpr int kCaptureSampleRate = 16000;

using FrameCallback = std::function<void(const float*, std::size_t)>;
// Told once when frames stop for good before the source was closed (the sound server went away).
using LostCallback = std::function<void()>;

class SoundServerWaits;

// Where captured frames come from.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Begins delivering blocks in arrival order; false when frames cannot flow. `lost` runs on the
    // delivering thread.
    virtual bool open(FrameCallback deliver, LostCallback lost) = 0;
    // Ends delivery: no block and no loss is told after it returns. Safe when not open.
    virtual void close() = 0;
};

// The default source of the PulseAudio server, in blocks of about 20 ms; its waits on the server
// keep the limits of `waits` (the standard ones when null). A stream the server drops (it ended
// or went away) is lost.
std::unique_ptr<CaptureSource> make_pulse_capture_source(std::shared_ptr<const SoundServerWaits> waits = nullptr);

// A 16 kHz mono sound file (any format libsndfile reads), delivered in 20 ms blocks from a thread
// of its own as fast as the callback takes them; open fails for any other rate or channel count.
std::unique_ptr<CaptureSource> make_file_capture_source(const std::filesystem::path& file);

class MicrophoneCapture {
public:
    explicit MicrophoneCapture(std::unique_ptr<CaptureSource> source);
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // Closes a source left open, then opens it for `callback`; true when frames will flow.
    // `on_failure` is told once, on the capture's thread, when the recording fails (below).
    bool start(FrameCallback callback, std::function<void()> on_failure = {});
    // Closes the source and drops the callbacks; failed() keeps its value.
    void stop();
    // Whether the recording failed since the last start: the callback threw, or the source lost
    // its stream. Later blocks of that recording are dropped.
    bool failed() const { return failed_.load(); }

private:
    void deliver(const float* frames, std::size_t count);
    void fail();

    std::unique_ptr<CaptureSource> source_;
    bool open_ = false;
    FrameCallback callback_;
    std::function<void()> on_failure_;
    std::atomic<bool> failed_{false};
};

}  // namespace voice
