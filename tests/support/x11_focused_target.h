#pragma once
// A focused X window under the pointer for tests that send keys and clicks to the desktop.
// Header-only, so that only the binaries that need X link it.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/xcb_reply.h"

namespace testsupport {

// A focused window under the pointer, as another program's: it lists the keys it gets and counts
// clicks, and it can be made the active window, moved and put in full-screen state as a window
// manager would. What it got is what the server sent it so far: a key that another program
// decides on (a grab it replays or swallows) is settled only once that program has seen it, which
// a test waits for.
class FocusedTarget {
public:
    explicit FocusedTarget(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        const std::string wm_class = std::string("target") + '\0' + "Target" + '\0';
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
        xcb_map_window(connection_, window_);
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        sync();
    }
    ~FocusedTarget() { xcb_disconnect(connection_); }
    FocusedTarget(const FocusedTarget&) = delete;
    FocusedTarget& operator=(const FocusedTarget&) = delete;

    xcb_window_t window() const { return window_; }
    xcb_window_t root() const { return root_; }
    // The window that has the keyboard focus now.
    xcb_window_t input_focus() {
        const platform::XcbReply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return reply ? reply->focus : XCB_NONE;
    }

    // A key that arrived: its code, and whether it went down; also the modifiers and buttons the
    // event says were held, which only a test that asks for them compares.
    struct KeyEvent {
        xcb_keycode_t code = 0;
        bool press = false;
        std::uint16_t state = 0;
        bool operator==(const KeyEvent& other) const { return code == other.code && press == other.press; }
        friend void PrintTo(const KeyEvent& e, std::ostream* os) {
            *os << static_cast<int>(e.code) << (e.press ? " down" : " up");
            if (e.state != 0) *os << " state 0x" << std::hex << e.state << std::dec;
        }
    };
    // The presses and releases since the last call, in order.
    std::vector<KeyEvent> key_events() {
        drain();
        return std::exchange(events_, {});
    }
    // The key codes pressed since the last call (releases dropped).
    std::vector<xcb_keycode_t> keys() {
        std::vector<xcb_keycode_t> pressed;
        for (const KeyEvent& e : key_events())
            if (e.press) pressed.push_back(e.code);
        return pressed;
    }
    int clicks() {
        drain();
        return std::exchange(clicks_, 0);
    }
    xcb_keycode_t code_of(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        platform::XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            connection_,
            xcb_get_keyboard_mapping(connection_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
            nullptr));
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
        for (int i = 0; i < n; i += map->keysyms_per_keycode)
            if (syms[i] == keysym) return static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
        return 0;
    }
    // The modifier bits (XCB_MOD_MASK_*) the key with this code sets when held; 0 for none.
    std::uint16_t modifier_of(xcb_keycode_t code) {
        const platform::XcbReply<xcb_get_modifier_mapping_reply_t> map(
            xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
        if (!map) return 0;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
        std::uint16_t bits = 0;
        for (int i = 0; i < 8 * map->keycodes_per_modifier; ++i)
            if (codes[i] == code) bits |= static_cast<std::uint16_t>(1u << (i / map->keycodes_per_modifier));
        return bits;
    }
    // Whether another client holds a passive grab of the key with these modifiers (XCB_MOD_MASK_*
    // bits; none by default): the key then cannot reach this window with them.
    bool grabbed_elsewhere(xcb_keycode_t code, std::uint16_t modifiers = 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_generic_error_t* error = xcb_request_check(
            connection_,
            xcb_grab_key_checked(connection_, 1, root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error == nullptr) {
            xcb_ungrab_key(connection_, code, root, modifiers);
            xcb_flush(connection_);
            return false;
        }
        std::free(error);
        return true;
    }
    // Takes the whole keyboard to this window, as a screen locker does: every key then reaches it
    // alone. True when the server gave it.
    bool grab_keyboard() {
        const platform::XcbReply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
            connection_,
            xcb_grab_keyboard(connection_, 0, window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    }
    void ungrab_keyboard() {
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        sync();
    }
    // Presses or lets go of the key with this code through XTest, as a user at the keyboard.
    void key(xcb_keycode_t code, bool press) {
        xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
        sync();
    }
    // Gives the key with this code the one keysym, as `xmodmap -e "keycode N = KEYSYM"` does.
    void remap(xcb_keycode_t code, xcb_keysym_t keysym) {
        const platform::XcbReply<xcb_get_keyboard_mapping_reply_t> map(
            xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, code, 1), nullptr));
        std::vector<xcb_keysym_t> syms(map ? map->keysyms_per_keycode : 1, 0);
        syms[0] = keysym;
        xcb_change_keyboard_mapping(connection_, 1, code, static_cast<std::uint8_t>(syms.size()), syms.data());
        sync();
    }
    void click(int x, int y, std::uint8_t button) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE, x, y, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(connection_);
    }

    // Names `window` (0: none) in the root's _NET_ACTIVE_WINDOW, as a window manager does.
    void name_active(xcb_window_t window) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW,
                            32, 1, &window);
        sync();
    }
    void activate() { name_active(window_); }
    void place(int x, int y, int width, int height) {
        const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        xcb_configure_window(connection_, window_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        sync();
    }
    // Sets or clears _NET_WM_STATE_FULLSCREEN in the window's _NET_WM_STATE.
    void set_full_screen(bool on) {
        const xcb_atom_t state = atom("_NET_WM_STATE_FULLSCREEN");
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                            on ? 1 : 0, &state);
        sync();
    }
    // The window goes; the connection stays.
    void destroy() {
        xcb_destroy_window(connection_, window_);
        sync();
    }

private:
    xcb_atom_t atom(const char* name) { return platform::intern_atom(connection_, name); }
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    // Everything the server has sent so far: what it did for requests made before this, by any
    // client, has arrived.
    void drain() {
        sync();
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
            const platform::XcbReply<xcb_generic_event_t> event(raw);
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto* key = reinterpret_cast<xcb_key_press_event_t*>(raw);
                events_.push_back({key->detail, type == XCB_KEY_PRESS, key->state});
            }
            if (type == XCB_BUTTON_PRESS) ++clicks_;
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
    std::vector<KeyEvent> events_;
    int clicks_ = 0;
};

}  // namespace testsupport
