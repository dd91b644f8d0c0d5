#include "platform/desktop/x11_key_hooks.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>
// The XKB header names a member `explicit`, which C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/xcb_reply.h"
#include "platform/key_modifiers.h"

namespace platform::desktop {

namespace {

constexpr std::uint32_t kNumLockKeysym = 0xff7f;
constexpr std::uint32_t kKeyRepeatFlag = 1U << 16;
constexpr std::uint32_t kLeftButton = 1;
constexpr std::uint32_t kRightButton = 3;

std::uint16_t x_modifiers(std::uint32_t modifiers) {
    std::uint16_t mask = 0;
    if ((modifiers & kModCtrl) != 0) mask |= XCB_MOD_MASK_CONTROL;
    if ((modifiers & kModShift) != 0) mask |= XCB_MOD_MASK_SHIFT;
    if ((modifiers & kModAlt) != 0) mask |= XCB_MOD_MASK_1;
    if ((modifiers & kModSuper) != 0) mask |= XCB_MOD_MASK_4;
    return mask;
}

// The eight modifier bits of the core protocol (Shift, Lock, Control, Mod1 to Mod5).
constexpr std::uint16_t kAllModifiers = 0xff;

using Places = std::array<std::array<char, 4>, 256>;
// Of each key code, the first keysym of each level of each group.
using KeyboardSymbols = std::array<std::vector<std::vector<xcb_keysym_t>>, 256>;

// Of the letters and digits, the place of each on a US keyboard.
struct UsPlace {
    char key;
    const char* place;
};
constexpr UsPlace kUsPlaces[] = {
    {'1', "AE01"}, {'2', "AE02"}, {'3', "AE03"}, {'4', "AE04"}, {'5', "AE05"}, {'6', "AE06"}, {'7', "AE07"},
    {'8', "AE08"}, {'9', "AE09"}, {'0', "AE10"}, {'Q', "AD01"}, {'W', "AD02"}, {'E', "AD03"}, {'R', "AD04"},
    {'T', "AD05"}, {'Y', "AD06"}, {'U', "AD07"}, {'I', "AD08"}, {'O', "AD09"}, {'P', "AD10"}, {'A', "AC01"},
    {'S', "AC02"}, {'D', "AC03"}, {'F', "AC04"}, {'G', "AC05"}, {'H', "AC06"}, {'J', "AC07"}, {'K', "AC08"},
    {'L', "AC09"}, {'Z', "AB01"}, {'X', "AB02"}, {'C', "AB03"}, {'V', "AB04"}, {'B', "AB05"}, {'N', "AB06"},
    {'M', "AB07"},
};

std::uint8_t latin_letter(xcb_keysym_t keysym) {
    if (keysym >= 'a' && keysym <= 'z') return static_cast<std::uint8_t>(keysym - 'a' + 'A');
    if (keysym >= 'A' && keysym <= 'Z') return static_cast<std::uint8_t>(keysym);
    return 0;
}

// Each key's letter or digit as HookKey::virtual_key tells it, so that a hotkey is one key under
// every layout and group, as on Windows: under "ru,us" the key of Cyrillic el in the first group
// is K by its second, under "fr" the key of quotedbl and 3 is 3, and under "us,de", where Y and Z
// trade places in the second group, each key keeps the letter of its first.
std::array<std::uint8_t, 256> virtual_keys_of(const KeyboardSymbols& symbols, const Places& places) {
    std::array<std::uint8_t, 256> keys{};
    std::bitset<128> given;
    for (std::size_t code = 0; code < symbols.size(); ++code) {
        for (const auto& levels : symbols[code]) {
            for (std::size_t level = 0; level < std::min<std::size_t>(levels.size(), 2) && keys[code] == 0; ++level)
                keys[code] = latin_letter(levels[level]);
            if (keys[code] != 0) break;
        }
        for (const auto& levels : symbols[code]) {
            for (std::size_t level = 0; level < levels.size() && keys[code] == 0; ++level)
                if (levels[level] >= '0' && levels[level] <= '9') keys[code] = static_cast<std::uint8_t>(levels[level]);
        }
        if (keys[code] != 0) given.set(keys[code]);
    }
    // A layout with no Latin group at all still has a key for each letter: its US place.
    for (const UsPlace& us : kUsPlaces) {
        if (given.test(static_cast<std::size_t>(us.key))) continue;
        const std::string_view place(us.place);
        for (std::size_t code = 0; code < places.size(); ++code)
            if (keys[code] == 0 && std::string_view(places[code].data(), 4) == place)
                keys[code] = static_cast<std::uint8_t>(us.key);
    }
    return keys;
}

// XKB's names of the keys' places, by key code; all NUL without them.
Places read_places(xcb_connection_t* connection) {
    Places places{};
    XcbReply<xcb_xkb_get_names_reply_t> names(xcb_xkb_get_names_reply(
        connection, xcb_xkb_get_names(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_NAME_DETAIL_KEY_NAMES), nullptr));
    xcb_xkb_get_names_value_list_t list{};
    if (!names || (names->which & XCB_XKB_NAME_DETAIL_KEY_NAMES) == 0 ||
        xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(names.get()), names->nTypes,
                                            names->indicators, names->virtualMods, names->groupNames, names->nKeys,
                                            names->nKeyAliases, names->nRadioGroups, names->which, &list) < 0 ||
        list.keyNames == nullptr)
        return places;
    for (int i = 0; i < names->nKeys && names->firstKey + i < 256; ++i)
        std::copy_n(list.keyNames[i].name, 4, places[names->firstKey + i].begin());
    return places;
}

// The keyboard as XKB has it, every group and level of each key; false when XKB does not tell.
bool read_keyboard(xcb_connection_t* connection, KeyboardSymbols& symbols) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    XcbReply<xcb_xkb_get_map_reply_t> map(xcb_xkb_get_map_reply(
        connection,
        xcb_xkb_get_map(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0, 0, setup->min_keycode,
                        count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        nullptr));
    if (!map || (map->present & XCB_XKB_MAP_PART_KEY_SYMS) == 0) return false;
    xcb_xkb_get_map_map_t parts{};
    xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(map.get()), map->nTypes, map->nKeySyms, map->nKeyActions,
                               map->totalActions, map->totalKeyBehaviors, map->virtualMods, map->totalKeyExplicit,
                               map->totalModMapKeys, map->totalVModMapKeys, map->present, &parts);
    xcb_xkb_key_sym_map_iterator_t key = xcb_xkb_get_map_map_syms_rtrn_iterator(map.get(), &parts);
    for (int i = 0; key.rem > 0 && map->firstKeySym + i < 256; ++i, xcb_xkb_key_sym_map_next(&key)) {
        const xcb_keysym_t* syms = xcb_xkb_key_sym_map_syms(key.data);
        const int length = xcb_xkb_key_sym_map_syms_length(key.data);
        const int width = key.data->width;
        for (int group = 0; group < (key.data->groupInfo & 0x0f); ++group) {
            std::vector<xcb_keysym_t>& levels = symbols[map->firstKeySym + i].emplace_back();
            for (int level = 0; level < width; ++level)
                levels.push_back(group * width + level < length ? syms[group * width + level] : 0);
        }
    }
    return true;
}

