#include "platform/desktop/x11_input.h"

#include <xcb/xcb.h>
// The XKB header names a member `explicit`, which C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <optional>
#include <thread>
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

// How long a spare key keeps the character it typed. A client looks a key up in the keyboard
// mapping only when it handles the event, and a busy one does so half a second late; the key is
// given another character only after this.
constexpr auto kSpareHeld = std::chrono::milliseconds(800);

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

    // A key code with no symbols of its own, lent to characters the keyboard lacks: a letter in its
    // lower and upper case, or two characters without case, one typed with Shift; NoSymbol where
    // free. Each level keeps its character until a late client has read it.
    struct Spare {
        xcb_keycode_t code = 0;
        bool cased = false;
        std::array<xkb_keysym_t, 2> syms{XKB_KEY_NoSymbol, XKB_KEY_NoSymbol};
        std::array<TypingClock::time_point, 2> used{};
        bool blank() const { return syms[0] == XKB_KEY_NoSymbol && syms[1] == XKB_KEY_NoSymbol; }
        // When the level may be given another character; a letter's levels go together.
        TypingClock::time_point free_at(int level) const {
            return cased ? std::max(used[0], used[1]) + kSpareHeld : used[level] + kSpareHeld;
        }
    };
    std::vector<Spare> spares;
    TypingClock::time_point last_typed{};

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

    // Reads the keyboard again when another program changed it since.
    bool refresh() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            XcbReply<xcb_generic_event_t> owned(event);
            if ((event->response_type & 0x7F) != xkb_event) continue;
            const auto* any = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event);
            if (any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY) keymap_stale = true;
            if (any->xkbType == XCB_XKB_MAP_NOTIFY && changed_by_others(*any)) keymap_stale = true;
        }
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
            const auto level = [&](xkb_level_index_t l) {
                const xkb_keysym_t* syms = nullptr;
                return xkb_keymap_key_get_syms_by_level(keymap, c, 0, l, &syms) == 1 ? syms[0] : XKB_KEY_NoSymbol;
            };
            const bool holds_ours =
                ours != spares.end() && !ours->blank() && level(0) == ours->syms[0] && level(1) == ours->syms[1];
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

    // A spare key and level typing the keysym: one that holds it already, else the level free
    // soonest, once a late client has read its last character (a letter takes both levels).
    std::optional<std::pair<Spare*, int>> spare_for(xkb_keysym_t keysym, bool cased, xkb_keysym_t lower,
                                                    xkb_keysym_t upper) {
        for (Spare& s : spares) {
            for (int l = 0; l < 2; ++l)
                if (s.cased == cased && s.syms[l] == keysym) return std::pair{&s, l};
        }
        // Among the levels free soonest, one of the key pressed longest ago, so that a key just typed
        // is not changed at once for its other level.
        Spare* best = nullptr;
        int best_level = 0;
        const TypingClock::time_point now = TypingClock::now();
        std::pair<TypingClock::time_point, TypingClock::time_point> best_rank{TypingClock::time_point::max(), {}};
        for (Spare& s : spares) {
            for (int l = 0; l < (cased ? 1 : 2); ++l) {
                // A letter's key turned to two characters frees both its levels.
                TypingClock::time_point at = s.free_at(l);
                if (cased || s.cased) at = std::max(s.free_at(0), s.free_at(1));
                const std::pair rank{std::max(at, now), std::max(s.used[0], s.used[1])};
                if (rank < best_rank) best = &s, best_level = l, best_rank = rank;
            }
        }
        if (best == nullptr) return std::nullopt;
        std::this_thread::sleep_until(best_rank.first);
        if (cased) {
            map_spare(*best, true, {lower, upper});
            return std::pair{best, keysym == upper ? 1 : 0};
        }
        std::array<xkb_keysym_t, 2> syms = best->cased ? std::array<xkb_keysym_t, 2>{} : best->syms;
        syms[best_level] = keysym;
        map_spare(*best, false, syms);
        return std::pair{best, best_level};
    }

    // Gives the key a letter as an alphabetic key (XKB's required type 2), whose second level Caps
    // Lock chooses as Shift does, so that no client changes the case on its own, even of a letter
    // the server does not know the case of; or two characters without case on two levels (type 1);
    // or, both NoSymbol, no symbols.
    void map_spare(Spare& s, bool cased, std::array<xkb_keysym_t, 2> syms) const {
        constexpr std::uint8_t kTwoLevel = 1;
        constexpr std::uint8_t kAlphabetic = 2;
        const bool blank = syms[0] == XKB_KEY_NoSymbol && syms[1] == XKB_KEY_NoSymbol;
        // The key's symbol map with its keysyms after it, as the request carries them.
        struct {
            xcb_xkb_key_sym_map_t map;
            std::array<std::uint32_t, 2> syms;
        } key{};
        key.map.kt_index[0] = blank ? 0 : cased ? kAlphabetic : kTwoLevel;
        key.map.groupInfo = blank ? 0 : 1;
        key.map.width = blank ? 1 : 2;
        key.map.nSyms = blank ? 0 : 2;
        key.syms = {syms[0], syms[1]};
        xcb_xkb_set_map_values_t values{};
        values.syms = &key.map;
        xcb_xkb_set_map_aux(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS,
                            XCB_XKB_SET_MAP_FLAGS_RECOMPUTE_ACTIONS, min_keycode, max_keycode, 0, 0, s.code, 1,
                            key.map.nSyms, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &values);
        s.cased = cased && !blank;
        s.syms = syms;
    }

    // The spare keys unused for a while go back to having no symbols.
    void put_back_spares(TypingClock::time_point now) {
        bool changed = false;
        for (Spare& s : spares) {
            if (s.blank() || std::max(s.free_at(0), s.free_at(1)) > now) continue;
            map_spare(s, false, {XKB_KEY_NoSymbol, XKB_KEY_NoSymbol});
            changed = true;
        }
        if (changed) sync();
    }
    std::optional<TypingClock::time_point> spares_due() const {
        for (const Spare& s : spares)
            if (!s.blank()) return last_typed + kSpareHeld;
        return std::nullopt;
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

    bool type(char32_t c) {
        const std::uint32_t keysym = keysym_of(c);
        if (keysym == XKB_KEY_NoSymbol || !refresh()) return false;
        const std::optional<Now> now = keyboard_state();
        if (!now) return false;
        build_table(*now);
        last_typed = TypingClock::now();
        if (const std::optional<Stroke> key = on_keyboard(c, keysym)) {
            std::vector<xcb_keycode_t> codes = key->held;
            codes.push_back(key->code);
            return press_all(codes);
        }
        // Not on the keyboard: a spare key types it, a letter in lower and upper case, so that Shift
        // and Caps Lock choose between them as on any letter key.
        const xkb_keysym_t lower = xkb_keysym_to_lower(keysym);
        const xkb_keysym_t upper = xkb_keysym_to_upper(keysym);
        const bool cased = lower != upper && xkb_keysym_to_upper(lower) == upper && xkb_keysym_to_lower(upper) == lower;
        const auto spare = spare_for(keysym, cased, lower, upper);
        if (!spare) return false;
        auto [key, level] = *spare;
        last_typed = TypingClock::now();
        if (cased) key->used = {last_typed, last_typed};
        else key->used[level] = last_typed;
        const bool caps = (now->locked & XCB_MOD_MASK_LOCK) != 0;
        std::vector<xcb_keycode_t> codes;
        if (cased ? (level == 1) != caps : level == 1) {
            const xcb_keycode_t shift = code_of(XKB_KEY_Shift_L, now->group);
            if (shift == 0) return false;
            codes.push_back(shift);
        }
        codes.push_back(key->code);
        return press_all(codes);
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
    if (!state->refresh()) return nullptr;
    return std::shared_ptr<X11Input>(new X11Input(std::move(state)));
}

X11Input::X11Input(std::unique_ptr<State> state)
    : state_(std::move(state)), spare_keeper_([this](std::stop_token stop) { keep_spares(stop); }) {}
X11Input::~X11Input() = default;

void X11Input::keep_spares(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        const std::optional<TypingClock::time_point> due = state_->spares_due();
        if (!due) spares_used_.wait(lock, stop, [&] { return state_->spares_due().has_value(); });
        else if (!spares_used_.wait_until(lock, stop, *due, [&] { return state_->spares_due() != due; }))
            state_->put_back_spares(TypingClock::now());
    }
    // A client late with its events still reads the last characters typed; the wait is bounded.
    if (const std::optional<TypingClock::time_point> due = state_->spares_due()) {
        lock.unlock();
        std::this_thread::sleep_until(std::min(*due, TypingClock::now() + kSpareHeld));
        lock.lock();
    }
    state_->put_back_spares(TypingClock::time_point::max());
}

bool X11Input::type_code_point(char32_t code_point) {
    const bool typed = state_->type(code_point);
    spares_used_.notify_all();
    return typed;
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
        return type_code_point(joined);
    }
    pending_high_ = 0;
    return type_code_point(unit);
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
