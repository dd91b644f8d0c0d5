/*
 * Resets and hands out the one window record; here the toolbar's fields are reset under its mutex
 * and the others one atomic at a time.
 */
#include "session/global/window_state.h"

namespace Global {

void WindowState::clear() {
    host_window.store(0);
    caret_window.store(0);
    menu_window.store(0);
    show_request_queued.store(false);
    visible.store(false);
    expanded.store(false);
    std::lock_guard lock(toolbar.mutex);
    toolbar.window = 0;
    toolbar.mode_state = -1;
    toolbar.ipa_mode = false;
    toolbar.caps_lock = false;
}

WindowState& window_state() {
    static WindowState record;
    return record;
}

}  // namespace Global
