#include "platform/desktop/x11_input.h"

#include <cairo-xcb.h>
#include <pango/pangocairo.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
// The XKB header names a member `explicit`, which C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xinput.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/desktop/x11_monitors.h"
#include "platform/unique_fd.h"
#include "platform/xcb_reply.h"
#include "platform/utf16.h"

// xkbcommon-x11 copies atom names out of replies with strndup, rightly: they end with no NUL, which
// the sanitizer's strict string checks would take for a read past their end.
extern "C" const char* __asan_default_suppressions() { return "interceptor_via_lib:libxkbcommon-x11.so\n"; }

namespace platform::desktop {
namespace {

using TypingClock = std::chrono::steady_clock;

constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kAltL = 0xffe9;
constexpr std::uint32_t kSuperL = 0xffeb;
constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kEscape = 0xff1b;

// How long a spare key keeps the characters of a text after its last key. A client looks a key up
// in the keyboard mapping only when it handles the event, and a busy one does so late; a level is
// given another character only after this.
constexpr auto kSpareHeld = std::chrono::seconds(3);
// At the end, how long the last characters typed are kept for a client late with its events.
constexpr auto kSpareHeldAtEnd = std::chrono::seconds(1);
// How long typing waits for the user to let go of the modifiers held before it lifts them.
constexpr auto kModifiersLetGo = std::chrono::seconds(1);
// How often the keyboard's change notices are read while nothing is typed, so that they never
// pile up on the connection.
constexpr auto kReadNoticesEvery = std::chrono::seconds(1);
// The root window's property recording the key codes lent out, so that the next start takes back
// those of a typing process that died: per code, the window of the process that lent it (gone with
// its process), the code and the keysyms of its two levels.
constexpr std::string_view kBorrowedKeys = "_CORVANE_BORROWED_KEYS";
// XInput's key release of another device (its first event + 2), as XTest fakes it.
constexpr std::uint8_t kDeviceKeyRelease = 2;

// The keysym that types a character. Backspace is the one control pressed as its key: a tab or a
// line break goes as the character, so that it neither moves the focus nor sends a form.
std::uint32_t keysym_of(char32_t c) {
    if (c == U'\b') return XKB_KEY_BackSpace;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0x01000000 | c;
    return xkb_utf32_to_keysym(c);
}

bool is_keypad(xkb_keysym_t sym) { return sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal; }

// A key with no symbols in any group.
bool is_blank(xkb_keymap* keymap, xkb_keycode_t code) {
    const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, code);
    for (xkb_layout_index_t g = 0; g < groups; ++g) {
        for (xkb_level_index_t l = 0; l < xkb_keymap_num_levels_for_key(keymap, code, g); ++l) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, code, g, l, &syms) > 0) return false;
        }
    }
    return true;
}

// The one keysym of the key at this level of the first group; NoSymbol for none or several.
xkb_keysym_t level_sym(xkb_keymap* keymap, xkb_keycode_t code, xkb_level_index_t level) {
    const xkb_keysym_t* syms = nullptr;
    return xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms) == 1 ? syms[0] : XKB_KEY_NoSymbol;
}

}  // namespace

struct X11Input::State {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_keycode_t min_keycode = 8;
    xcb_keycode_t max_keycode = 255;

    // The server's keyboard as XKB has it, read again once another program changed it.
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    std::int32_t device = -1;
    std::uint8_t xkb_event = 0;
    bool keymap_stale = true;

    // Lives as long as this connection: the lent codes recorded with it are ours while it exists.
    xcb_window_t marker = XCB_NONE;
    xcb_atom_t borrowed_keys = XCB_NONE;
    std::uint8_t xinput_event = 0;  // XInput's first event; 0 without XInput 2

    // A key to press, with the modifier keys held around it.
    struct Stroke {
        xcb_keycode_t code = 0;
        std::vector<xcb_keycode_t> held;
    };
    // What each key types in one group with one set of locked modifiers (Caps Lock, Num Lock).
    struct Table {
        std::uint8_t group = 0xFF;
        std::uint8_t locked = 0;
        std::unordered_map<xkb_keysym_t, Stroke> by_keysym;
        std::unordered_map<char32_t, Stroke> by_character;
    } table;

    // A key code with no symbols of its own, lent to characters the keyboard lacks, one on each of
    // its two levels (NoSymbol where free). Each level keeps its character until a late client has
    // read the last key that typed it.
    struct Spare {
        xcb_keycode_t code = 0;
        std::array<xkb_keysym_t, 2> syms{XKB_KEY_NoSymbol, XKB_KEY_NoSymbol};
        std::array<TypingClock::time_point, 2> used{};
        bool blank() const { return syms[0] == XKB_KEY_NoSymbol && syms[1] == XKB_KEY_NoSymbol; }
        TypingClock::time_point free_at(int level) const { return used[level] + kSpareHeld; }
        // When the key may go back to having no symbols.
        TypingClock::time_point due() const {
            TypingClock::time_point at{};
            for (int l = 0; l < 2; ++l)
                if (syms[l] != XKB_KEY_NoSymbol) at = std::max(at, free_at(l));
            return at;
        }
    };
    std::vector<Spare> spares;

    ~State() {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        if (connection != nullptr) xcb_disconnect(connection);
    }

