#pragma once
// A clipboard reader for tests: keeps every text the listener reads, for the test thread to wait on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard_listener.h"

namespace testsupport {

class CopiedTexts final : public platform::ClipboardReader {
public:
    bool wanted() override { return true; }
    void on_text(std::uint32_t, std::string text) override {
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(text));
        changed_.notify_all();
    }
    // The texts read so far.
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    // The count-th text (from 1) once read within `limit`; "" when it did not come.
    std::string wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return texts_.size() >= count; });
        return texts_.size() >= count ? texts_[count - 1] : std::string();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

}  // namespace testsupport
