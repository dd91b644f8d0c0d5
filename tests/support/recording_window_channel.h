#pragma once
// A window channel for tests: a set of live windows, every post recorded in order, and posts
// that can be made to fail or to wait. Installed for the life of the object, the previous channel put back
// afterwards. Header-only, so that test binaries without windows need not link it.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/window_channel.h"

namespace testsupport {

struct PostedMessage {
    platform::WindowHandle window = 0;
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;

    bool operator==(const PostedMessage&) const = default;
};

class WindowRecorder : public platform::WindowChannel {
public:
    bool post(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
              std::intptr_t lparam) override {
        std::unique_lock guard(mutex_);
        ++waiting_;
        let_go_.wait(guard, [&] { return !holding_; });
        --waiting_;
        if (refuse_posts_ || windows_.count(window) == 0) return false;
        posts_.push_back({window, message, wparam, lparam});
        return true;
    }
    bool is_window(platform::WindowHandle window) const override {
        std::lock_guard guard(mutex_);
        return windows_.count(window) != 0;
    }

    void add_window(platform::WindowHandle window) {
        std::lock_guard guard(mutex_);
        windows_.insert(window);
    }
    void remove_window(platform::WindowHandle window) {
        std::lock_guard guard(mutex_);
        windows_.erase(window);
    }
    // Every post waits while held, and so does the thread that posts, as a thread busy elsewhere
    // or stopped keeps it from going on.
    void hold_posts(bool hold) {
        {
            std::lock_guard guard(mutex_);
            holding_ = hold;
        }
        let_go_.notify_all();
    }
    // How many posts wait now.
    std::size_t posts_waiting() const {
        std::lock_guard guard(mutex_);
        return waiting_;
    }
    // Every post fails while set, as a full queue refuses them.
    void refuse_posts(bool refuse) {
        std::lock_guard guard(mutex_);
        refuse_posts_ = refuse;
    }
    std::vector<PostedMessage> posts() const {
        std::lock_guard guard(mutex_);
        return posts_;
    }
    // The posts to one window.
    std::vector<PostedMessage> posts_to(platform::WindowHandle window) const {
        std::lock_guard guard(mutex_);
        std::vector<PostedMessage> out;
        std::copy_if(posts_.begin(), posts_.end(), std::back_inserter(out),
                     [&](const PostedMessage& p) { return p.window == window; });
        return out;
    }
    void clear_posts() {
        std::lock_guard guard(mutex_);
        posts_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::set<platform::WindowHandle> windows_;
    std::vector<PostedMessage> posts_;
    bool refuse_posts_ = false;
    bool holding_ = false;
    std::size_t waiting_ = 0;
    std::condition_variable let_go_;
};

class RecordingWindowChannel {
public:
    RecordingWindowChannel()
        : recorder_(std::make_shared<WindowRecorder>()),
          previous_(platform::set_window_channel(recorder_)) {}
    ~RecordingWindowChannel() { platform::set_window_channel(std::move(previous_)); }
    RecordingWindowChannel(const RecordingWindowChannel&) = delete;
    RecordingWindowChannel& operator=(const RecordingWindowChannel&) = delete;

    WindowRecorder* operator->() const { return recorder_.get(); }
    WindowRecorder& operator*() const { return *recorder_; }

private:
    std::shared_ptr<WindowRecorder> recorder_;
    std::shared_ptr<platform::WindowChannel> previous_;
};

}  // namespace testsupport
