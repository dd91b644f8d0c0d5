/*
 * Passes blocks from a capture source to one recording's callback until the callback throws, the
 * source ends or the recording is stopped. start() sets the callbacks and clears both flags before
 * it opens the source, because frames may arrive on the capture's thread from then on.
 */
#include "services/voice/microphone_capture.h"

namespace voice {

MicrophoneCapture::MicrophoneCapture(std::unique_ptr<platform::CaptureSource> source)
    : source_(std::move(source)) {}

MicrophoneCapture::~MicrophoneCapture() { stop(); }

bool MicrophoneCapture::start(platform::FrameCallback callback, std::function<void()> on_failure,
                              std::function<void()> on_ended) {
    stop();
    if (!callback) return false;
    callback_ = std::move(callback);
    on_failure_ = std::move(on_failure);
    on_ended_ = std::move(on_ended);
    failed_ = false;
    ended_ = false;
    if (!source_->open([this](const float* frames, std::size_t count) { deliver(frames, count); },
                       [this] { end(); })) {
        // open_ is still false here, so stop() drops the callbacks without closing a source that
        // did not open.
        stop();
        return false;
    }
    open_ = true;
    return true;
}

void MicrophoneCapture::stop() {
    if (open_) {
        source_->close();
        open_ = false;
    }
    callback_ = nullptr;
    on_failure_ = nullptr;
    on_ended_ = nullptr;
}

void MicrophoneCapture::deliver(const float* frames, std::size_t count) {
    if (!frames || failed_ || ended_ || !callback_) return;
    try {
        callback_(frames, count);
    } catch (...) {
        fail();
    }
}

void MicrophoneCapture::fail() {
    if (failed_.exchange(true)) return;
    if (on_failure_) on_failure_();
}

void MicrophoneCapture::end() {
    if (ended_.exchange(true)) return;
    if (on_ended_) on_ended_();
}

}  // namespace voice