// The window that has the keyboard's focus: XCB_NONE or XCB_INPUT_FOCUS_POINTER_ROOT where none
// has it. A round trip.
xcb_window_t input_focus(xcb_connection_t* connection) {
    XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return focus ? focus->focus : XCB_NONE;
}

// Tries to take the whole keyboard and gives it back at once: false when another client holds it
// (or keeps it frozen). X tells a grab's start and end as a move of the focus to the grab window
// and back, so the keyboard is taken to the window that has the `focus`, which then sees neither;
// only where none has it or it cannot be taken to that window (not viewable), to the root. The
// grab and its end go together, so that no key comes between them.
bool keyboard_free(xcb_connection_t* connection, xcb_window_t root, xcb_window_t focus) {
    const bool to_focus = focus != XCB_NONE && focus != XCB_INPUT_FOCUS_POINTER_ROOT;
    for (const xcb_window_t window : {to_focus ? focus : root, root}) {
        const xcb_grab_keyboard_cookie_t trial =
            xcb_grab_keyboard(connection, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        XcbReply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(connection, trial, nullptr));
        if (!reply || reply->status != XCB_GRAB_STATUS_NOT_VIEWABLE || window == root)
            return !reply || reply->status == XCB_GRAB_STATUS_SUCCESS;
    }
    return true;
}

std::uint32_t key_modifiers(std::uint16_t state) {
    std::uint32_t modifiers = 0;
    if ((state & XCB_MOD_MASK_CONTROL) != 0) modifiers |= kModCtrl;
    if ((state & XCB_MOD_MASK_SHIFT) != 0) modifiers |= kModShift;
    if ((state & XCB_MOD_MASK_1) != 0) modifiers |= kModAlt;
    if ((state & XCB_MOD_MASK_4) != 0) modifiers |= kModSuper;
    return modifiers;
}

}  // namespace

