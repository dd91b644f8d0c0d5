#pragma once
// The microphone as a recording sees it: a capture source (platform/sound_capture.h) opened for
// a callback, and whether the recording failed.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/sound_capture.h"

namespace voice {

class MicrophoneCapture {
public:
    explicit MicrophoneCapture(std::unique_ptr<platform::CaptureSource> source);
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // Gets the source ready ahead of the first recording (the sound server's connection), so that
    // a recording keeps what is said from its start.
    void prepare() { source_->prepare(); }
    // Stops a recording still open and lets go of what prepare() made ready, so that nothing of
    // the sound server is held while voice input is off; the next prepare or start makes it again.
    void release() {
        stop();
        source_->release();
    }
    // Closes a source left open, then opens it for `callback`; true when frames will flow.
    // `on_failure` is told once, on the capture's thread, when the callback throws: the recording
    // failed. `on_ended` is told once, on the capture's thread, when the source's frames stop for
    // good before stop() (the sound server went away): what came before stands, and nothing more
    // is delivered to this recording, even from a sound server that comes back.
    bool start(platform::FrameCallback callback, std::function<void()> on_failure = {},
               std::function<void()> on_ended = {});
    // Closes the source and drops the callbacks; failed() keeps its value.
    void stop();
    // Whether the callback threw since the last start. Later blocks of that recording are dropped.
    bool failed() const { return failed_.load(); }

private:
    void deliver(const float* frames, std::size_t count);
    void fail();
    void end();

    std::unique_ptr<platform::CaptureSource> source_;
    bool open_ = false;
    platform::FrameCallback callback_;
    std::function<void()> on_failure_;
    std::function<void()> on_ended_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> ended_{false};
};

}  // namespace voice
