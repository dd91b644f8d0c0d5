#include "platform/desktop/x11_input.h"

#include <xcb/xcb.h>
// The XKB header names a member `explicit`, which C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xinput.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/desktop/message_box.h"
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
// its process), the code and the keysyms of its four levels.
constexpr std::string_view kBorrowedKeys = "_CORVANE_BORROWED_KEYS";
constexpr std::size_t kRecord = 6;
// The most levels a spare key holds.
constexpr int kSpareLevels = 4;
using SpareSyms = std::array<xkb_keysym_t, kSpareLevels>;

// Whether a spare key's levels hold no character.
bool no_symbols(const SpareSyms& syms) {
    return std::all_of(syms.begin(), syms.end(), [](xkb_keysym_t s) { return s == XKB_KEY_NoSymbol; });
}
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

    // A key to press, with the modifier keys held around it and the modifiers they set, and the
    // modifiers locked around it (a spare key's third level's).
    struct Stroke {
        xcb_keycode_t code = 0;
        std::vector<xcb_keycode_t> held;
        std::uint8_t mods = 0;
        std::uint8_t locked = 0;
    };
    // What each key types in one group with one set of locked modifiers (Caps Lock, Num Lock).
    struct Table {
        std::uint8_t group = 0xFF;
        std::uint8_t locked = 0;
        std::unordered_map<xkb_keysym_t, Stroke> by_keysym;
        std::unordered_map<char32_t, Stroke> by_character;
    } table;

    // A key code with no symbols of its own, lent to characters the keyboard lacks, one on each of
    // its levels (NoSymbol where free): two, or four where the keyboard has a type for them. Each
    // level keeps its character until a late client has read the last key that typed it.
    struct Spare {
        xcb_keycode_t code = 0;
        SpareSyms syms{};
        std::array<TypingClock::time_point, kSpareLevels> used{};
        bool blank() const { return no_symbols(syms); }
        TypingClock::time_point free_at(int level) const { return used[level] + kSpareHeld; }
        // When the key may go back to having no symbols.
        TypingClock::time_point due() const {
            TypingClock::time_point at{};
            for (int l = 0; l < kSpareLevels; ++l)
                if (syms[l] != XKB_KEY_NoSymbol) at = std::max(at, free_at(l));
            return at;
        }
    };
    std::vector<Spare> spares;
    // A key type whose four levels Shift, Caps Lock and a third modifier choose as the alphabetic
    // type's two, twice (a client changes the case of nothing typed on it either), and that
    // modifier, locked for the third and fourth levels; nullopt where the keyboard has none.
    struct FourLevels {
        std::uint8_t type = 0;
        std::uint8_t third = 0;
    };
    std::optional<FourLevels> four_levels;
    int spare_levels() const { return four_levels ? 4 : 2; }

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
        four_levels = find_four_levels();
        // The spare keys: those with no symbols, and ours still holding what we gave them.
        std::vector<Spare> kept;
        for (int code = min_keycode; code <= max_keycode; ++code) {
            const auto c = static_cast<xcb_keycode_t>(code);
            const auto ours = std::find_if(spares.begin(), spares.end(), [&](const Spare& s) { return s.code == c; });
            bool holds_ours = ours != spares.end() && !ours->blank();
            for (int l = 0; l < kSpareLevels && holds_ours; ++l)
                holds_ours = level_sym(keymap, c, static_cast<xkb_level_index_t>(l)) == ours->syms[l];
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

    // The Shift key in the group, the left one first; 0 for none.
    xcb_keycode_t shift_code(xkb_layout_index_t group) const {
        const xcb_keycode_t left = code_of(XKB_KEY_Shift_L, group);
        return left != 0 ? left : code_of(XKB_KEY_Shift_R, group);
    }

    struct Now {
        std::uint8_t group = 0;
        std::uint8_t locked = 0;
        std::uint8_t latched = 0;
        bool group_latched = false;
    };
    std::optional<Now> keyboard_state() const {
        XcbReply<xcb_xkb_get_state_reply_t> s(
            xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
        if (!s) return std::nullopt;
        return Now{s->group, s->lockedMods, s->latchedMods, s->latchedGroup != 0};
    }

    // Whether StickyKeys is on: a modifier key pressed together with another then turns it off
    // (its two-keys option), and one pressed alone latches.
    bool sticky_keys() const {
        XcbReply<xcb_xkb_get_controls_reply_t> c(xcb_xkb_get_controls_reply(
            connection, xcb_xkb_get_controls(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
        return c && (c->enabledControls & XCB_XKB_BOOL_CTRL_STICKY_KEYS) != 0;
    }

    // The real modifiers these keys set while held, in the group.
    std::uint8_t mods_of(const std::vector<xcb_keycode_t>& keys, std::uint8_t group) const {
        xkb_state* state = keymap != nullptr ? xkb_state_new(keymap) : nullptr;
        if (state == nullptr) return 0;
        xkb_state_update_mask(state, 0, 0, 0, 0, 0, group);
        for (const xcb_keycode_t code : keys) xkb_state_update_key(state, code, XKB_KEY_DOWN);
        const auto mods = static_cast<std::uint8_t>(xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED));
        xkb_state_unref(state);
        return mods;
    }

    // The locks that typed keys are looked up with rather than made shortcuts by: Caps Lock's and
    // Num Lock's, which the table types with.
    std::uint8_t typing_locks(std::uint8_t group) const {
        std::uint8_t locks = XCB_MOD_MASK_LOCK;
        xkb_state* state = keymap != nullptr ? xkb_state_new(keymap) : nullptr;
        const xcb_keycode_t num_lock = code_of(XKB_KEY_Num_Lock, group);
        if (state != nullptr && num_lock != 0) {
            xkb_state_update_mask(state, 0, 0, 0, 0, 0, group);
            xkb_state_update_key(state, num_lock, XKB_KEY_DOWN);
            locks |= static_cast<std::uint8_t>(xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED));
        }
        xkb_state_unref(state);
        return locks;
    }

    // Keys typed for the user arrive as themselves whatever the user left latched or locked: clears
    // the latches (a latched Ctrl would make the first character a shortcut) and lifts every lock
    // but Caps Lock's and Num Lock's, as `before` had them or as they are now. The locks to put back
    // once the keys are typed; nullopt when the state cannot be read.
    std::optional<std::uint8_t> clear_modifiers(const Now& before) const {
        const std::optional<Now> now = keyboard_state();
        if (!now) return std::nullopt;
        const std::uint8_t keep = typing_locks(now->group);
        const auto lifted = static_cast<std::uint8_t>((before.locked | now->locked) & ~keep);
        if (lifted != 0 || now->latched != 0 || now->group_latched)
            // XCB's request has no field for the latched modifiers to set (it sends none): those it
            // affects are cleared.
            xcb_xkb_latch_lock_state(connection, XCB_XKB_ID_USE_CORE_KBD, lifted, 0, 0, 0, now->latched,
                                     now->group_latched ? 1 : 0, 0);
        return static_cast<std::uint8_t>(before.locked & lifted);
    }
    void put_back_locks(std::uint8_t locks) const {
        if (locks != 0) xcb_xkb_latch_lock_state(connection, XCB_XKB_ID_USE_CORE_KBD, locks, locks, 0, 0, 0, 0, 0);
    }
    void lock_mods(std::uint8_t mods, bool on) const {
        xcb_xkb_latch_lock_state(connection, XCB_XKB_ID_USE_CORE_KBD, mods, on ? mods : 0, 0, 0, 0, 0, 0);
    }

    // Presses the key with its modifiers and lets go of them. Under StickyKeys the modifiers are
    // locked around the key instead of pressed: pressed with it they would turn StickyKeys off. A
    // spare key's third modifier is locked around it, whatever key the keyboard has for it.
    void strike(const Stroke& key, bool as_locks) const {
        const bool held_as_locks = as_locks && !key.held.empty() && key.mods != 0;
        const auto locked = static_cast<std::uint8_t>(key.locked | (held_as_locks ? key.mods : 0));
        if (locked != 0) lock_mods(locked, true);
        if (!held_as_locks)
            for (const xcb_keycode_t code : key.held) fake(code, true);
        fake(key.code, true);
        fake(key.code, false);
        if (!held_as_locks)
            for (auto it = key.held.rbegin(); it != key.held.rend(); ++it) fake(*it, false);
        if (locked != 0) lock_mods(locked, false);
    }

    // What every key types with no modifier, Shift, the third level's key and both held, as the
    // server computes it for this group and these locked modifiers.
    void build_table(Now now) {
        if (table.group == now.group && table.locked == now.locked) return;
        table = {};
        table.group = now.group;
        table.locked = now.locked;
        const xcb_keycode_t shift = shift_code(now.group);
        const xcb_keycode_t level3 = code_of(XKB_KEY_ISO_Level3_Shift, now.group);
        std::vector<std::vector<xcb_keycode_t>> holds{{}};
        if (shift != 0) holds.push_back({shift});
        if (level3 != 0) holds.push_back({level3});
        if (shift != 0 && level3 != 0) holds.push_back({shift, level3});
        for (const auto& held : holds) {
            const std::uint8_t mods = mods_of(held, now.group);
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
                table.by_keysym.try_emplace(sym, Stroke{c, held, mods});
                if (const char32_t ch = xkb_keysym_to_utf32(sym); ch >= 0x20 && ch != 0x7F)
                    table.by_character.try_emplace(ch, Stroke{c, held, mods});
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

    // The type of four levels, found among the keyboard's types as the server computes them: the
    // level each combination of Shift, Caps Lock and its third modifier chooses is the alphabetic
    // type's, the third modifier adding two.
    std::optional<FourLevels> find_four_levels() const {
        XcbReply<xcb_xkb_get_map_reply_t> reply(xcb_xkb_get_map_reply(
            connection,
            xcb_xkb_get_map(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_TYPES, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0),
            nullptr));
        if (!reply) return std::nullopt;
        xcb_xkb_get_map_map_t map{};
        xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(reply.get()), reply->nTypes, reply->nKeySyms,
                                   reply->nKeyActions, reply->totalActions, reply->totalKeyBehaviors,
                                   reply->virtualMods, reply->totalKeyExplicit, reply->totalModMapKeys,
                                   reply->totalVModMapKeys, reply->present, &map);
        constexpr std::uint8_t kShiftLock = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK;
        xcb_xkb_key_type_iterator_t it = xcb_xkb_get_map_map_types_rtrn_iterator(reply.get(), &map);
        for (int index = reply->firstType; it.rem > 0; ++index, xcb_xkb_key_type_next(&it)) {
            const xcb_xkb_key_type_t& type = *it.data;
            const auto third = static_cast<std::uint8_t>(type.mods_mask & ~kShiftLock);
            if (type.numLevels != 4 || type.hasPreserve != 0 || (type.mods_mask & kShiftLock) != kShiftLock ||
                third == 0 || index > 0xFF)
                continue;
            const xcb_xkb_kt_map_entry_t* entries = xcb_xkb_key_type_map(&type);
            const auto level_of = [&](std::uint8_t mods) {
                for (int e = 0; e < type.nMapEntries; ++e)
                    if (entries[e].active != 0 && entries[e].mods_mask == mods) return int{entries[e].level};
                return 0;
            };
            bool alphabetic_twice = true;
            for (int m = 0; m < 8 && alphabetic_twice; ++m) {
                const bool shift = (m & 1) != 0, caps = (m & 2) != 0, level3 = (m & 4) != 0;
                const auto mods = static_cast<std::uint8_t>((shift ? XCB_MOD_MASK_SHIFT : 0) |
                                                            (caps ? XCB_MOD_MASK_LOCK : 0) | (level3 ? third : 0));
                alphabetic_twice = level_of(mods) == (level3 ? 2 : 0) + (shift != caps ? 1 : 0);
            }
            if (alphabetic_twice) return FourLevels{static_cast<std::uint8_t>(index), third};
        }
        return std::nullopt;
    }

    // Gives the key its levels as XKB's alphabetic type (required type 2), whose second level
    // Shift and Caps Lock each choose: a client changes the case of nothing it types, with or
    // without a case, titlecase too; as the type of four levels where the third or fourth holds a
    // character; all NoSymbol, no symbols.
    void map_spare(xcb_keycode_t code, const SpareSyms& syms) const {
        constexpr std::uint8_t kAlphabetic = 2;
        const bool blank = no_symbols(syms);
        const bool four = four_levels && (syms[2] != XKB_KEY_NoSymbol || syms[3] != XKB_KEY_NoSymbol);
        // The key's symbol map with its keysyms after it, as the request carries them.
        struct {
            xcb_xkb_key_sym_map_t map;
            std::array<std::uint32_t, kSpareLevels> syms;
        } key{};
        key.map.kt_index[0] = blank ? 0 : four ? four_levels->type : kAlphabetic;
        key.map.groupInfo = blank ? 0 : 1;
        key.map.width = blank ? 1 : four ? 4 : 2;
        key.map.nSyms = blank ? 0 : key.map.width;
        key.syms = {syms[0], syms[1], syms[2], syms[3]};
        xcb_xkb_set_map_values_t values{};
        values.syms = &key.map;
        xcb_xkb_set_map_aux(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS,
                            XCB_XKB_SET_MAP_FLAGS_RECOMPUTE_ACTIONS, min_keycode, max_keycode, 0, 0, code, 1,
                            key.map.nSyms, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &values);
    }

    // The records of lent codes, kRecord numbers each (see kBorrowedKeys).
    std::vector<std::uint32_t> borrowed_records() const {
        XcbReply<xcb_get_property_reply_t> p(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, screen->root, borrowed_keys, XCB_ATOM_CARDINAL, 0, kRecord * 256),
            nullptr));
        if (!p || p->format != 32) return {};
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(p.get()));
        const int n = xcb_get_property_value_length(p.get()) / 4;
        return std::vector<std::uint32_t>(values, values + n - n % kRecord);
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
        for (std::size_t i = 0; i < before.size(); i += kRecord)
            if (before[i] != marker) records.insert(records.end(), before.begin() + i, before.begin() + i + kRecord);
        for (const Spare& s : spares)
            if (!s.blank()) records.insert(records.end(), {marker, s.code, s.syms[0], s.syms[1], s.syms[2], s.syms[3]});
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
        for (std::size_t i = 0; i < records.size(); i += kRecord) {
            // The window lives and is a marker, not another's that took its number since.
            const XcbReply<xcb_get_property_reply_t> mark(xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, records[i], borrowed_keys, XCB_ATOM_WINDOW, 0, 1),
                nullptr));
            const bool lives = mark && xcb_get_property_value_length(mark.get()) == 4 &&
                               *static_cast<const std::uint32_t*>(xcb_get_property_value(mark.get())) == records[i];
            (lives ? alive : dead)
                .insert((lives ? alive : dead).end(), records.begin() + i, records.begin() + i + kRecord);
        }
        if (!dead.empty()) write_records(alive);
        xcb_ungrab_server(connection);
        if (dead.empty()) return;
        xkb_keymap* now = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (now == nullptr) return;
        for (std::size_t i = 0; i < dead.size(); i += kRecord) {
            const std::uint32_t code = dead[i + 1];
            bool holds = code >= min_keycode && code <= max_keycode;
            for (int l = 0; l < kSpareLevels && holds; ++l)
                holds = level_sym(now, code, static_cast<xkb_level_index_t>(l)) == dead[i + 2 + l];
            if (!holds) continue;
            map_spare(static_cast<xcb_keycode_t>(code), {});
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

    // The spare key and level holding `keysym`; nullopt for none.
    std::optional<std::pair<std::size_t, int>> held_by_spare(xkb_keysym_t keysym) const {
        for (std::size_t i = 0; i < spares.size(); ++i)
            for (int l = 0; l < kSpareLevels; ++l)
                if (spares[i].syms[l] == keysym) return std::pair{i, l};
        return std::nullopt;
    }

    // The keysyms the keyboard lacks from `at` on, each once in the order they are first needed, as
    // many as the spare keys hold at once.
    std::vector<xkb_keysym_t> lacking_from(const std::vector<char32_t>& text, const std::vector<std::uint32_t>& keysyms,
                                           std::size_t at) const {
        std::vector<xkb_keysym_t> ahead;
        const std::size_t levels = static_cast<std::size_t>(spare_levels()) * spares.size();
        for (std::size_t i = at; i < text.size() && ahead.size() < levels; ++i)
            if (!on_keyboard(text[i], keysyms[i]) && std::find(ahead.begin(), ahead.end(), keysyms[i]) == ahead.end())
                ahead.push_back(keysyms[i]);
        return ahead;
    }

    // Gives the keysyms of `ahead` that no spare level holds to the levels free now, the first
    // needed first: a level holding none of `ahead`, blank (a first or second level before a third
    // or fourth) or whose last key late clients have read (those read longest ago first). Recorded
    // before the keys change.
    void lend(const std::vector<xkb_keysym_t>& ahead) {
        const auto is_ahead = [&](xkb_keysym_t sym) {
            return sym != XKB_KEY_NoSymbol && std::find(ahead.begin(), ahead.end(), sym) != ahead.end();
        };
        std::vector<xkb_keysym_t> missing;
        for (const xkb_keysym_t sym : ahead)
            if (!held_by_spare(sym)) missing.push_back(sym);
        if (missing.empty()) return;
        const TypingClock::time_point now = TypingClock::now();
        std::vector<std::pair<std::size_t, int>> free;
        for (std::size_t i = 0; i < spares.size(); ++i)
            for (int l = 0; l < spare_levels(); ++l)
                if (!is_ahead(spares[i].syms[l]) &&
                    (spares[i].syms[l] == XKB_KEY_NoSymbol || spares[i].free_at(l) <= now))
                    free.emplace_back(i, l);
        // Free levels first, then those read longest ago.
        std::stable_sort(free.begin(), free.end(), [&](const auto& a, const auto& b) {
            const auto rank = [&](const std::pair<std::size_t, int>& f) {
                const Spare& s = spares[f.first];
                const bool held = s.syms[f.second] != XKB_KEY_NoSymbol;
                return std::tuple{held, !held && f.second >= 2, s.used[f.second]};
            };
            return rank(a) < rank(b);
        });
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < std::min(missing.size(), free.size()); ++i) {
            const auto [s, l] = free[i];
            spares[s].syms[l] = missing[i];
            if (std::find(changed.begin(), changed.end(), s) == changed.end()) changed.push_back(s);
        }
        if (changed.empty()) return;
        // Recorded before they change, so that a process dying halfway leaves nothing unrecorded.
        record_borrowed();
        for (const std::size_t s : changed) map_spare(spares[s].code, spares[s].syms);
        sync();
    }

    // When a spare level holding none of `ahead` may next be given another character; nullopt when
    // none ever may.
    std::optional<TypingClock::time_point> next_free_level(const std::vector<xkb_keysym_t>& ahead) const {
        std::optional<TypingClock::time_point> soonest;
        for (const Spare& s : spares) {
            for (int l = 0; l < spare_levels(); ++l) {
                if (std::find(ahead.begin(), ahead.end(), s.syms[l]) != ahead.end()) continue;
                const TypingClock::time_point at = s.syms[l] == XKB_KEY_NoSymbol ? TypingClock::now() : s.free_at(l);
                soonest = soonest ? std::min(*soonest, at) : at;
            }
        }
        return soonest;
    }

    // Types the text whole into the focused program, whatever it holds: refused before any key is
    // pressed only when it can never be typed (a character with no keysym, characters the keyboard
    // lacks and no Shift key or no spare key code for them, the connection lost before the first
    // key); partly when the connection is lost after. Latches and locks the user left are cleared
    // for the keys and the locks put back after them.
    TypedText type_all(const std::vector<char32_t>& text) {
        if (text.empty()) return TypedText::whole;
        std::vector<std::uint32_t> keysyms;
        for (const char32_t c : text) {
            keysyms.push_back(keysym_of(c));
            if (keysyms.back() == XKB_KEY_NoSymbol) return TypedText::refused;
        }
        if (!refresh()) return TypedText::refused;
        const std::optional<Now> before = keyboard_state();
        if (!before) return TypedText::refused;
        lift_held_modifiers();
        if (!refresh()) return TypedText::refused;
        const std::optional<std::uint8_t> locks = clear_modifiers(*before);
        if (!locks) return TypedText::refused;
        const TypedText typed = type_in_turns(text, keysyms);
        put_back_locks(*locks);
        sync();
        return typed;
    }

    // A text beyond the spare keys goes in turns: as many of the characters the keyboard lacks as
    // the free spare levels hold are lent, the text is typed up to the first character no key holds,
    // then typing waits for levels to come free (late clients having read their last keys) and goes
    // on. Every level keeps its character until a client late with its events has read it.
    TypedText type_in_turns(const std::vector<char32_t>& text, const std::vector<std::uint32_t>& keysyms) {
        const bool as_locks = sticky_keys();
        // Refused before any key when what the keyboard lacks can never be typed.
        if (const std::optional<Now> now = keyboard_state()) {
            build_table(*now);
            bool lacking = false;
            for (std::size_t i = 0; i < text.size() && !lacking; ++i) lacking = !on_keyboard(text[i], keysyms[i]);
            if (lacking && (shift_code(now->group) == 0 || spares.empty())) return TypedText::refused;
        }
        std::size_t typed = 0;
        // A check at the first key, whose loss leaves nothing typed, and every few after.
        const auto lost = [&] {
            if (typed != 1 && typed % 32 != 0) return false;
            sync();
            return xcb_connection_has_error(connection) != 0;
        };
        for (std::size_t at = 0; at < text.size();) {
            if (!refresh()) return typed == 0 ? TypedText::refused : TypedText::partly;
            const std::optional<Now> now = keyboard_state();
            if (!now) return typed == 0 ? TypedText::refused : TypedText::partly;
            build_table(*now);
            const std::vector<xkb_keysym_t> ahead = lacking_from(text, keysyms, at);
            const xcb_keycode_t shift = shift_code(now->group);
            if (!ahead.empty() && (shift == 0 || spares.empty()))
                return typed == 0 ? TypedText::refused : TypedText::partly;
            lend(ahead);
            const bool caps = (now->locked & XCB_MOD_MASK_LOCK) != 0;
            const Stroke shifted{0, {shift}, mods_of({shift}, now->group)};
            std::vector<std::pair<std::size_t, int>> used;
            const std::size_t from = at;
            for (; at < text.size(); ++at) {
                std::optional<Stroke> key = on_keyboard(text[at], keysyms[at]);
                if (!key) {
                    const auto spare = held_by_spare(keysyms[at]);
                    if (!spare) break;
                    // Shift or Caps Lock choose the second level, both together the first; the
                    // third modifier adds two.
                    key = (spare->second % 2 == 1) != caps ? shifted : Stroke{};
                    key->code = spares[spare->first].code;
                    if (spare->second >= 2) key->locked = four_levels->third;
                    if (std::find(used.begin(), used.end(), *spare) == used.end()) used.push_back(*spare);
                }
                strike(*key, as_locks);
                ++typed;
                if (lost()) return typed == 1 ? TypedText::refused : TypedText::partly;
            }
            sync();
            if (xcb_connection_has_error(connection) != 0)
                return typed == 0 ? TypedText::refused : TypedText::partly;
            const TypingClock::time_point after = TypingClock::now();
            for (const auto& [s, l] : used) spares[s].used[l] = after;
            if (at == from && at < text.size()) {
                const std::optional<TypingClock::time_point> free = next_free_level(ahead);
                if (!free) return typed == 0 ? TypedText::refused : TypedText::partly;
                std::this_thread::sleep_until(*free);
            }
        }
        return TypedText::whole;
    }

    // The spare keys unused for a while go back to having no symbols.
    void put_back_spares(TypingClock::time_point now) {
        bool changed = false;
        for (Spare& s : spares) {
            if (s.blank() || s.due() > now) continue;
            s.syms = {};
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
    // Half a pair types nothing.
    for (std::size_t i = 0; i < text.size(); i += pair_starts_at(text, i) ? 2 : 1) {
        const char32_t point = code_point_at(text, i);
        if (!is_high_surrogate(point) && !is_low_surrogate(point)) points.push_back(point);
    }
    std::lock_guard lock(mutex_);
    pending_high_ = 0;
    return state_->type_all(points);
}

bool X11Input::send_key_combo(std::string_view combo) { return hold_key_combo(combo, {}); }

bool X11Input::hold_key_combo(std::string_view combo, std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> keysyms;
    std::size_t modifiers = 0;  // the first keysyms, named as modifiers
    for (std::size_t at = 0; at <= combo.size();) {
        const std::size_t plus = std::min(combo.find('+', at), combo.size());
        const std::string part(combo.substr(at, plus - at));
        at = plus + 1;
        std::uint32_t keysym = 0;
        bool modifier = true;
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
            modifier = false;
        }
        if (keysym == XKB_KEY_NoSymbol) return false;
        if (modifier && keysyms.size() == modifiers && plus < combo.size()) ++modifiers;
        keysyms.push_back(keysym);
    }
    if (keysyms.empty() || !state_->refresh()) return false;
    const std::optional<State::Now> before = state_->keyboard_state();
    if (!before) return false;
    // The combination alone, as a paste's Ctrl+V: no modifier the user holds, latched or locked
    // joins it.
    state_->lift_held_modifiers(keysyms);
    const std::optional<std::uint8_t> locks = state_->clear_modifiers(*before);
    const std::optional<State::Now> now = state_->keyboard_state();
    if (!locks || !now) return false;
    // The key that gives it in the active group, else in another: Ctrl+V under a layout of
    // another alphabet is the key where V stands in the Latin one, as programs take it.
    std::vector<xcb_keycode_t> codes;
    for (const std::uint32_t keysym : keysyms) {
        const xcb_keycode_t code = state_->code_of(keysym, now->group);
        if (code == 0) {
            state_->put_back_locks(*locks);
            state_->sync();
            return false;
        }
        codes.push_back(code);
    }
    // Under StickyKeys the modifiers are locked around the keys rather than pressed with them.
    std::uint8_t locked = 0;
    if (modifiers > 0 && modifiers < codes.size() && state_->sticky_keys()) {
        locked = state_->mods_of({codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(modifiers)}, now->group);
        if (locked != 0) codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(modifiers));
    }
    if (locked != 0) state_->lock_mods(locked, true);
    const bool pressed = state_->press_all(codes, hold);
    if (locked != 0) state_->lock_mods(locked, false);
    state_->put_back_locks(*locks);
    state_->sync();
    return pressed && xcb_connection_has_error(state_->connection) == 0;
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

std::optional<int> X11Input::show_error_message(const std::u16string& text, const std::u16string& caption,
                                                std::stop_token stop, MessageBoxIcon icon) {
    return show_error_box(text, caption, std::move(stop), icon);
}

}  // namespace platform::desktop
