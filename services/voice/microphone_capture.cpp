#include "services/voice/microphone_capture.h"

namespace voice {

MicrophoneCapture::MicrophoneCapture(std::unique_ptr<platform::CaptureSource> source)
    : source_(std::move(source)) {}

MicrophoneCapture::~MicrophoneCapture() { stop(); }

bool MicrophoneCapture::start(platform::FrameCallback callback, std::function<void()> on_failure) {
    if (open_) {
        source_->close();
        open_ = false;
    }
    callback_ = nullptr;
    on_failure_ = nullptr;
    if (!callback) return false;
    callback_ = std::move(callback);
    on_failure_ = std::move(on_failure);
    failed_ = false;
    if (!source_->open([this](const float* frames, std::size_t count) { deliver(frames, count); },
                       [this] { fail(); })) {
        callback_ = nullptr;
        on_failure_ = nullptr;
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
}

void MicrophoneCapture::deliver(const float* frames, std::size_t count) {
    if (!frames || failed_ || !callback_) return;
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

}  // namespace voice
