#pragma once
// What the engine knows of the windows: their handles, set by the UI thread as it makes and
// destroys them, the candidate window's flags, and the floating toolbar with what it was last
// told. One process-wide record; the window requests read and write it.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/window_channel.h"

namespace Global {

struct WindowState {
    std::atomic<platform::WindowHandle> host_window{0};
    std::atomic<platform::WindowHandle> caret_window{0};
    std::atomic<platform::WindowHandle> menu_window{0};
    std::atomic<bool> show_request_queued{false};
    std::atomic<bool> visible{false};
    std::atomic<bool> expanded{false};

    // The toolbar and what it was last told, kept together so that a toolbar attached while the
    // state changes ends with the newest state.
    struct Toolbar {
        std::mutex mutex;
        platform::WindowHandle window = 0;
        std::int32_t mode_state = -1;  // none posted yet
        bool ipa_mode = false;
        bool caps_lock = false;
    } toolbar;

    // Back to the record of a fresh process.
    void clear();
};
WindowState& window_state();

}  // namespace Global
