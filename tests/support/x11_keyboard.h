#pragma once
// The keyboard of a private X display as a user sets it and as another program reads it: the
// layouts set with setxkbmap, keys typed by their place on the keyboard, and a focused window
// that looks up the keysym of each key that reaches it as an XKB client (Xlib's XLookupString)
// does. Header-only, so that only the binaries that need X link it.

#include <xcb/xcb.h>
#include <xcb/xtest.h>
// The XKB header names a member `explicit`, which C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/xcb_reply.h"
#include "tests/support/test_support.h"

namespace testsupport {

// Sets the display's keyboard as `setxkbmap -display D <layouts> -option <option>` does, dropping
// the options set before; true when setxkbmap did.
inline bool set_keyboard_layout(const std::string& display, const std::string& layouts,
                                const std::string& option = "") {
    std::vector<std::string> args{"-display", display, layouts, "-option", ""};
    if (!option.empty()) {
        args.push_back("-option");
        args.push_back(option);
    }
    return run_program("setxkbmap", args).status == 0;
}

// Turns StickyKeys on or off on the display's keyboard, as an accessibility setting does
// (XkbSetControls): a modifier key pressed and let go of is latched for the next key.
inline bool set_sticky_keys(const std::string& display, bool on) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    std::free(xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    const std::uint8_t per_key_repeat[32] = {};
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_xkb_set_controls_checked(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        XCB_XKB_BOOL_CTRL_STICKY_KEYS, on ? XCB_XKB_BOOL_CTRL_STICKY_KEYS : 0,
                                        XCB_XKB_CONTROL_CONTROLS_ENABLED, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, per_key_repeat));
    const bool done = error == nullptr && xcb_connection_has_error(c) == 0;
    std::free(error);
    xcb_disconnect(c);
    return done;
}