struct X11KeyHooks::State {
    xcb_connection_t* connection = nullptr;
    // XKB on the hooks' connection, for the whole keyboard and its changes and the Caps Lock
    // lock; false without XKB.
    bool xkb = false;
    std::uint8_t xkb_event = 0;  // XKB's event code
    // X's Caps Lock lock as last told.
    bool caps_locked = false;
    // The modifiers latched or locked as last told (platform::KeyModifier bits); and those before
    // a change a key press made, with that key's code, for its raw press should it come after:
    // only the next raw event may take them, so that a latch counts for the press it came with
    // and no later one.
    std::uint32_t sticky = 0;
    std::pair<xcb_keycode_t, std::uint32_t> sticky_before_press{0, 0};
    std::array<std::uint32_t, 256> sticky_at_press{};  // by code, as told with its raw press
    // X's latched and locked modifiers (core masks) as last seen, and the modifiers a grab is
    // matched with (platform::KeyModifier bits) as last told.
    std::uint8_t latched_mods = 0;
    std::uint8_t locked_mods = 0;
    std::uint32_t state_modifiers = 0;
    // The keys let go of by a fake release of ours and not yet by the user; and the key whose
    // release, ours or the user's after it, was the last raw event: the change of state that
    // release makes comes next, and is undone.
    std::bitset<256> let_go;
    xcb_keycode_t released_when_up = 0;
    xcb_window_t root = 0;
    std::uint8_t xinput_opcode = 0;
    xcb_keycode_t min_keycode = 0;
    std::uint8_t keysyms_per_code = 0;
    // The mapping and the grabs in force: read by the hooks' thread, changed from any thread.
    std::mutex mutex;
    std::vector<xcb_keysym_t> keysyms;  // the keyboard mapping from min_keycode on
    Places places{};  // XKB's key names by code
    std::array<std::uint8_t, 256> virtual_keys{};  // HookKey::virtual_key by code
    std::vector<KeyGrab> wanted;  // the grabs asked for last
    // (code, X modifier mask) in force, each with whether it is always taken.
    std::map<std::pair<xcb_keycode_t, std::uint16_t>, bool> grabbed;
    KeyHookListener* listener = nullptr;
    // The keys seen down, by code: a grabbed press comes both raw and core, so each key is told
    // once from whichever comes first.
    std::bitset<256> down;
    // Keys whose grabbed press has been told and which are still down: a grabbed press of one is a
    // repeat.
    std::bitset<256> grab_told;
    // Keys whose next release is a fake one of ours, under the mutex.
    std::bitset<256> own_release;
    // Events read ahead of their turn by keyboard_held_elsewhere, handled before any other.
    std::deque<xcb_generic_event_t*> read_ahead;
    bool caps_at_start = false;
    // The foreground, followed only for a foreground_changed callback: the active window whose
    // geometry and state are watched (the root when none is active), and whether a change is due.
    xcb_atom_t net_active_window = 0;
    xcb_atom_t net_wm_state = 0;
    xcb_window_t active = 0;
    bool foreground_due = false;
    // A byte on the wake pipe makes the thread look at the queue again, and end once stopping.
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    // The waits for the events made so far (wait_until_told), numbered, and the last one the
    // thread has seen through, under the mutex; `ended` once the thread has returned.
    std::uint64_t told_asked = 0;
    std::uint64_t told_through = 0;
    bool ended = false;
    std::condition_variable told;
    // A grabbed press was answered since the thread last cleared it (the thread only).
    bool grab_answered = false;
    std::thread thread;

    ~State() {
        for (xcb_generic_event_t* event : read_ahead) std::free(event);
        if (wake[0] >= 0) ::close(wake[0]);
        if (wake[1] >= 0) ::close(wake[1]);
        if (connection != nullptr) xcb_disconnect(connection);
    }

    // The caller holds the mutex.
    HookKey key_at(xcb_keycode_t code) const {
        HookKey key{.code = code, .place = places[code], .virtual_key = virtual_keys[code]};
        if (code >= min_keycode && keysyms_per_code != 0) {
            const std::size_t at = static_cast<std::size_t>(code - min_keycode) * keysyms_per_code;
            if (at < keysyms.size()) key.keysym = keysyms[at];
        }
        return key;
    }
    HookKey key_of(xcb_keycode_t code) {
        std::lock_guard lock(mutex);
        return key_at(code);
    }
    // The caller holds the mutex.
    std::vector<xcb_keycode_t> codes_of(const KeyGrab& grab) const {
        std::vector<xcb_keycode_t> codes;
        if (keysyms_per_code == 0) return codes;
        const std::size_t count = keysyms.size() / keysyms_per_code;
        for (std::size_t i = 0; i < count; ++i) {
            const auto code = static_cast<xcb_keycode_t>(min_keycode + i);
            if (grab.takes(key_at(code))) codes.push_back(code);
        }
        return codes;
    }

