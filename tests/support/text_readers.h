#pragma once
// Other programs on a private X display reading what is typed into them, as a user's programs
// read it: an Xlib client looking each key up in its event's state, or a GTK 3 entry, either as
// slow to handle its events as a test asks, or a terminal (xterm) whose program reads the bytes
// of its pty. Dictations to type into them. Also the keyboard's locks as a user leaves them (the
// active group, Caps Lock). Header-only, so that only the binaries that need X carry it.

#include <signal.h>
#include <xcb/xcb.h>
// The XKB header names a member `explicit`, which C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/xcb_reply.h"
#include "tests/support/test_support.h"

namespace testsupport {

// Dictated text of every kind, `points` characters long: Chinese, kana, Latin letters in both
// cases, digits, punctuation, accented and Cyrillic letters, a character outside the BMP.
inline std::u16string mixed_dictation_text(std::size_t points) {
    const std::u16string parts[] = {
        u"我们今天晚上去北京吃饭吧，Hello World 2026。",
        u"ひらがなとカタカナ、漢字もあります。",
        u"The quick brown fox jumps over 13 lazy dogs! ",
        u"(a+b)*c=d; e-mail: x@y.z #tag 50% ~ok? [x] {y} <z> |\\ `'\"^_",
        u"café Ärger Straße Ёлка déjà vu ",
        u"语音输入法把说的话变成文字，再送到别的程序里。\U0001F600",
        u"明天上午九点在会议室开会，请准时参加。Zoom ID 845 1290 7733.",
        u"東京の天気は晴れ、気温は二十度です。",
    };
    std::u16string text;
    std::size_t count = 0;
    for (std::size_t i = 0; count < points; ++i) {
        for (const char16_t unit : parts[i % std::size(parts)]) {
            if (count == points) break;
            text += unit;
            if (!platform::is_high_surrogate(unit)) ++count;
        }
    }
    return text;
}

// A 500-character paragraph of Chinese with 236 different characters, its punctuation among
// them: far more than the spare key codes hold at once.
inline std::u16string chinese_paragraph() {
    return u"春天来了，城市边上的公园里开满了各种颜色的花。每到周末，附近的居民都会带着孩子来这里散步、放风筝、"
           u"坐在湖边的长椅上聊天。老人们喜欢在树下下棋喝茶，年轻人则沿着小路跑步或者骑自行车。公园的东门外有一条热闹的小街，"
           u"街上有卖早点的小店，也有新开的咖啡馆和书店。我常常在那家书店里待上一个下午，翻翻新出版的小说，看看窗外来来往往的行人。"
           u"店主是一位退休的语文老师，说话慢慢的，总是很耐心地给客人推荐适合他们的书。他说读书就像交朋友，要找到和自己谈得来的那一本。"
           u"去年秋天，他在店里办了一次读书会，来了三十多个人，大家围坐在一起，从傍晚一直谈到深夜。那天晚上下着小雨，"
           u"空气里有泥土和桂花的味道，我第一次觉得这座忙碌的城市也可以这样安静而温暖。后来，读书会变成了每个月的固定活动，"
           u"参加的人越来越多，有学生，有医生，也有刚从外地搬来的工程师。每次活动结束，大家都舍不得离开，站在门口继续讨论。"
           u"我想，正是这些普通的日子和普通的人，让生活变得丰富而有意义。明年春天，我们打算把读书会搬到公园里去，在花开的季节里一起读诗。"
           u"到那时，孩子们可以在草地上奔跑，老人们坐在一旁听年轻人朗读，每个路过的人都能停下脚步，听一首诗再赶路。";
}

// Two sentences of an ordinary dictation: 62 characters, 53 different.
inline constexpr char16_t kTwoSentences[] =
    u"今天天气很好，我们一起去公园散步吧。湖边的柳树已经发芽了，小朋友在草地上放风筝，老人坐在长椅上晒太阳，远处传来了清脆的歌声。";

class TextReader {
public:
    // xlib_fresh: the Xlib client reading its keyboard only at the first key typed into it, as a
    // program just started does. xterm: the bytes a terminal sends its program for the keys, as
    // UTF-8 (Ctrl+V is 0x16 there, Alt+h "\x1bh" or "è"); it reads them on time whatever `late`.
    enum class Kind { xlib, gtk_entry, xlib_fresh, xterm };