    void fake(xcb_keycode_t code, bool press) const {
        xcb_test_fake_input(connection, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
    }
    void sync() const { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    bool is_spare(xcb_keycode_t code) const {
        return std::any_of(spares.begin(), spares.end(), [&](const Spare& s) { return s.code == code; });
    }

    // Our own spare keys changing tells nothing new; anything else does.
    bool changed_by_others(const xcb_xkb_map_notify_event_t& e) const {
        if ((e.changed & (XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_VIRTUAL_MODS)) != 0) return true;
        const auto outside = [&](xcb_keycode_t first, std::uint8_t n) {
            for (int code = first; code < first + n; ++code)
                if (!is_spare(static_cast<xcb_keycode_t>(code))) return true;
            return false;
        };
        return outside(e.firstKeySym, e.nKeySyms) || outside(e.firstKeyAct, e.nKeyActs) ||
               outside(e.firstKeyBehavior, e.nKeyBehavior) || outside(e.firstKeyExplicit, e.nKeyExplicit) ||
               outside(e.firstModMapKey, e.nModMapKeys) || outside(e.firstVModMapKey, e.nVModMapKeys);
    }

    // Reads the events the connection holds: the keyboard's change notices, and the mapping
    // notices every client gets, which would otherwise pile up.
    void read_notices() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            XcbReply<xcb_generic_event_t> owned(event);
            if ((event->response_type & 0x7F) != xkb_event) continue;
            const auto* any = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event);
            if (any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY) keymap_stale = true;
            if (any->xkbType == XCB_XKB_MAP_NOTIFY && changed_by_others(*any)) keymap_stale = true;
        }
    }

    // Reads the keyboard again when another program changed it since.
    bool refresh() {
        read_notices();
        if (!keymap_stale && keymap != nullptr) return true;
        xkb_keymap* fresh = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (fresh == nullptr) return false;
        xkb_keymap_unref(keymap);
        keymap = fresh;
        keymap_stale = false;
        table = {};
        // The spare keys: those with no symbols, and ours still holding what we gave them.
        std::vector<Spare> kept;
        for (int code = min_keycode; code <= max_keycode; ++code) {
            const auto c = static_cast<xcb_keycode_t>(code);
            const auto ours = std::find_if(spares.begin(), spares.end(), [&](const Spare& s) { return s.code == c; });
            const bool holds_ours = ours != spares.end() && !ours->blank() &&
                                    level_sym(keymap, c, 0) == ours->syms[0] &&
                                    level_sym(keymap, c, 1) == ours->syms[1];
            if (holds_ours) {
                kept.push_back(*ours);
            } else if (is_blank(keymap, c)) {
                Spare blank{c};
                if (ours != spares.end()) blank.used = ours->used;
                kept.push_back(blank);
            }
        }
        spares = std::move(kept);
        return true;
    }

    // The key giving `keysym` in the group, at its first level before any other, or in any group
    // when none does.
    xcb_keycode_t code_of(xkb_keysym_t keysym, xkb_layout_index_t group) const {
        if (keymap == nullptr) return 0;
        const auto search = [&](bool any_group, bool any_level) -> xcb_keycode_t {
            for (int code = min_keycode; code <= max_keycode; ++code) {
                const auto c = static_cast<xkb_keycode_t>(code);
                if (is_spare(static_cast<xcb_keycode_t>(code))) continue;
                const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, c);
                for (xkb_layout_index_t g = 0; g < groups; ++g) {
                    if (!any_group && g != group % groups) continue;
                    const xkb_level_index_t levels = any_level ? xkb_keymap_num_levels_for_key(keymap, c, g) : 1;
                    for (xkb_level_index_t l = 0; l < levels; ++l) {
                        const xkb_keysym_t* syms = nullptr;
                        const int n = std::max(xkb_keymap_key_get_syms_by_level(keymap, c, g, l, &syms), 0);
                        if (std::find(syms, syms + n, keysym) != syms + n) return static_cast<xcb_keycode_t>(code);
                    }
                }
            }
            return 0;
        };
        for (const bool any_group : {false, true})
            for (const bool any_level : {false, true})
                if (const xcb_keycode_t code = search(any_group, any_level); code != 0) return code;
        return 0;
    }

    struct Now {
        std::uint8_t group = 0;
        std::uint8_t locked = 0;
    };
    std::optional<Now> keyboard_state() const {
        XcbReply<xcb_xkb_get_state_reply_t> s(
            xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
        if (!s) return std::nullopt;
        return Now{s->group, s->lockedMods};
    }

    // What every key types with no modifier, Shift, the third level's key and both held, as the
    // server computes it for this group and these locked modifiers.
    void build_table(Now now) {
        if (table.group == now.group && table.locked == now.locked) return;
        table = {};
        table.group = now.group;
        table.locked = now.locked;
        const xcb_keycode_t shift = code_of(XKB_KEY_Shift_L, now.group) != 0 ? code_of(XKB_KEY_Shift_L, now.group)
                                                                              : code_of(XKB_KEY_Shift_R, now.group);
        const xcb_keycode_t level3 = code_of(XKB_KEY_ISO_Level3_Shift, now.group);
        std::vector<std::vector<xcb_keycode_t>> holds{{}};
        if (shift != 0) holds.push_back({shift});
        if (level3 != 0) holds.push_back({level3});
        if (shift != 0 && level3 != 0) holds.push_back({shift, level3});
        for (const auto& held : holds) {
            xkb_state* state = xkb_state_new(keymap);
            if (state == nullptr) return;
            xkb_state_update_mask(state, 0, 0, now.locked, 0, 0, now.group);
            for (const xcb_keycode_t code : held) xkb_state_update_key(state, code, XKB_KEY_DOWN);
            for (int code = min_keycode; code <= max_keycode; ++code) {
                const auto c = static_cast<xcb_keycode_t>(code);
                if (is_spare(c) || std::find(held.begin(), held.end(), c) != held.end()) continue;
                // The keysym after Caps Lock's change of case, as clients read it.
                const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, c);
                if (sym == XKB_KEY_NoSymbol || is_keypad(sym)) continue;
                table.by_keysym.try_emplace(sym, Stroke{c, held});
                if (const char32_t ch = xkb_keysym_to_utf32(sym); ch >= 0x20 && ch != 0x7F)
                    table.by_character.try_emplace(ch, Stroke{c, held});
            }
            xkb_state_unref(state);
        }
    }

    // The key on the keyboard that types the character now.
    std::optional<Stroke> on_keyboard(char32_t c, std::uint32_t keysym) const {
        if (const auto it = table.by_keysym.find(keysym); it != table.by_keysym.end()) return it->second;
        if (c < 0x20 || c == 0x7F) return std::nullopt;
        if (const auto it = table.by_character.find(c); it != table.by_character.end()) return it->second;
        return std::nullopt;
    }

    // Gives the key its two levels as XKB's alphabetic type (required type 2), whose second level
    // Shift and Caps Lock each choose: a client changes the case of nothing it types, with or
    // without a case, titlecase too; both NoSymbol, no symbols.
    void map_spare(xcb_keycode_t code, std::array<xkb_keysym_t, 2> syms) const {
        constexpr std::uint8_t kAlphabetic = 2;
        const bool blank = syms[0] == XKB_KEY_NoSymbol && syms[1] == XKB_KEY_NoSymbol;
        // The key's symbol map with its keysyms after it, as the request carries them.
        struct {
            xcb_xkb_key_sym_map_t map;
            std::array<std::uint32_t, 2> syms;
        } key{};
        key.map.kt_index[0] = blank ? 0 : kAlphabetic;
        key.map.groupInfo = blank ? 0 : 1;
        key.map.width = blank ? 1 : 2;
        key.map.nSyms = blank ? 0 : 2;
        key.syms = {syms[0], syms[1]};
        xcb_xkb_set_map_values_t values{};
        values.syms = &key.map;
        xcb_xkb_set_map_aux(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS,
                            XCB_XKB_SET_MAP_FLAGS_RECOMPUTE_ACTIONS, min_keycode, max_keycode, 0, 0, code, 1,
                            key.map.nSyms, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &values);
    }

    // The records of lent codes, four numbers each (see kBorrowedKeys).
    std::vector<std::uint32_t> borrowed_records() const {
        XcbReply<xcb_get_property_reply_t> p(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, screen->root, borrowed_keys, XCB_ATOM_CARDINAL, 0, 4 * 256), nullptr));
        if (!p || p->format != 32) return {};
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(p.get()));
        const int n = xcb_get_property_value_length(p.get()) / 4;
        return std::vector<std::uint32_t>(values, values + n - n % 4);
    }
    void write_records(const std::vector<std::uint32_t>& records) const {
        if (records.empty()) xcb_delete_property(connection, screen->root, borrowed_keys);
        else
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, borrowed_keys, XCB_ATOM_CARDINAL,
                                32, static_cast<std::uint32_t>(records.size()), records.data());
    }

    // Records which codes we lend out now and what they hold, in place of what we recorded before
    // (the server held meanwhile, as another process may record its own).
    void record_borrowed() const {
        if (borrowed_keys == XCB_NONE) return;
        xcb_grab_server(connection);
        std::vector<std::uint32_t> records;
        const std::vector<std::uint32_t> before = borrowed_records();
        for (std::size_t i = 0; i < before.size(); i += 4)
            if (before[i] != marker) records.insert(records.end(), before.begin() + i, before.begin() + i + 4);
        for (const Spare& s : spares)
            if (!s.blank()) records.insert(records.end(), {marker, s.code, s.syms[0], s.syms[1]});
        write_records(records);
        xcb_ungrab_server(connection);
    }

    // Takes back the codes that a typing process that died left with their characters: they have
    // no symbols again where they still hold what it recorded.
    void take_back_borrowed() {
        if (borrowed_keys == XCB_NONE) return;
        xcb_grab_server(connection);
        std::vector<std::uint32_t> alive;
        std::vector<std::uint32_t> dead;
        const std::vector<std::uint32_t> records = borrowed_records();
        for (std::size_t i = 0; i < records.size(); i += 4) {
            // The window lives and is a marker, not another's that took its number since.
            const XcbReply<xcb_get_property_reply_t> mark(xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, records[i], borrowed_keys, XCB_ATOM_WINDOW, 0, 1),
                nullptr));
            const bool lives = mark && xcb_get_property_value_length(mark.get()) == 4 &&
                               *static_cast<const std::uint32_t*>(xcb_get_property_value(mark.get())) == records[i];
            (lives ? alive : dead).insert((lives ? alive : dead).end(), records.begin() + i, records.begin() + i + 4);
        }
        if (!dead.empty()) write_records(alive);
        xcb_ungrab_server(connection);
        if (dead.empty()) return;
        xkb_keymap* now = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (now == nullptr) return;
        for (std::size_t i = 0; i < dead.size(); i += 4) {
            const std::uint32_t code = dead[i + 1];
            if (code < min_keycode || code > max_keycode || level_sym(now, code, 0) != dead[i + 2] ||
                level_sym(now, code, 1) != dead[i + 3])
                continue;
            map_spare(static_cast<xcb_keycode_t>(code), {XKB_KEY_NoSymbol, XKB_KEY_NoSymbol});
        }
        xkb_keymap_unref(now);
        sync();
        keymap_stale = true;
    }

    // The modifier keys down now, by code; not the locks, whose keys change nothing while held.
    std::vector<xcb_keycode_t> held_modifiers() const {
        XcbReply<xcb_query_keymap_reply_t> keys(
            xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
        XcbReply<xcb_get_modifier_mapping_reply_t> mods(
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
        if (!keys || !mods) return {};
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
        const int per = mods->keycodes_per_modifier;
        std::vector<xcb_keycode_t> held;
        for (int m = 0; m < 8; ++m) {
            if ((1 << m) == XCB_MOD_MASK_LOCK) continue;
            for (int i = 0; i < per; ++i) {
                const xcb_keycode_t c = codes[m * per + i];
                if (c == 0 || (keys->keys[c / 8] & (1 << (c % 8))) == 0) continue;
                const xkb_keysym_t sym = keymap != nullptr ? level_sym(keymap, c, 0) : XKB_KEY_NoSymbol;
                if (sym == XKB_KEY_Num_Lock || sym == XKB_KEY_Caps_Lock || sym == XKB_KEY_Shift_Lock) continue;
                if (std::find(held.begin(), held.end(), c) == held.end()) held.push_back(c);
            }
        }
        return held;
    }

    // The keyboards attached, as XInput numbers them (XTest's own among them).
    std::vector<std::uint8_t> keyboards() const {
        std::vector<std::uint8_t> ids;
        if (xinput_event == 0) return ids;
        XcbReply<xcb_input_xi_query_device_reply_t> devices(xcb_input_xi_query_device_reply(
            connection, xcb_input_xi_query_device(connection, XCB_INPUT_DEVICE_ALL), nullptr));
        if (!devices) return ids;
        for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem > 0;
             xcb_input_xi_device_info_next(&it)) {
            if (it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && it.data->deviceid < 128)
                ids.push_back(static_cast<std::uint8_t>(it.data->deviceid));
        }
        return ids;
    }

    // Keys typed must not combine with the modifiers the user holds into shortcuts: waits a moment
    // for them to be let go, then lets go of those still held on the keyboard that holds them, as
    // the user would (the user's own release later changes nothing). A modifier of `combo`, which
    // presses it anyway, stays.
    void lift_held_modifiers(const std::vector<std::uint32_t>& combo = {}) const {
        const auto family = [](xkb_keysym_t sym) -> xkb_keysym_t {
            switch (sym) {
                case XKB_KEY_Shift_R: return XKB_KEY_Shift_L;
                case XKB_KEY_Control_R: return XKB_KEY_Control_L;
                case XKB_KEY_Alt_R: return XKB_KEY_Alt_L;
                case XKB_KEY_Super_R: return XKB_KEY_Super_L;
                case XKB_KEY_Meta_R: return XKB_KEY_Meta_L;
                default: return sym;
            }
        };
        const auto to_lift = [&] {
            std::vector<xcb_keycode_t> held = held_modifiers();
            std::erase_if(held, [&](xcb_keycode_t c) {
                const xkb_keysym_t sym = keymap != nullptr ? family(level_sym(keymap, c, 0)) : XKB_KEY_NoSymbol;
                return std::any_of(combo.begin(), combo.end(), [&](std::uint32_t k) { return family(k) == sym; });
            });
            return held;
        };
        const TypingClock::time_point until = TypingClock::now() + kModifiersLetGo;
        std::vector<xcb_keycode_t> held = to_lift();
        while (!held.empty() && TypingClock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            held = to_lift();
        }
        if (held.empty()) return;
        const std::vector<std::uint8_t> devices = keyboards();
        for (const xcb_keycode_t code : held) {
            fake(code, false);
            for (const std::uint8_t id : devices)
                xcb_test_fake_input(connection, static_cast<std::uint8_t>(xinput_event + kDeviceKeyRelease), code,
                                    XCB_CURRENT_TIME, XCB_NONE, 0, 0, id);
        }
        sync();
    }

    // Puts every keysym of `wanted` on a level of a spare key, all at once before any of them is
    // typed: those a spare holds stay, and a level holding another is given one only once late
    // clients have read it (waiting for that). False, nothing changed, when the spare keys cannot
    // hold them all at once.
    bool lend(const std::vector<xkb_keysym_t>& wanted) {
        const auto is_wanted = [&](xkb_keysym_t sym) {
            return sym != XKB_KEY_NoSymbol && std::find(wanted.begin(), wanted.end(), sym) != wanted.end();
        };
        std::vector<xkb_keysym_t> missing;
        for (const xkb_keysym_t sym : wanted) {
            const bool held = std::any_of(spares.begin(), spares.end(),
                                          [&](const Spare& s) { return s.syms[0] == sym || s.syms[1] == sym; });
            if (!held) missing.push_back(sym);
        }
        if (missing.empty()) return true;
        for (;;) {
            const TypingClock::time_point now = TypingClock::now();
            std::vector<std::pair<Spare*, int>> free;
            std::size_t eventually = 0;
            TypingClock::time_point soonest = TypingClock::time_point::max();
            for (Spare& s : spares) {
                for (int l = 0; l < 2; ++l) {
                    if (is_wanted(s.syms[l])) continue;
                    ++eventually;
                    if (s.syms[l] == XKB_KEY_NoSymbol || s.free_at(l) <= now) free.emplace_back(&s, l);
                    else soonest = std::min(soonest, s.free_at(l));
                }
            }
            if (missing.size() > eventually) return false;
            if (free.size() < missing.size()) {
                std::this_thread::sleep_until(soonest);
                continue;
            }
            // Free levels first, then those read longest ago.
            std::stable_sort(free.begin(), free.end(), [](const auto& a, const auto& b) {
                const auto rank = [](const std::pair<Spare*, int>& f) {
                    return std::pair{f.first->syms[f.second] != XKB_KEY_NoSymbol, f.first->used[f.second]};
                };
                return rank(a) < rank(b);
            });
            std::vector<Spare*> changed;
            for (std::size_t i = 0; i < missing.size(); ++i) {
                auto [s, l] = free[i];
                s->syms[l] = missing[i];
                if (std::find(changed.begin(), changed.end(), s) == changed.end()) changed.push_back(s);
            }
            // Recorded before they change, so that a process dying halfway leaves nothing unrecorded.
            record_borrowed();
            for (const Spare* s : changed) map_spare(s->code, s->syms);
            sync();
            return true;
        }
    }

    // Types the text whole, or refuses it before pressing any key when the keyboard and the spare
    // keys cannot type all of it at once. The spare keys change only before the first key.
    TypedText type_all(const std::vector<char32_t>& text) {
        if (text.empty()) return TypedText::whole;
        if (!refresh()) return TypedText::refused;
        lift_held_modifiers();
        if (!refresh()) return TypedText::refused;
        const std::optional<Now> now = keyboard_state();
        if (!now) return TypedText::refused;
        build_table(*now);
        std::vector<xkb_keysym_t> wanted;
        for (const char32_t c : text) {
            const std::uint32_t keysym = keysym_of(c);
            if (keysym == XKB_KEY_NoSymbol) return TypedText::refused;
            if (!on_keyboard(c, keysym) && std::find(wanted.begin(), wanted.end(), keysym) == wanted.end())
                wanted.push_back(keysym);
        }
        xcb_keycode_t shift = code_of(XKB_KEY_Shift_L, now->group);
        if (shift == 0) shift = code_of(XKB_KEY_Shift_R, now->group);
        if ((!wanted.empty() && shift == 0) || !lend(wanted)) return TypedText::refused;
        const bool caps = (now->locked & XCB_MOD_MASK_LOCK) != 0;
        std::size_t typed = 0;
        std::vector<xcb_keycode_t> codes;
        for (const char32_t c : text) {
            const std::uint32_t keysym = keysym_of(c);
            codes.clear();
            if (const std::optional<Stroke> key = on_keyboard(c, keysym)) {
                codes = key->held;
                codes.push_back(key->code);
            } else {
                for (const Spare& s : spares) {
                    const int level = s.syms[0] == keysym ? 0 : s.syms[1] == keysym ? 1 : -1;
                    if (level < 0) continue;
                    // Shift or Caps Lock choose the second level, both together the first.
                    if ((level == 1) != caps) codes.push_back(shift);
                    codes.push_back(s.code);
                    break;
                }
            }
            for (const xcb_keycode_t code : codes) fake(code, true);
            for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(*it, false);
            // Checked at the first key, whose loss leaves nothing typed, and every few after.
            if (++typed == 1 || typed % 32 == 0 || typed == text.size()) {
                sync();
                if (xcb_connection_has_error(connection) != 0)
                    return typed == 1 ? TypedText::refused : TypedText::partly;
            }
        }
        const TypingClock::time_point after = TypingClock::now();
        for (Spare& s : spares) {
            for (int l = 0; l < 2; ++l)
                if (std::find(wanted.begin(), wanted.end(), s.syms[l]) != wanted.end()) s.used[l] = after;
        }
        return TypedText::whole;
    }

    // The spare keys unused for a while go back to having no symbols.
    void put_back_spares(TypingClock::time_point now) {
        bool changed = false;
        for (Spare& s : spares) {
            if (s.blank() || s.due() > now) continue;
            s.syms = {XKB_KEY_NoSymbol, XKB_KEY_NoSymbol};
            map_spare(s.code, s.syms);
            changed = true;
        }
        if (!changed) return;
        record_borrowed();
        sync();
    }
    std::optional<TypingClock::time_point> spares_due() const {
        std::optional<TypingClock::time_point> due;
        for (const Spare& s : spares)
            if (!s.blank()) due = due ? std::min(*due, s.due()) : s.due();
        return due;
    }

    // Presses the keys in order and releases them in reverse.
    bool press_all(const std::vector<xcb_keycode_t>& codes, std::chrono::milliseconds hold = {}) const {
        for (const xcb_keycode_t code : codes) fake(code, true);
        if (hold.count() > 0) {
            sync();
            std::this_thread::sleep_for(hold);
        }
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(*it, false);
        sync();
        return xcb_connection_has_error(connection) == 0;
    }
};