    bool read_mapping() {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        min_keycode = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(
            xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, min_keycode, count), nullptr));
        if (!mapping) return false;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
        const int per = mapping->keysyms_per_keycode;
        KeyboardSymbols symbols;
        Places named{};
        if (xkb) named = read_places(connection);
        if (!xkb || !read_keyboard(connection, symbols)) {
            // The core mapping holds two groups of two levels in its first four keysyms.
            symbols = {};
            for (int i = 0; per != 0 && i + per <= length && min_keycode + i / per < 256; i += per)
                for (int group = 0; group < 2 && 2 * group < per; ++group)
                    symbols[min_keycode + i / per].push_back(
                        {syms[i + 2 * group], 2 * group + 1 < per ? syms[i + 2 * group + 1] : 0});
        }
        const auto letters = virtual_keys_of(symbols, named);
        std::lock_guard lock(mutex);
        keysyms_per_code = mapping->keysyms_per_keycode;
        keysyms.assign(syms, syms + length);
        places = named;
        virtual_keys = letters;
        return true;
    }

    // The window _NET_ACTIVE_WINDOW names, or the root when it names none.
    xcb_window_t read_active() {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, net_active_window, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return root;
        const xcb_window_t window = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        return window != XCB_NONE ? window : root;
    }

    // Moves the watch of geometry and state to the window now active; true when another one is.
    // The root keeps the selection it has. A window that is already gone (or never was) answers
    // with an error event, which the loop drops.
    bool follow_active() {
        const xcb_window_t now = read_active();
        if (now == active) return false;
        const std::uint32_t none = 0;
        const std::uint32_t watch = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (active != root) xcb_change_window_attributes(connection, active, XCB_CW_EVENT_MASK, &none);
        if (now != root) xcb_change_window_attributes(connection, now, XCB_CW_EVENT_MASK, &watch);
        xcb_flush(connection);
        active = now;
        return true;
    }

    // The modifier bit of Num Lock (Mod2 on most keyboards).
    std::uint16_t num_lock_mask() {
        std::vector<xcb_keycode_t> codes;
        {
            std::lock_guard lock(mutex);
            codes = codes_of({.keysym = kNumLockKeysym});
        }
        XcbReply<xcb_get_modifier_mapping_reply_t> map(
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
        if (!map || codes.empty()) return XCB_MOD_MASK_2;
        const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(map.get());
        const int per = map->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int k = 0; k < per; ++k)
                for (const xcb_keycode_t code : codes)
                    if (keys[modifier * per + k] == code) return static_cast<std::uint16_t>(1U << modifier);
        return XCB_MOD_MASK_2;
    }

    // Takes the combinations of `grabs` that are not in force and drops those in force that no
    // grab asks for any more, leaving the rest alone; waits until the server has them. Returns
    // the grabs of which another program holds a combination already (the server refuses a
    // second grab).
    std::vector<RefusedGrab> grab(const std::vector<KeyGrab>& asked_for) {
        return grab(&asked_for);
    }
    // The same for the grabs asked for last, when `asked_for` is null.
    std::vector<RefusedGrab> grab(const std::vector<KeyGrab>* asked_for) {
        const std::uint16_t num_lock = num_lock_mask();
        std::lock_guard lock(mutex);
        if (asked_for != nullptr) wanted = *asked_for;
        const std::vector<KeyGrab> grabs = wanted;
        // Each (code, mask) asked for, with the first grab that asks for it.
        std::map<std::pair<xcb_keycode_t, std::uint16_t>, std::size_t> asked;
        for (std::size_t i = 0; i < grabs.size(); ++i) {
            const std::uint16_t full = x_modifiers(grabs[i].modifiers);
            const auto others = static_cast<std::uint16_t>(kAllModifiers & ~full);
            std::vector<std::uint16_t> masks;
            if (grabs[i].more_modifiers) {
                // Every set of the other modifiers, one by one rather than AnyModifier: a
                // combination another program holds then costs only that combination.
                for (std::uint16_t extra = others;; extra = static_cast<std::uint16_t>((extra - 1) & others)) {
                    masks.push_back(static_cast<std::uint16_t>(full | extra));
                    if (extra == 0) break;
                }
            } else {
                for (const std::uint16_t extra : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, num_lock,
                                                  static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock)})
                    masks.push_back(static_cast<std::uint16_t>(full | extra));
            }
            for (const xcb_keycode_t code : codes_of(grabs[i]))
                for (const std::uint16_t mask : masks) asked.emplace(std::pair{code, mask}, i);
        }
        // A combination whose way of taking changes is given up and taken again.
        for (auto it = grabbed.begin(); it != grabbed.end();) {
            const auto wanted_one = asked.find(it->first);
            if (wanted_one == asked.end() || grabs[wanted_one->second].always_taken != it->second) {
                xcb_ungrab_key(connection, it->first.first, root, it->first.second);
                it = grabbed.erase(it);
            } else {
                ++it;
            }
        }
        std::vector<std::pair<std::size_t, xcb_void_cookie_t>> taking;
        std::vector<std::pair<xcb_keycode_t, std::uint16_t>> taken;
        for (const auto& [combination, index] : asked) {
            if (grabbed.count(combination) != 0) continue;
            const std::uint8_t keyboard_mode = grabs[index].always_taken ? XCB_GRAB_MODE_ASYNC : XCB_GRAB_MODE_SYNC;
            taking.emplace_back(index, xcb_grab_key_checked(connection, 1, root, combination.second, combination.first,
                                                            XCB_GRAB_MODE_ASYNC, keyboard_mode));
            taken.push_back(combination);
        }
        // Checking the grabs waits for the server to have them; with none, a round trip does.
        std::vector<std::set<std::uint16_t>> refused(grabs.size());
        for (std::size_t k = 0; k < taking.size(); ++k) {
            if (xcb_generic_error_t* error = xcb_request_check(connection, taking[k].second)) {
                refused[taking[k].first].insert(taken[k].second);
                std::free(error);
            } else {
                grabbed.emplace(taken[k], grabs[taking[k].first].always_taken);
            }
        }
        if (taking.empty())
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        std::vector<RefusedGrab> held_elsewhere;
        for (std::size_t i = 0; i < grabs.size(); ++i) {
            if (refused[i].empty()) continue;
            RefusedGrab& held = held_elsewhere.emplace_back(RefusedGrab{.grab = grabs[i]});
            for (const std::uint16_t mask : refused[i]) {
                const bool least = std::none_of(refused[i].begin(), refused[i].end(), [mask](std::uint16_t other) {
                    return other != mask && (other & mask) == other;
                });
                if (least) held.masks.push_back(mask);
            }
        }
        return held_elsewhere;
    }

    // A new keyboard mapping: the grabs follow their keys to the codes that have them now.
    void mapping_changed() {
        if (read_mapping()) grab(nullptr);
    }

    // A press that one of our grabs took comes on this connection right after its raw event, and a
    // round trip brings it: the keyboard is then ours for the moment, no other program's. Else a
    // trial grab to the window the round trip found focused tells.
    bool keyboard_held_elsewhere() {
        const xcb_window_t focus = input_focus(connection);
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection)) read_ahead.push_back(event);
        for (const xcb_generic_event_t* event : read_ahead)
            if ((event->response_type & 0x7F) == XCB_KEY_PRESS) return false;
        return !keyboard_free(connection, root, focus);
    }

    xcb_generic_event_t* next_event() {
        if (read_ahead.empty()) return xcb_poll_for_event(connection);
        xcb_generic_event_t* event = read_ahead.front();
        read_ahead.pop_front();
        return event;
    }

    void key_seen(xcb_keycode_t code, bool press) {
        // A change of state told before its key's raw press counts only for the raw event right
        // after it.
        const auto before_press = std::exchange(sticky_before_press, {0, 0});
        released_when_up = 0;
        // A fake release of ours is dropped even for a key already up (X tells it all the same),
        // so that its mark never outlives it and takes the user's next release.
        if (!press) {
            grab_told.reset(code);
            bool own = false;
            {
                std::lock_guard lock(mutex);
                own = own_release.test(code);
                own_release.reset(code);
            }
            // Ours, or the user's own after ours: what StickyKeys makes of it is undone.
            if (own || let_go.test(code)) released_when_up = code;
            let_go.set(code, own);
            if (own) return;
        }
        if (down.test(code) == press) return;  // told already, or a repeat
        if (press) {
            // A new press: a mark left by a fake release that X never told is stale.
            std::lock_guard lock(mutex);
            own_release.reset(code);
            let_go.reset(code);
        }
        down.set(code, press);
        HookKey key = key_of(code);
        key.sticky = press && before_press.first == code ? before_press.second : sticky;
        if (press) sticky_at_press[code] = key.sticky;
        listener->raw_key(key, press);
    }

    // Puts back the latched and locked modifiers that a release of a key already up changed: a
    // release of ours (or the user's own after it), which StickyKeys takes for a tap. XKB's
    // request has room for the latches the protocol gives it, which xcb's form leaves out.
    void undo_sticky_change(std::uint8_t latched_now, std::uint8_t locked_now) {
        const auto latch_changes = static_cast<std::uint8_t>(latched_now ^ latched_mods);
        const auto lock_changes = static_cast<std::uint8_t>(locked_now ^ locked_mods);
        if (latch_changes == 0 && lock_changes == 0) return;
        xcb_xkb_latch_lock_state_request_t request{};
        request.deviceSpec = XCB_XKB_ID_USE_CORE_KBD;
        request.affectModLocks = lock_changes;
        request.modLocks = static_cast<std::uint8_t>(locked_mods & lock_changes);
        request.affectModLatches = latch_changes;
        request.pad0 = static_cast<std::uint8_t>(latched_mods & latch_changes);  // the latches to set
        static const xcb_protocol_request_t kRequest = {
            .count = 2, .ext = &xcb_xkb_id, .opcode = XCB_XKB_LATCH_LOCK_STATE, .isvoid = 1};
        std::array<iovec, 4> parts{};
        parts[2] = {&request, sizeof request};
        parts[3] = {nullptr, (4 - sizeof request % 4) % 4};
        xcb_send_request(connection, 0, parts.data() + 2, &kRequest);
        xcb_flush(connection);
    }

    void handle(xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7F;
        // Our grabs hold the keyboard only from a grabbed press to our answer, when the keyboard
        // is frozen: a core release comes only with a repeat of a grabbed key, which X hands a
        // grab as a release and a press while the key stays down. Its real release comes raw.
        if (type == XCB_KEY_RELEASE) return;
        if (type == XCB_KEY_PRESS) {
            const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            key_seen(key->detail, true);
            HookKey grabbed = key_of(key->detail);
            grabbed.sticky = sticky_at_press[key->detail];
            grabbed.repeat = grab_told.test(key->detail);
            grab_told.set(key->detail);
            const bool swallow = listener->grabbed_key(grabbed, key_modifiers(key->state));
            // A swallowed press gives the keyboard back at once rather than keeping it until the
            // key's release: held, it would keep every other key's events from the focused window
            // all that while. X cannot keep back that one release alone, so it reaches the window.
            // A press passed on is replayed where the grab froze the keyboard for the answer; a grab
            // that takes every press froze nothing, and is let go of all the same.
            if (!swallow) xcb_allow_events(connection, XCB_ALLOW_REPLAY_KEYBOARD, key->time);
            xcb_ungrab_keyboard(connection, key->time);
            xcb_flush(connection);
            grab_answered = true;
            return;
        }
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (property->window == root && property->atom == net_active_window)
                foreground_due = follow_active() || foreground_due;
            else if (property->window == active && property->atom == net_wm_state)
                foreground_due = true;
            return;
        }
        if (type == XCB_CONFIGURE_NOTIFY) {
            if (reinterpret_cast<xcb_configure_notify_event_t*>(event)->window == active) foreground_due = true;
            return;
        }
        // With XKB, its own events tell of a new keyboard and of a changed mapping: a connection
        // that has used XKB is no longer told of a new keyboard by MappingNotify.
        if (type == XCB_MAPPING_NOTIFY) {
            if (!xkb && reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER)
                mapping_changed();
            return;
        }
        if (xkb && type == xkb_event) {
            const auto* state = reinterpret_cast<xcb_xkb_state_notify_event_t*>(event);
            if (state->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || state->xkbType == XCB_XKB_MAP_NOTIFY) {
                mapping_changed();
            } else if (state->xkbType == XCB_XKB_STATE_NOTIFY) {
                if (state->eventType == XCB_KEY_RELEASE && state->keycode != 0 &&
                    state->keycode == std::exchange(released_when_up, 0))
                    undo_sticky_change(state->latchedMods, state->lockedMods);
                latched_mods = state->latchedMods;
                locked_mods = state->lockedMods;
                // Only the latched and locked modifiers and those grabs are matched with are
                // followed, so a layout switch alone is never told.
                const bool locked = (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
                if (locked != caps_locked) {
                    caps_locked = locked;
                    listener->caps_lock(locked);
                }
                const std::uint32_t now = key_modifiers(static_cast<std::uint16_t>(state->latchedMods | state->lockedMods));
                if (now != sticky) {
                    // A press that clears a latch may be told raw after this.
                    if (state->eventType == XCB_KEY_PRESS && !down.test(state->keycode))
                        sticky_before_press = {state->keycode, sticky};
                    sticky = now;
                    listener->sticky_modifiers(now);
                }
                const std::uint32_t in_force = key_modifiers(state->grabMods);
                if (in_force != state_modifiers) {
                    state_modifiers = in_force;
                    listener->state_modifiers(in_force);
                }
            }
            return;
        }
        if (type != XCB_GE_GENERIC) return;
        const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (generic->extension != xinput_opcode) return;
        if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
            const auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
            if ((raw->flags & kKeyRepeatFlag) != 0) return;
            key_seen(static_cast<xcb_keycode_t>(raw->detail), generic->event_type == XCB_INPUT_RAW_KEY_PRESS);
        } else if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            const auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
            if (raw->detail != kLeftButton && raw->detail != kRightButton) return;
            XcbReply<xcb_query_pointer_reply_t> pointer(
                xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
            if (pointer) listener->raw_button(pointer->root_x, pointer->root_y);
        }
    }

    // Tells every event read so far.
    void tell_events() {
        bool any = false;
        while (xcb_generic_event_t* event = next_event()) {
            handle(event);
            std::free(event);
            any = true;
        }
        if (any) listener->events_told();
        // A window dragged or resized sends a stream of events: one report for what has come.
        if (foreground_due) {
            foreground_due = false;
            listener->foreground_changed(active);
        }
    }

    // Answers the waits for the events made so far. A round trip brings every event the server
    // sent before it; a grabbed press answered among them may have let go of keys the grab kept
    // frozen meanwhile, which the next round trip brings. A few rounds at most: a key that keeps
    // repeating under a grab must not keep the waits unanswered.
    void tell_events_made() {
        constexpr int kRounds = 4;
        std::uint64_t asked = 0;
        {
            std::lock_guard lock(mutex);
            asked = told_asked;
            if (asked == told_through) return;
        }
        for (int round = 0; round < kRounds && xcb_connection_has_error(connection) == 0; ++round) {
            grab_answered = false;
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            tell_events();
            if (!grab_answered) break;
        }
        {
            std::lock_guard lock(mutex);
            told_through = asked;
        }
        told.notify_all();
    }

    void run() {
        run_until_stopped();
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        told.notify_all();
    }

    void run_until_stopped() {
        const int fd = xcb_get_file_descriptor(connection);
        for (;;) {
            tell_events();
            tell_events_made();
            if (xcb_connection_has_error(connection) != 0) return;
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if ((fds[1].revents & POLLIN) != 0) {
                char bytes[64];
                while (::read(wake[0], bytes, sizeof bytes) > 0) {
                }
                if (stopping) return;
            }
        }
    }

    // Sets up XKB on the connection and selects its events: a new keyboard, a changed mapping, and
    // a change of the locked modifiers. Without XKB, MappingNotify tells of changes.
    void select_xkb() {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
        if (extension == nullptr || extension->present == 0) return;
        XcbReply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
            connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
        if (!use || use->supported == 0) return;
        xkb = true;
        xkb_event = extension->first_event;
        constexpr std::uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                          XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        constexpr std::uint16_t kMapParts =
            XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
            XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_KEY_BEHAVIORS |
            XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.affectState = details.stateDetails =
            XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_MODIFIER_LATCH | XCB_XKB_STATE_PART_GRAB_MODS;
        xcb_xkb_select_events_aux(connection, XCB_XKB_ID_USE_CORE_KBD, kEvents, 0, 0, kMapParts, kMapParts, &details);
    }

    // Whether X's Caps Lock is locked now; the modifiers latched or locked are read with it.
    bool read_caps_lock() {
        if (xkb) {
            XcbReply<xcb_xkb_get_state_reply_t> state(
                xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
            if (state) {
                sticky = key_modifiers(static_cast<std::uint16_t>(state->latchedMods | state->lockedMods));
                latched_mods = state->latchedMods;
                locked_mods = state->lockedMods;
                state_modifiers = key_modifiers(state->grabMods);
            }
            if (state) return (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
        }
        XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
        return pointer && (pointer->mask & XCB_MOD_MASK_LOCK) != 0;
    }

    void wake_thread() {
        const char byte = 1;
        if (::write(wake[1], &byte, 1) != 1) {
            // Full means a wake is pending already.
        }
    }
};

std::unique_ptr<X11KeyHooks> X11KeyHooks::open(const std::string& display, const std::vector<KeyGrab>& grabs,
                                               KeyHookListener& listener) {
    auto state = std::make_unique<State>();
    int screen_number = 0;
    state->connection = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(state->connection) != 0) return nullptr;
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(state->connection, &xcb_input_id);
    if (xinput == nullptr || xinput->present == 0) return nullptr;
    state->xinput_opcode = xinput->major_opcode;
    XcbReply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
        state->connection, xcb_input_xi_query_version(state->connection, 2, 2), nullptr));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
        return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return nullptr;
    state->root = screens.data->root;
    state->select_xkb();
    if (!state->read_mapping()) return nullptr;

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } raw{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
          XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
              XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_input_xi_select_events(state->connection, state->root, 1, &raw.head);
    state->listener = &listener;
    if (listener.follows_foreground()) {
        state->net_active_window = intern_atom(state->connection, "_NET_ACTIVE_WINDOW");
        state->net_wm_state = intern_atom(state->connection, "_NET_WM_STATE");
        const std::uint32_t root_events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(state->connection, state->root, XCB_CW_EVENT_MASK, &root_events);
        state->active = state->root;
        state->follow_active();
    }
    state->grab(grabs);
    // The selection and grabs are in place before open returns.
    XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(state->connection, xcb_get_input_focus(state->connection), nullptr));
    if (!sync || ::pipe2(state->wake, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
    state->caps_at_start = state->read_caps_lock();
    state->caps_locked = state->caps_at_start;
    State* raw_state = state.get();
    state->thread = std::thread([raw_state] { raw_state->run(); });
    return std::unique_ptr<X11KeyHooks>(new X11KeyHooks(std::move(state)));
}

X11KeyHooks::X11KeyHooks(std::unique_ptr<State> state) : state_(std::move(state)) {}

bool X11KeyHooks::caps_lock_at_start() const { return state_->caps_at_start; }

std::string RefusedGrab::modifiers_text() const {
    static constexpr std::array<std::string_view, 8> kNames = {"Shift", "Lock", "Control", "Mod1",
                                                               "Mod2",  "Mod3", "Mod4",    "Mod5"};
    std::string text;
    for (const std::uint16_t mask : masks) {
        if (!text.empty()) text += " or ";
        const std::size_t start = text.size();
        for (std::size_t bit = 0; bit < kNames.size(); ++bit) {
            if ((mask & (1U << bit)) == 0) continue;
            if (text.size() > start) text += '+';
            text += kNames[bit];
        }
        if (text.size() == start) text += "none";
    }
    return text.empty() ? "none" : text;
}

std::vector<RefusedGrab> X11KeyHooks::set_grabs(const std::vector<KeyGrab>& grabs) {
    std::vector<RefusedGrab> held_elsewhere = state_->grab(grabs);
    // Waiting for the grabs' replies here can read events into the connection's queue while the
    // hooks' thread sleeps on the socket: it must look at the queue again.
    state_->wake_thread();
    return held_elsewhere;
}

void X11KeyHooks::expect_own_release(std::uint8_t code, bool expected) {
    std::lock_guard lock(state_->mutex);
    state_->own_release.set(code, expected);
}

bool X11KeyHooks::keyboard_held_elsewhere() { return state_->keyboard_held_elsewhere(); }

bool X11KeyHooks::wait_until_told(std::chrono::milliseconds limit) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    const std::uint64_t ticket = ++state.told_asked;
    state.wake_thread();
    return state.told.wait_for(lock, limit, [&] { return state.told_through >= ticket || state.ended; }) &&
           state.told_through >= ticket;
}

bool keyboard_held_by_another_program(const std::string& display) {
    // A key that a program's grab takes (these hooks' own among them) keeps the keyboard only
    // until that program answers; a screen locker keeps it.
    constexpr auto kMomentaryGrab = std::chrono::milliseconds(250);
    constexpr auto kPause = std::chrono::milliseconds(5);
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    bool held = false;
    if (xcb_connection_has_error(connection) == 0) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
        const auto given_up = std::chrono::steady_clock::now() + kMomentaryGrab;
        while (screens.rem > 0 && (held = !keyboard_free(connection, screens.data->root, input_focus(connection))) &&
               std::chrono::steady_clock::now() < given_up)
            std::this_thread::sleep_for(kPause);
    }
    xcb_disconnect(connection);
    return held;
}

X11KeyHooks::~X11KeyHooks() {
    state_->stopping = true;
    state_->wake_thread();
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace platform::desktop