// The modifiers of the display's keyboard (XCB_MOD_MASK_* bits) held, latched and locked, and
// whether StickyKeys is on; -1 where it cannot tell.
struct ModifierState {
    int held = -1;
    int latched = -1;
    int locked = -1;
    bool sticky_keys = false;
    bool operator==(const ModifierState&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const ModifierState& s) {
        return os << "held " << s.held << ", latched " << s.latched << ", locked " << s.locked
                  << (s.sticky_keys ? ", StickyKeys on" : ", StickyKeys off");
    }
};
inline ModifierState modifier_state(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    std::free(xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    const platform::XcbReply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    const platform::XcbReply<xcb_xkb_get_controls_reply_t> controls(
        xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    xcb_disconnect(c);
    ModifierState s;
    if (state) {
        s.held = state->baseMods;
        s.latched = state->latchedMods;
        s.locked = state->lockedMods;
    }
    s.sticky_keys = controls && (controls->enabledControls & XCB_XKB_BOOL_CTRL_STICKY_KEYS) != 0;
    return s;
}

// Locks or unlocks core modifiers (XCB_MOD_MASK_* bits in `affect`), as a program does.
inline void lock_modifiers(const std::string& display, std::uint8_t affect, std::uint8_t locked) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    std::free(xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, affect, locked, 0, 0, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// Lets go of every latch and lock of the keyboard's modifiers, as a test starts from.
inline void clear_latches_and_locks(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    std::free(xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    // The request carries no latched modifiers to set (XCB has no field for them): those it
    // affects are cleared.
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0xff, 0, 0, 0, 0xff, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// A focused window under the pointer, as another program's that reads keys through XKB: it reads
// each press as the keysym the key gives in the group and with the modifiers its event carries.
// It also types as a user at the keyboard, keys named by their place ("AE03", "LCTL"). The
// keyboard is read from the server as xkbcomp prints it.
class KeyReadingWindow {
public:
    explicit KeyReadingWindow(const std::string& display)
        : display_(display), connection_(xcb_connect(display.c_str(), nullptr)) {
        // An XKB client: its key events carry the group.
        std::free(xcb_xkb_use_extension_reply(
            connection_,
            xcb_xkb_use_extension(connection_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
            nullptr));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        xcb_map_window(connection_, window_);
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        sync();
    }
    ~KeyReadingWindow() {
        if (context_ != nullptr) xkb_context_unref(context_);
        xcb_disconnect(connection_);
    }
    KeyReadingWindow(const KeyReadingWindow&) = delete;
    KeyReadingWindow& operator=(const KeyReadingWindow&) = delete;

    // Presses the keys at `places` in their order and lets go of them the other way round, as a
    // user types a combination, through XTest; `before_last`, when given, runs before the last
    // key goes down.
    void type(const std::vector<std::string>& places, const std::function<void()>& before_last = {}) {
        xkb_keymap* keymap = read_keymap();
        std::vector<xcb_keycode_t> codes;
        for (const std::string& place : places) {
            const xkb_keycode_t code =
                keymap != nullptr ? xkb_keymap_key_by_name(keymap, place.c_str()) : 0;
            codes.push_back(code <= 255 ? static_cast<xcb_keycode_t>(code) : 0);
        }
        if (keymap != nullptr) xkb_keymap_unref(keymap);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (before_last && i + 1 == codes.size()) {
                sync();
                before_last();
            }
            fake(XCB_KEY_PRESS, codes[i]);
        }
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
        sync();
    }
    // Locks a group, as a program switching the layout does.
    void lock_group(std::uint8_t group) {
        xcb_xkb_latch_lock_state(connection_, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        sync();
    }
    std::uint8_t locked_group() {
        const platform::XcbReply<xcb_xkb_get_state_reply_t> state(xcb_xkb_get_state_reply(
            connection_, xcb_xkb_get_state(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
        return state ? state->lockedGroup : 0;
    }
    bool caps_locked() {
        const platform::XcbReply<xcb_xkb_get_state_reply_t> state(xcb_xkb_get_state_reply(
            connection_, xcb_xkb_get_state(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
        return state && (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
    }
    // The keysyms of the presses of keys other than modifiers and layout switches that arrived
    // since the last call, read as they arrived.
    std::vector<xcb_keysym_t> keysyms() {
        sync();
        std::vector<xcb_keysym_t> read;
        xkb_keymap* keymap = read_keymap();
        xkb_state* state = keymap != nullptr ? xkb_state_new(keymap) : nullptr;
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
            const platform::XcbReply<xcb_generic_event_t> event(raw);
            if ((event->response_type & 0x7F) != XCB_KEY_PRESS || state == nullptr) continue;
            const auto* key = reinterpret_cast<xcb_key_press_event_t*>(raw);
            xkb_state_update_mask(state, key->state & 0xff, 0, 0, 0, 0, (key->state >> 13) & 3);
            const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state, key->detail);
            const bool modifier = (keysym >= 0xffe1 && keysym <= 0xffee) ||
                                  (keysym >= 0xfe01 && keysym <= 0xfe0f) || keysym == 0xff7e ||
                                  keysym == 0xff7f;
            if (!modifier) read.push_back(keysym);
        }
        if (state != nullptr) xkb_state_unref(state);
        if (keymap != nullptr) xkb_keymap_unref(keymap);
        return read;
    }

private:
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    void fake(std::uint8_t type, xcb_keycode_t code) {
        xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xkb_keymap* read_keymap() {
        if (context_ == nullptr) context_ = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
        if (context_ == nullptr) return nullptr;
        xkb_context_set_log_level(context_, XKB_LOG_LEVEL_CRITICAL);
        const ProgramRun printed = run_program("xkbcomp", {"-xkb", display_, "-"});
        if (printed.status != 0) return nullptr;
        return xkb_keymap_new_from_string(context_, printed.out.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                          XKB_KEYMAP_COMPILE_NO_FLAGS);
    }

    std::string display_;
    xcb_connection_t* connection_;
    xkb_context* context_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

}  // namespace testsupport