std::shared_ptr<X11Input> X11Input::open(const std::string& display) {
    auto state = std::make_unique<State>();
    int screen_number = 0;
    state->connection = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(state->connection)) return nullptr;
    if (xcb_get_extension_data(state->connection, &xcb_test_id)->present == 0) return nullptr;
    const xcb_setup_t* setup = xcb_get_setup(state->connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return nullptr;
    state->screen = screens.data;
    state->min_keycode = setup->min_keycode;
    state->max_keycode = setup->max_keycode;
    if (xkb_x11_setup_xkb_extension(state->connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &state->xkb_event,
                                    nullptr) == 0)
        return nullptr;
    state->device = xkb_x11_get_core_keyboard_device_id(state->connection);
    state->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (state->device < 0 || state->context == nullptr) return nullptr;
    // Told when another program changes the keyboard, so that it is read again before typing.
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const std::uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_KEY_BEHAVIORS |
                                XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events(state->connection, static_cast<xcb_xkb_device_spec_t>(state->device), events, 0, events,
                          parts, parts, nullptr);
    // The keyboards by device, to let go of the modifiers a user holds.
    if (xcb_get_extension_data(state->connection, &xcb_input_id)->present != 0) {
        XcbReply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
            state->connection, xcb_input_xi_query_version(state->connection, 2, 0), nullptr));
        if (version && version->major_version >= 2)
            state->xinput_event = xcb_get_extension_data(state->connection, &xcb_input_id)->first_event;
    }
    XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        state->connection,
        xcb_intern_atom(state->connection, 0, static_cast<std::uint16_t>(kBorrowedKeys.size()), kBorrowedKeys.data()),
        nullptr));
    if (atom) state->borrowed_keys = atom->atom;
    state->take_back_borrowed();
    // Marked as ours with its own number, which a window of another program may get once we are gone.
    state->marker = xcb_generate_id(state->connection);
    xcb_create_window(state->connection, 0, state->marker, state->screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (state->borrowed_keys != XCB_NONE)
        xcb_change_property(state->connection, XCB_PROP_MODE_REPLACE, state->marker, state->borrowed_keys,
                            XCB_ATOM_WINDOW, 32, 1, &state->marker);
    if (!state->refresh()) return nullptr;
    return std::shared_ptr<X11Input>(new X11Input(std::move(state)));
}