    // Not ready() when the program is missing or its window had no focus within 30 s. The GTK
    // entry offers `completions` as a user types, in a popup.
    TextReader(const std::string& display, Kind kind, std::chrono::milliseconds late = {},
               const std::vector<std::string>& completions = {}) {
        out_ = dir_.path() / "typed";
        const std::filesystem::path tests = build_dir() / "tests";
        std::vector<std::string> args{"-c", "d=$1; shift; DISPLAY=$d exec \"$@\" >/dev/null 2>&1", "sh", display};
        if (kind == Kind::gtk_entry) {
            args.push_back("/usr/bin/python3");
            args.push_back((tests / "corvane-gtk-entry-reader.py").string());
        } else if (kind == Kind::xterm) {
            args.insert(args.end(), {"/usr/bin/env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-fa", "DejaVu Sans Mono", "-fs",
                                     "10", "-e", "/usr/bin/python3", (tests / "corvane-pty-reader.py").string()});
        } else {
            args.push_back((tests / "corvane-key-reader").string());
        }
        args.push_back(out_.string());
        args.push_back(std::to_string(late.count()));
        if (kind == Kind::xlib_fresh) args.push_back("fresh");
        if (kind == Kind::gtk_entry) args.insert(args.end(), completions.begin(), completions.end());
        const platform::SpawnResult spawned = platform::spawn_process("/bin/sh", args);
        if (!spawned.started) return;
        pid_ = spawned.pid;
        std::error_code error;
        ready_ = poll_until([&] { return std::filesystem::exists(out_.string() + ".ready", error); });
    }
    ~TextReader() {
        if (pid_ > 0) stop_child(pid_, SIGTERM);
    }
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    bool ready() const { return ready_; }

    // What it read since the last forget().
    std::string text() const { return read_if_there(out_).substr(std::min(forgotten_, read_if_there(out_).size())); }
    void forget() { forgotten_ = read_if_there(out_).size(); }

    // The GTK entry's focus changes since it had the focus ("out", "in"), as GTK told them.
    std::vector<std::string> focus_changes() const { return lines_of(out_.string() + ".focus"); }
    // Each time its completions' popup showed or hid ("shown", "hidden").
    std::vector<std::string> popup_changes() const { return lines_of(out_.string() + ".popup"); }

