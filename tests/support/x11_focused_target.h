#pragma once
// A focused X window under the pointer for tests that send keys and clicks to the desktop.
// Header-only, so that only the binaries that need X link it.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/xcb_reply.h"

namespace testsupport {

// A focused window under the pointer that lists the keysyms of the keys it gets and counts clicks.
class FocusedTarget {
public:
    explicit FocusedTarget(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(connection_, window_);
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    ~FocusedTarget() { xcb_disconnect(connection_); }

    // The key codes pressed and the clicks since the last call.
    std::vector<xcb_keycode_t> keys() {
        drain();
        return std::exchange(keys_, {});
    }
    int clicks() {
        drain();
        return std::exchange(clicks_, 0);
    }
    xcb_keycode_t code_of(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        platform::desktop::XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            connection_,
            xcb_get_keyboard_mapping(connection_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
            nullptr));
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
        for (int i = 0; i < n; i += map->keysyms_per_keycode)
            if (syms[i] == keysym) return static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
        return 0;
    }
    // Whether another client holds a passive grab of the key without modifiers (the key then
    // cannot reach this window).
    bool grabbed_elsewhere(xcb_keycode_t code) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 1, root, 0, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error == nullptr) {
            xcb_ungrab_key(connection_, code, root, 0);
            xcb_flush(connection_);
            return false;
        }
        std::free(error);
        return true;
    }
    void click(int x, int y, std::uint8_t button) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE, x, y, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(connection_);
    }

private:
    void drain() {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
            const platform::desktop::XcbReply<xcb_generic_event_t> event(raw);
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_KEY_PRESS) keys_.push_back(reinterpret_cast<xcb_key_press_event_t*>(raw)->detail);
            if (type == XCB_BUTTON_PRESS) ++clicks_;
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    std::vector<xcb_keycode_t> keys_;
    int clicks_ = 0;
};

}  // namespace testsupport