X11Input::X11Input(std::unique_ptr<State> state)
    : state_(std::move(state)), spare_keeper_([this](std::stop_token stop) { keep_spares(stop); }) {}
X11Input::~X11Input() = default;

void X11Input::keep_spares(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        state_->read_notices();
        const TypingClock::time_point now = TypingClock::now();
        TypingClock::time_point wake = now + kReadNoticesEvery;
        if (const std::optional<TypingClock::time_point> due = state_->spares_due()) wake = std::min(wake, *due);
        stopped_.wait_until(lock, stop, wake, [] { return false; });
        state_->put_back_spares(TypingClock::now());
    }
    // A client late with its events still reads the last characters typed; the wait is bounded.
    if (const std::optional<TypingClock::time_point> due = state_->spares_due()) {
        lock.unlock();
        std::this_thread::sleep_until(std::min(*due, TypingClock::now() + kSpareHeldAtEnd));
        lock.lock();
    }
    state_->put_back_spares(TypingClock::time_point::max());
}

bool X11Input::post_char_to_foreground(char16_t unit) { return send_unicode_key(unit); }

bool X11Input::send_unicode_key(char16_t unit) {
    std::lock_guard lock(mutex_);
    if (is_high_surrogate(unit)) {
        pending_high_ = unit;  // typed with its second half
        return true;
    }
    if (is_low_surrogate(unit)) {
        if (pending_high_ == 0) return false;  // half a pair types nothing
        const char32_t joined = join_surrogates(pending_high_, unit);
        pending_high_ = 0;
        return state_->type_all({joined}) == TypedText::whole;
    }
    pending_high_ = 0;
    return state_->type_all({unit}) == TypedText::whole;
}