    // Waits, long past the normal time, until it has read `expected` or something else; what it read.
    std::string wait_for(const std::string& expected, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::string got;
        poll_until(
            [&] {
                got = text();
                return got.size() >= expected.size() || expected.compare(0, got.size(), got) != 0;
            },
            limit);
        return got;
    }

private:
    static std::vector<std::string> lines_of(const std::string& path) {
        std::vector<std::string> lines;
        const std::string text = read_if_there(path);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    TempDir dir_;
    std::filesystem::path out_;
    int pid_ = -1;
    bool ready_ = false;
    std::size_t forgotten_ = 0;
};

// The programs a dictation is typed into in the tests, as a user's: a terminal, a GTK 3 entry and
// an Xlib client handling its events half a second late, as a busy program does.
struct Receiver {
    const char* name;
    TextReader::Kind kind;
    std::chrono::milliseconds late{};
    friend void PrintTo(const Receiver& r, std::ostream* os) { *os << r.name; }
};
inline const Receiver kReceivers[] = {
    {"Xterm", TextReader::Kind::xterm},
    {"GtkEntry", TextReader::Kind::gtk_entry},
    {"LateXlibClient", TextReader::Kind::xlib, std::chrono::milliseconds(500)},
};

// The display's locked group and modifiers (XCB_MOD_MASK_*); {-1, -1} when it cannot tell.
inline std::pair<int, int> keyboard_locks(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::free(xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
    const platform::XcbReply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    xcb_disconnect(connection);
    return state ? std::pair<int, int>{state->lockedGroup, state->lockedMods} : std::pair<int, int>{-1, -1};
}

// Makes `group` the active one and turns Caps Lock on or off, as a user leaves them; whether the
// display has them so now.
inline bool lock_keyboard(const std::string& display, std::uint8_t group, bool caps_lock) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::free(xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
    xcb_xkb_latch_lock_state(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, caps_lock ? XCB_MOD_MASK_LOCK : 0,
                             1, group, 0, 0, 0);
    const platform::XcbReply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    xcb_disconnect(connection);
    return state && state->lockedGroup == group && ((state->lockedMods & XCB_MOD_MASK_LOCK) != 0) == caps_lock;
}

// Presses or lets go of the key with this code as a user at the keyboard: on the display's own
// keyboard device (XTest's fake input as that device), or, with `as_xtest`, on XTest's device, as
// a program faking keys does. False when the display has no such device or refused it.
inline bool key_on_keyboard(const std::string& display, xcb_keycode_t code, bool press, bool as_xtest) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool done = false;
    if (as_xtest) {
        done = xcb_request_check(connection,
                                 xcb_test_fake_input_checked(connection, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code,
                                                             XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0)) == nullptr;
    } else {
        std::free(xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 0), nullptr));
        const std::uint8_t first = xcb_get_extension_data(connection, &xcb_input_id)->first_event;
        const platform::XcbReply<xcb_input_xi_query_device_reply_t> devices(xcb_input_xi_query_device_reply(
            connection, xcb_input_xi_query_device(connection, XCB_INPUT_DEVICE_ALL), nullptr));
        for (auto it = devices ? xcb_input_xi_query_device_infos_iterator(devices.get())
                               : xcb_input_xi_device_info_iterator_t{};
             devices && it.rem > 0; xcb_input_xi_device_info_next(&it)) {
            const std::string name(xcb_input_xi_device_info_name(it.data),
                                   static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
            if (it.data->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD || name.find("XTEST") != std::string::npos)
                continue;
            // XInput's DeviceKeyPress and DeviceKeyRelease follow its first event.
            done = xcb_request_check(connection, xcb_test_fake_input_checked(
                                                     connection, static_cast<std::uint8_t>(first + (press ? 1 : 2)),
                                                     code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                                                     static_cast<std::uint8_t>(it.data->deviceid))) == nullptr;
            break;
        }
    }
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return done;
}

// Each key code's symbols as the X server maps them now; empty when it cannot be read.
struct KeyboardMap {
    xcb_keycode_t first = 0;
    int per_code = 0;
    std::vector<xcb_keysym_t> syms;

    std::size_t codes() const { return per_code > 0 ? syms.size() / static_cast<std::size_t>(per_code) : 0; }
    xcb_keycode_t code(std::size_t index) const { return static_cast<xcb_keycode_t>(first + index); }
    const xcb_keysym_t* of(std::size_t index) const { return syms.data() + index * static_cast<std::size_t>(per_code); }
    bool blank(std::size_t index) const {
        return std::all_of(of(index), of(index) + per_code, [](xcb_keysym_t k) { return k == 0; });
    }
};

inline KeyboardMap keyboard_map(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const platform::XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        connection,
        xcb_get_keyboard_mapping(connection, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr));
    KeyboardMap result;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        result.first = setup->min_keycode;
        result.per_code = map->keysyms_per_keycode;
        result.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
    }
    xcb_disconnect(connection);
    return result;
}

// The first key code whose first keysym this is; 0 for none.
inline xcb_keycode_t code_of_keysym(const std::string& display, xcb_keysym_t keysym) {
    const KeyboardMap map = keyboard_map(display);
    for (std::size_t i = 0; i < map.codes(); ++i)
        if (map.of(i)[0] == keysym) return map.code(i);
    return 0;
}

// The modifiers held now (XCB_MOD_MASK_*, locks apart); -1 when it cannot tell.
inline int held_modifiers(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::free(xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
    const platform::XcbReply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    xcb_disconnect(connection);
    return state ? state->baseMods : -1;
}

}  // namespace testsupport
