#pragma once
// Where recorded sound comes from: 32-bit float samples, one channel, 16,000 frames a second,
// handed block by block to a callback on the source's own thread. The microphone is the default
// source of the sound server; a sound file stands in for it in tests.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

namespace platform {

inline constexpr int kCaptureSampleRate = 16000;

using FrameCallback = std::function<void(const float*, std::size_t)>;
// Told once when frames stop for good before the source was closed (the sound server went away).
using LostCallback = std::function<void()>;

class SoundServerWaits;

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Gets ready ahead of the first open (the connection to a sound server), so that an open only
    // starts the frames: what is said right at a recording's start is kept. Optional.
    virtual void prepare() {}
    // Closes the source and lets go of what prepare() made ready (the connection), until the next
    // prepare or open. Optional.
    virtual void release() { close(); }
    // Begins delivering blocks in arrival order; false when frames cannot flow. `lost` runs on the
    // delivering thread.
    virtual bool open(FrameCallback deliver, LostCallback lost) = 0;
    // Ends delivery: no block and no loss is told after it returns. Safe when not open.
    virtual void close() = 0;
};

// The default source of the PulseAudio server, in blocks of about 20 ms; its waits on the server
// keep the limits of `waits` (the standard ones when null). A stream the server drops (it ended
// or went away) is lost. The connection, made by prepare() or the first open, stays for the next
// opens while it stands, until release(); each open starts a stream on it.
std::unique_ptr<CaptureSource> make_pulse_capture_source(std::shared_ptr<const SoundServerWaits> waits = nullptr);

// A 16 kHz mono sound file (any format libsndfile reads), delivered in 20 ms blocks from a thread
// of its own as fast as the callback takes them; open fails for any other rate or channel count.
std::unique_ptr<CaptureSource> make_file_capture_source(const std::filesystem::path& file);

}  // namespace platform