TypedText X11Input::type_text(std::u16string_view text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            points.push_back(join_surrogates(text[i], text[i + 1]));
            ++i;
        } else if (!is_high_surrogate(text[i]) && !is_low_surrogate(text[i])) {
            points.push_back(text[i]);
        }
    }
    std::lock_guard lock(mutex_);
    pending_high_ = 0;
    return state_->type_all(points);
}

bool X11Input::send_key_combo(std::string_view combo) { return hold_key_combo(combo, {}); }

bool X11Input::hold_key_combo(std::string_view combo, std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> keysyms;
    for (std::size_t at = 0; at <= combo.size();) {
        const std::size_t plus = std::min(combo.find('+', at), combo.size());
        const std::string part(combo.substr(at, plus - at));
        at = plus + 1;
        std::uint32_t keysym = 0;
        if (part == "ctrl") {
            keysym = kControlL;
        } else if (part == "shift") {
            keysym = kShiftL;
        } else if (part == "alt") {
            keysym = kAltL;
        } else if (part == "super" || part == "win") {
            keysym = kSuperL;
        } else if (!part.empty()) {
            keysym = xkb_keysym_from_name(part.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
        }
        if (keysym == XKB_KEY_NoSymbol) return false;
        keysyms.push_back(keysym);
    }
    if (keysyms.empty() || !state_->refresh()) return false;
    // The combination alone, as a paste's Ctrl+V: no modifier the user holds joins it.
    state_->lift_held_modifiers(keysyms);
    const std::optional<State::Now> now = state_->keyboard_state();
    if (!now) return false;
    // The key that gives it in the active group, else in another: Ctrl+V under a layout of
    // another alphabet is the key where V stands in the Latin one, as programs take it.
    std::vector<xcb_keycode_t> codes;
    for (const std::uint32_t keysym : keysyms) {
        const xcb_keycode_t code = state_->code_of(keysym, now->group);
        if (code == 0) return false;
        codes.push_back(code);
    }
    return state_->press_all(codes, hold);
}

bool X11Input::press_key(std::uint32_t keysym) { return fake_key(keysym, true); }

bool X11Input::release_key(std::uint32_t keysym) { return fake_key(keysym, false); }

bool X11Input::release_code(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    state_->fake(code, false);
    state_->sync();
    state_->read_notices();
    return xcb_connection_has_error(state_->connection) == 0;
}

bool X11Input::fake_key(std::uint32_t keysym, bool down) {
    std::lock_guard lock(mutex_);
    if (!state_->refresh()) return false;
    const std::optional<State::Now> now = state_->keyboard_state();
    const xcb_keycode_t code = now ? state_->code_of(keysym, now->group) : 0;
    if (code == 0) return false;
    state_->fake(code, down);
    state_->sync();
    return xcb_connection_has_error(state_->connection) == 0;
}

namespace {

xcb_visualtype_t* root_visual(xcb_screen_t* screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) return visuals.data;
        }
    }
    return nullptr;
}

// The smallest box, the size of one that holds a line or four; a longer text makes it taller,
// and one too tall for the monitor wider, up to kBoxMaxWidth.
constexpr int kBoxWidth = 360;
constexpr int kBoxHeight = 150;
constexpr int kBoxMaxWidth = 640;
constexpr std::string_view kBoxClass = "CorvaneMessageBox";
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 30;
// The text's top, its right margin, and the room under it that holds the button.
constexpr int kTextTop = 20;
constexpr int kTextRight = 20;
constexpr int kTextBelow = 70;
constexpr std::uint32_t kKeypadEnter = 0xff8d;

// The icon's disc: its left edge and top, and its diameter.
constexpr double kIconLeft = 20;
constexpr double kIconTop = 20;
constexpr double kIconSize = 32;

int box_text_left(MessageBoxIcon icon) {
    // The text starts right of the icon when there is one.
    return icon == MessageBoxIcon::none ? 20 : static_cast<int>(kIconLeft + kIconSize) + 14;
}

// The OK button's rectangle in a box of that size: its bottom right corner.
Rect box_button(int width, int height) {
    const int left = width - 20 - kButtonWidth;
    const int top = height - 16 - kButtonHeight;
    return {left, top, left + kButtonWidth, top + kButtonHeight};
}

// A disc with a white mark, as the desktop's message boxes draw theirs: blue with an "i" for
// information, red with a cross for an error.
void draw_icon(cairo_t* cr, MessageBoxIcon icon) {
    if (icon == MessageBoxIcon::none) return;
    const double r = kIconSize / 2;
    const double cx = kIconLeft + r;
    const double cy = kIconTop + r;
    if (icon == MessageBoxIcon::error) cairo_set_source_rgb(cr, 0.82, 0.13, 0.15);
    else cairo_set_source_rgb(cr, 0.10, 0.40, 0.80);
    cairo_arc(cr, cx, cy, r, 0, 2 * 3.14159265358979);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (icon == MessageBoxIcon::error) {
        cairo_move_to(cr, cx - 6, cy - 6);
        cairo_line_to(cr, cx + 6, cy + 6);
        cairo_move_to(cr, cx + 6, cy - 6);
        cairo_line_to(cr, cx - 6, cy + 6);
        cairo_stroke(cr);
        return;
    }
    cairo_arc(cr, cx, cy - 8, 2, 0, 2 * 3.14159265358979);
    cairo_fill(cr);
    cairo_move_to(cr, cx, cy - 2);
    cairo_line_to(cr, cx, cy + 8);
    cairo_stroke(cr);
}

// The box's text in its font, wrapped to `width` pixels: by word, and by character where a word
// (a long path) is wider than a line.
PangoLayout* box_text_layout(cairo_t* cr, int width) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans 11");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    return layout;
}

void draw_box(cairo_t* cr, const MessageBoxLayout& box, MessageBoxIcon icon) {
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_paint(cr);
    draw_icon(cr, icon);
    const int text_left = box_text_left(icon);
    PangoLayout* layout = box_text_layout(cr, box.width - kTextRight - text_left);
    pango_layout_set_text(layout, box.text.c_str(), static_cast<int>(box.text.size()));
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, text_left, kTextTop);
    pango_cairo_show_layout(cr, layout);
    const Rect button = box_button(box.width, box.height);
    cairo_set_source_rgb(cr, 0.85, 0.87, 0.9);
    cairo_rectangle(cr, button.left, button.top, kButtonWidth, kButtonHeight);
    cairo_fill(cr);
    pango_layout_set_width(layout, kButtonWidth * PANGO_SCALE);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_text(layout, "确定", -1);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, button.left, button.top + 6);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Where the box goes: the work area of the monitor that holds the pointer, which is where the
// user is looking (a box on the primary monitor may be on a screen that nobody watches); the
// primary monitor's when the pointer is on none, the screen's without RandR's monitors.
Rect box_monitor_area(xcb_connection_t* c, xcb_screen_t* screen) {
    bool randr_monitors = false;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr != nullptr && randr->present != 0) {
        XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        randr_monitors = version && (version->major_version > 1 || version->minor_version >= 5);
    }
    const std::vector<Monitor> monitors = read_monitors(c, *screen, randr_monitors);
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    Rect chosen = primary->work_area;
    XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
    if (pointer && pointer->same_screen != 0) {
        for (const Monitor& m : monitors) {
            if (pointer->root_x >= m.bounds.left && pointer->root_x < m.bounds.right && pointer->root_y >= m.bounds.top &&
                pointer->root_y < m.bounds.bottom) {
                chosen = m.work_area;
                break;
            }
        }
    }
    return chosen;
}

bool window_manager_runs(xcb_connection_t* c, xcb_atom_t selection) {
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

struct BoxAtoms {
    xcb_atom_t protocols = XCB_NONE;
    xcb_atom_t delete_window = XCB_NONE;
};

// What a window manager reads of the box: its title and class, that it takes its close button as
// a message instead of being killed with its connection, and that its size is fixed (a maximised
// box would show its drawing in a corner of an empty window).
BoxAtoms describe_box(xcb_connection_t* c, xcb_window_t box, const std::string& title, int width, int height) {
    const BoxAtoms atoms{intern_atom(c, "WM_PROTOCOLS"), intern_atom(c, "WM_DELETE_WINDOW")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, box, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    const std::string wm_class = std::string(kBoxClass) + '\0' + std::string(kBoxClass) + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, box, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, box, atoms.protocols, XCB_ATOM_ATOM, 32, 1,
                        &atoms.delete_window);
    // WM_SIZE_HINTS: flags (program position and size, minimum and maximum size), then the
    // position, the size, the minimum and the maximum size; the rest unused.
    constexpr std::uint32_t kPosition = 4, kSize = 8, kMinSize = 16, kMaxSize = 32;
    std::uint32_t hints[18] = {kPosition | kSize | kMinSize | kMaxSize};
    hints[3] = hints[5] = hints[7] = static_cast<std::uint32_t>(width);
    hints[4] = hints[6] = hints[8] = static_cast<std::uint32_t>(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, box, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    return atoms;
}

// The box's answer to one event, when the event answers it.
std::optional<int> box_answer(xcb_connection_t* c, xcb_window_t box, const BoxAtoms& atoms, const Rect& button,
                              const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
        case XCB_CLIENT_MESSAGE: {
            // The window manager's close button: the one button the box has.
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->type == atoms.protocols && message->format == 32 &&
                message->data.data32[0] == atoms.delete_window)
                return 1;
            return std::nullopt;
        }
        case XCB_MAP_NOTIFY:
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, box, XCB_CURRENT_TIME);
            xcb_flush(c);
            return std::nullopt;
        case XCB_BUTTON_PRESS: {
            // The left button only: the wheel and the other buttons click nothing.
            const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
            if (press->detail == XCB_BUTTON_INDEX_1 && press->event_x >= button.left && press->event_x < button.right &&
                press->event_y >= button.top && press->event_y < button.bottom)
                return 1;
            return std::nullopt;
        }
        case XCB_KEY_PRESS: {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            XcbReply<xcb_get_keyboard_mapping_reply_t> map(
                xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, press->detail, 1), nullptr));
            const xcb_keysym_t sym = map ? xcb_get_keyboard_mapping_keysyms(map.get())[0] : 0;
            if (sym == kReturn || sym == kKeypadEnter || sym == kEscape || sym == ' ') return 1;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// A cairo surface on a window of a connection that ends after it. Cairo keeps a device for each
// connection, found by the connection's address, until the device is finished: one left behind
// would be taken for a later connection that malloc puts at the same address.
class ConnectionSurface {
public:
    ConnectionSurface(xcb_connection_t* c, xcb_window_t window, xcb_visualtype_t* visual, int width, int height)
        : surface_(cairo_xcb_surface_create(c, window, visual, width, height)) {}
    ~ConnectionSurface() {
        cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(surface_));
        cairo_surface_destroy(surface_);
        cairo_device_finish(device);
        cairo_device_destroy(device);
    }
    ConnectionSurface(const ConnectionSurface&) = delete;
    ConnectionSurface& operator=(const ConnectionSurface&) = delete;

    cairo_surface_t* get() const { return surface_; }

private:
    cairo_surface_t* surface_;
};

}  // namespace

MessageBoxLayout message_box_layout(const std::u16string& text, MessageBoxIcon icon, const Rect& area) {
    const std::string whole = utf16_to_utf8(text);
    const std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1), &cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    const int text_left = box_text_left(icon);
    // The box's height at that width for that text.
    const auto height_for = [&](int width, const std::string& shown) {
        PangoLayout* layout = box_text_layout(cr, width - kTextRight - text_left);
        pango_layout_set_text(layout, shown.c_str(), static_cast<int>(shown.size()));
        int text_width = 0;
        int text_height = 0;
        pango_layout_get_pixel_size(layout, &text_width, &text_height);
        g_object_unref(layout);
        return std::max(kBoxHeight, kTextTop + text_height + kTextBelow);
    };
    const int most_width = std::max(kBoxWidth, std::min(kBoxMaxWidth, area.width()));
    const int most_height = std::max(kBoxHeight, area.height());
    MessageBoxLayout box{kBoxWidth, height_for(kBoxWidth, whole), whole, {}};
    if (box.height > most_height) {
        box.width = most_width;
        box.height = height_for(most_width, whole);
    }
    if (box.height > most_height) {
        // Even the widest box is too short: it shows as much as fits and an ellipsis after it, so
        // that the cut shows.
        std::vector<std::size_t> starts;  // where each character starts
        for (std::size_t i = 0; i < whole.size(); ++i)
            if ((static_cast<unsigned char>(whole[i]) & 0xC0) != 0x80) starts.push_back(i);
        const auto first = [&](std::size_t characters) {
            std::string shown = whole.substr(0, characters < starts.size() ? starts[characters] : whole.size());
            while (!shown.empty() && std::strchr(" \t\r\n", shown.back()) != nullptr) shown.pop_back();
            return shown + "…";
        };
        std::size_t fits = 0;
        std::size_t too_many = starts.size();
        while (too_many - fits > 1) {
            const std::size_t middle = fits + (too_many - fits) / 2;
            if (height_for(box.width, first(middle)) <= most_height) fits = middle;
            else too_many = middle;
        }
        box.text = first(fits);
        box.height = std::min(most_height, height_for(box.width, box.text));
    }
    PangoLayout* layout = box_text_layout(cr, box.width - kTextRight - text_left);
    pango_layout_set_text(layout, box.text.c_str(), static_cast<int>(box.text.size()));
    for (GSList* line = pango_layout_get_lines_readonly(layout); line != nullptr; line = line->next) {
        const auto* shown = static_cast<const PangoLayoutLine*>(line->data);
        box.lines.push_back(box.text.substr(static_cast<std::size_t>(shown->start_index),
                                            static_cast<std::size_t>(shown->length)));
    }
    g_object_unref(layout);
    cairo_destroy(cr);
    return box;
}

std::optional<int> X11Input::show_error_message(const std::u16string& text, const std::u16string& caption,
                                                std::stop_token stop, MessageBoxIcon icon) {
    return show_error_box(text, caption, std::move(stop), icon);
}

std::optional<int> show_error_box(const std::u16string& text, const std::u16string& caption, std::stop_token stop,
                                  MessageBoxIcon icon) {
    // A box of its own connection, so that typing elsewhere never waits for the click.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return std::nullopt;
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display, &screen_number);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owned(c, &xcb_disconnect);
    if (xcb_connection_has_error(c)) return std::nullopt;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && roots.rem > 1; ++i) xcb_screen_next(&roots);
    xcb_screen_t* screen = roots.data;
    xcb_visualtype_t* visual = root_visual(screen);
    if (visual == nullptr) return std::nullopt;
    // Centred on one monitor, and as large as its text needs within that monitor.
    const Rect area = box_monitor_area(c, screen);
    const MessageBoxLayout layout = message_box_layout(text, icon, area);
    const int left = area.left + std::max(0, (area.width() - layout.width) / 2);
    const int top = area.top + std::max(0, (area.height() - layout.height) / 2);
    const xcb_window_t box = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                                             XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, box, screen->root, static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), static_cast<std::uint16_t>(layout.width),
                      static_cast<std::uint16_t>(layout.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const BoxAtoms atoms = describe_box(c, box, utf16_to_utf8(caption), layout.width, layout.height);
    const Rect button = box_button(layout.width, layout.height);
    // The focus falling to nobody, as when another box that had it closes.
    const std::uint32_t root_events = XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &root_events);
    const xcb_atom_t window_manager = intern_atom(c, "WM_S" + std::to_string(screen_number));
    // Drawn once, apart from the window, and only painted there: text drawn on a connection keeps
    // its glyphs in fonts that every connection shares, and finishing one connection frees the
    // glyphs of the others, whose lists of glyphs to free cairo then loses once they fill.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> picture(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height), &cairo_surface_destroy);
    cairo_t* drawing = cairo_create(picture.get());
    draw_box(drawing, layout, icon);
    cairo_destroy(drawing);
    cairo_surface_flush(picture.get());
    xcb_map_window(c, box);
    xcb_flush(c);

    std::optional<ConnectionSurface> surface(std::in_place, c, box, visual, layout.width, layout.height);
    // The wait watches the connection and the stop request together.
    const UniqueFd stopped(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const std::stop_callback wake_on_stop(stop, [&stopped] {
        const std::uint64_t one = 1;
        (void)!::write(stopped.get(), &one, sizeof one);
    });
    std::optional<int> result;
    bool destroyed = false;
    bool shown = false;
    while (!result) {
        xcb_generic_event_t* raw = xcb_poll_for_event(c);
        if (raw == nullptr) {
            if (xcb_connection_has_error(c)) {
                // The display went away, or a program closed the connection of the box it showed.
                if (shown) result = 0;
                break;
            }
            if (stop.stop_requested()) {
                result = 0;
                break;
            }
            pollfd ready[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stopped.get(), POLLIN, 0}};
            if (::poll(ready, stopped ? 2 : 1, -1) < 0 && errno != EINTR) break;
            continue;
        }
        const XcbReply<xcb_generic_event_t> event(raw);
        // Another program destroyed the box: nobody can answer it any more.
        if ((event->response_type & 0x7F) == XCB_DESTROY_NOTIFY &&
            reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window == box) {
            destroyed = true;
            result = 0;
            break;
        }
        if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) shown = true;
        if ((event->response_type & 0x7F) == XCB_FOCUS_IN) {
            // Without a window manager nobody else gives the focus on: a box still showing takes
            // it, so that the keys answer it rather than whatever is under the pointer.
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event.get());
            if (shown && focus->event == screen->root &&
                (focus->detail == XCB_NOTIFY_DETAIL_POINTER_ROOT || focus->detail == XCB_NOTIFY_DETAIL_NONE) &&
                !window_manager_runs(c, window_manager)) {
                xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, box, XCB_CURRENT_TIME);
                xcb_flush(c);
            }
            continue;
        }
        if ((event->response_type & 0x7F) == XCB_EXPOSE) {
            cairo_t* cr = cairo_create(surface->get());
            cairo_set_source_surface(cr, picture.get(), 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(surface->get());
            xcb_flush(c);
            continue;
        }
        result = box_answer(c, box, atoms, button, event.get());
    }
    // The picture first: the connection may keep a copy of it.
    picture.reset();
    surface.reset();
    if (!destroyed) xcb_destroy_window(c, box);
    xcb_flush(c);
    return result;
}

}  // namespace platform::desktop
