#include "platform/desktop/x11_input.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/x11_desktop.h"
#include "platform/utf16.h"
#include "tests/support/test_support.h"
#include "tests/support/text_readers.h"
#include "tests/support/x11_compositor.h"
#include "tests/support/x11_focused_target.h"
#include "tests/support/x11_other_program.h"
#include "tests/support/xvfb_clipboard_owner.h"
#include "tests/support/xvfb_server.h"

namespace platform::desktop {
namespace {

// The mapped top-level window of that name, when there is one.
std::optional<WindowInfo> mapped_window(X11Desktop& desktop, std::string_view name) {
    std::optional<WindowInfo> found;
    for (const WindowInfo& w : desktop.top_level_windows())
        if (w.name == name && w.mapped) found = w;
    return found;
}

bool no_window_named(X11Desktop& desktop, std::string_view name) {
    for (const WindowInfo& w : desktop.top_level_windows())
        if (w.name == name) return false;
    return true;
}

// Asks a box to close when it goes, so that the box's thread can be joined whatever the test did.
struct StopOnExit {
    std::stop_source& owner;
    ~StopOnExit() { owner.request_stop(); }
};


// The keyboard as a user sets it up: the layouts by `setxkbmap`, then the active group and Caps
// Lock as the user left them.
struct Keyboard {
    std::vector<std::string> setxkbmap;
    std::uint8_t group = 0;
};

bool set_keyboard(const std::string& display, const Keyboard& keyboard, bool caps_lock) {
    std::vector<std::string> args{"-display", display};
    args.insert(args.end(), keyboard.setxkbmap.begin(), keyboard.setxkbmap.end());
    return testsupport::run_program("/usr/bin/setxkbmap", args).status == 0 &&
           testsupport::lock_keyboard(display, keyboard.group, caps_lock);
}

// How many key codes have no symbols.
std::size_t blank_codes(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const platform::XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        connection,
        xcb_get_keyboard_mapping(connection, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr));
    std::size_t blank = 0;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int per = map->keysyms_per_keycode;
        const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
        for (int i = 0; i + per <= n; i += per)
            blank += std::all_of(syms + i, syms + i + per, [](xcb_keysym_t k) { return k == 0; }) ? 1 : 0;
    }
    xcb_disconnect(connection);
    return blank;
}

std::string describe(const Keyboard& keyboard, bool caps_lock) {
    std::string d;
    for (const std::string& a : keyboard.setxkbmap) d += a + " ";
    return d + "group " + std::to_string(keyboard.group) + (caps_lock ? ", Caps Lock on" : ", Caps Lock off");
}

const Keyboard kKeyboards[] = {
    {{"us"}},
    {{"us,ru", "-option", "grp:alt_shift_toggle"}, 0},
    {{"us,ru", "-option", "grp:alt_shift_toggle"}, 1},
    {{"ru,us"}, 0},
    {{"ru,us"}, 1},
    {{"de"}},
    {{"fr"}},
    {{"us", "-variant", "dvorak"}},
};

// Dictated text of every kind: Chinese, kana, Latin letters in both cases, digits, punctuation,
// accented and Cyrillic letters, a character outside the BMP; some 300 characters.
std::u16string mixed_text() {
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
    while (platform::utf16_to_utf8(text).size() < 900)
        for (const std::u16string& p : parts) text += p;
    std::size_t points = 0, at = 0;
    for (; at < text.size() && points < 300; ++at)
        if (!platform::is_high_surrogate(text[at])) ++points;
    return text.substr(0, at);
}

class X11InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        input_ = X11Input::open(xvfb_.display());
        ASSERT_NE(input_, nullptr);
        receiver_.emplace(xvfb_.display());
    }
    testsupport::XvfbServer xvfb_;
    std::shared_ptr<X11Input> input_;
    std::optional<testsupport::FocusedTarget> receiver_;
};

TEST_F(X11InputTest, CombosPressModifiersFirstAndReleaseThemLast) {
    struct Case {
        std::string combo;
        bool sent;
        std::size_t presses;
    };
    const Case cases[] = {{"ctrl+shift+alt+r", true, 4}, {"caps_lock", true, 1}, {"R", true, 1},
                          {"ctrl+", false, 0},           {"hyper+x", false, 0},   {"", false, 0},
                          {"no_such_key", false, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(input_->send_key_combo(c.combo), c.sent) << c.combo;
        const auto events = receiver_->key_events();
        ASSERT_EQ(events.size(), 2 * c.presses) << c.combo;
        for (std::size_t i = 0; i < c.presses; ++i) {
            EXPECT_TRUE(events[i].press) << c.combo;
            EXPECT_EQ(events[events.size() - 1 - i], (testsupport::FocusedTarget::KeyEvent{events[i].code, false}))
                << c.combo;
        }
    }
}

// A surrogate pair is one character to the program typed into; half a pair types nothing (the
// full stop after each case shows what came before it).
TEST_F(X11InputTest, SurrogatePairsTypeOneCharacter) {
    testsupport::TextReader reader(xvfb_.display(), testsupport::TextReader::Kind::xlib);
    ASSERT_TRUE(reader.ready());
    struct Case {
        std::u16string units;
        std::string read;
    };
    const Case cases[] = {
        {u"a", "a."}, {u"中", "中."}, {u"\U0001F600", "\U0001F600."}, {u"\xDE00", "."}, {u"\xD83D" u"a", "a."},
    };
    for (const Case& c : cases) {
        reader.forget();
        for (const char16_t unit : c.units + u".") input_->send_unicode_key(unit);
        EXPECT_EQ(reader.wait_for(c.read), c.read) << c.units.size();
    }
}

// What another program reads is the text, under any layout and whichever group is active, with
// Caps Lock on or off; the lock and the group stay as they were.
TEST_F(X11InputTest, TextArrivesAsItselfUnderEveryLayoutAndLock) {
    testsupport::TextReader reader(xvfb_.display(), testsupport::TextReader::Kind::xlib);
    ASSERT_TRUE(reader.ready());
    const std::u16string text = u"Hello world az AZ 09 @#$ -_/ ;: 我们é Жж ǎǍ ɛƐ";
    for (const Keyboard& keyboard : kKeyboards) {
        for (const bool caps : {false, true}) {
            ASSERT_TRUE(set_keyboard(xvfb_.display(), keyboard, caps)) << describe(keyboard, caps);
            const std::pair<int, int> before = testsupport::keyboard_locks(xvfb_.display());
            reader.forget();
            for (const char16_t unit : text) EXPECT_TRUE(input_->send_unicode_key(unit)) << describe(keyboard, caps);
            EXPECT_EQ(reader.wait_for(platform::utf16_to_utf8(text)), platform::utf16_to_utf8(text))
                << describe(keyboard, caps);
            EXPECT_EQ(testsupport::keyboard_locks(xvfb_.display()), before) << describe(keyboard, caps);
        }
    }
}

// Some 300 characters of every kind reach a client that looks its keys up half a second late, an
// Xlib one and a GTK entry, exactly as they were dictated. The key codes lent to characters the
// keyboard lacks have no symbols again once typing has stopped, and once the typing is gone.
TEST_F(X11InputTest, MixedTextArrivesExactlyInAClientThatReadsLate) {
    const std::size_t blank = blank_codes(xvfb_.display());
    const std::u16string text = mixed_text();
    for (const auto kind : {testsupport::TextReader::Kind::xlib, testsupport::TextReader::Kind::gtk_entry}) {
        testsupport::TextReader reader(xvfb_.display(), kind, std::chrono::milliseconds(500));
        ASSERT_TRUE(reader.ready()) << static_cast<int>(kind);
        for (const char16_t unit : text) EXPECT_TRUE(input_->send_unicode_key(unit));
        EXPECT_EQ(reader.wait_for(platform::utf16_to_utf8(text)), platform::utf16_to_utf8(text))
            << static_cast<int>(kind);
    }
    EXPECT_TRUE(testsupport::poll_until([&] { return blank_codes(xvfb_.display()) == blank; }));
    for (const char16_t unit : std::u16string_view(u"我们")) input_->send_unicode_key(unit);
    input_.reset();
    EXPECT_EQ(blank_codes(xvfb_.display()), blank);
}

// A GTK entry reads the same text as the Xlib client under a layout of another alphabet, with Caps
// Lock on.
TEST_F(X11InputTest, AGtkEntryGetsTheTextUnderAnotherAlphabet) {
    testsupport::TextReader reader(xvfb_.display(), testsupport::TextReader::Kind::gtk_entry);
    ASSERT_TRUE(reader.ready());
    const std::u16string text = u"Hello world az AZ 09 @#$ -_/ ;: 我们é Жж ǎǍ ɛƐ";
    for (const Keyboard& keyboard : {kKeyboards[2], kKeyboards[6]}) {
        ASSERT_TRUE(set_keyboard(xvfb_.display(), keyboard, true)) << describe(keyboard, true);
        reader.forget();
        for (const char16_t unit : text) input_->send_unicode_key(unit);
        EXPECT_EQ(reader.wait_for(platform::utf16_to_utf8(text)), platform::utf16_to_utf8(text))
            << describe(keyboard, true);
    }
}

// A tab and a line break arrive as characters: no Tab moves the focus, no Return sends.
TEST_F(X11InputTest, TabsAndLineBreaksAreCharactersNotKeys) {
    testsupport::TextReader reader(xvfb_.display(), testsupport::TextReader::Kind::xlib);
    ASSERT_TRUE(reader.ready());
    const std::string text = "one\ttwo\nthree\r\nfour";
    for (const char c : text) EXPECT_TRUE(input_->send_unicode_key(static_cast<char16_t>(c)));
    EXPECT_EQ(reader.wait_for(text), text);
}

// Ctrl+V reaches a GTK entry as a paste under a layout of another alphabet first, whichever group
// is active.
TEST_F(X11InputTest, CtrlVPastesUnderALayoutOfAnotherAlphabet) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::ClipboardOwner clipboard;
    clipboard.copy_text("pasted");
    testsupport::TextReader reader(xvfb_.display(), testsupport::TextReader::Kind::gtk_entry);
    ASSERT_TRUE(reader.ready());
    for (const Keyboard& keyboard : {kKeyboards[3], kKeyboards[4]}) {
        ASSERT_TRUE(set_keyboard(xvfb_.display(), keyboard, false)) << describe(keyboard, false);
        reader.forget();
        ASSERT_TRUE(input_->send_key_combo("ctrl+v")) << describe(keyboard, false);
        EXPECT_EQ(reader.wait_for("pasted"), "pasted") << describe(keyboard, false);
    }
}

TEST_F(X11InputTest, TheBoxWithItsCaptionClosesOnEnter) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    auto shown = std::async(std::launch::async,
                            [&] { return input_->show_error_message(u"请先运行 prepare-resources.py", u"Tarnwick IME", {}, MessageBoxIcon::information); });
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    WindowHandle box = 0;
    ASSERT_TRUE(testsupport::poll_until([&] {
        for (const WindowInfo& w : desktop->top_level_windows())
            if (w.name == "Tarnwick IME" && w.mapped) box = w.id;
        return box != 0;
    }));
    // The box takes the focus once it is mapped.
    ASSERT_TRUE(testsupport::poll_until([&] { return receiver_->input_focus() == box; }));
    ASSERT_TRUE(input_->send_key_combo("Return"));
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(shown.get(), 1);
}

// Each box shows its icon left of the text: a blue disc for information, a red one for an error,
// none when asked for none; its text and button look the same in all three.
TEST_F(X11InputTest, TheBoxShowsItsIcon) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram screen(xvfb_.display());
    ASSERT_TRUE(screen.connected());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    struct Case {
        MessageBoxIcon icon;
        bool blue;
        bool red;
    };
    const Case cases[] = {
        {MessageBoxIcon::information, true, false}, {MessageBoxIcon::error, false, true}, {MessageBoxIcon::none, false, false}};
    for (const Case& c : cases) {
        const std::u16string caption = u"Icon " + std::u16string(1, static_cast<char16_t>(u'0' + static_cast<int>(c.icon) % 10));
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return input_->show_error_message(u"无法启动麦克风。", caption, owner.get_token(), c.icon);
        });
        std::optional<Rect> box;
        const auto counts = [&] {
            // The icon's corner of the box: left of the text, above the button.
            const std::vector<std::uint32_t> pixels =
                screen.screen_pixels(Rect{box->left, box->top, box->left + 60, box->top + 70});
            std::pair<int, int> blue_red{0, 0};
            for (const std::uint32_t p : pixels) {
                const int r = static_cast<int>(p >> 16 & 0xFF), g = static_cast<int>(p >> 8 & 0xFF),
                          b = static_cast<int>(p & 0xFF);
                if (b > r + 80 && b > g + 40) ++blue_red.first;
                if (r > b + 80 && r > g + 80) ++blue_red.second;
            }
            return blue_red;
        };
        ASSERT_TRUE(testsupport::poll_until([&] {
            for (const WindowInfo& w : desktop->top_level_windows())
                if (w.name == platform::utf16_to_utf8(caption) && w.mapped) box = w.rect;
            if (!box) return false;
            // Drawn once its button, the last thing it draws, is there.
            const std::uint32_t button = screen.screen_pixel(box->left + 260, box->top + 110);
            return (button >> 16 & 0xFF) >= 0xD5 && (button >> 16 & 0xFF) <= 0xDC && (button & 0xFF) >= 0xE3 &&
                   (button & 0xFF) <= 0xE8;
        }));
        const auto [blue, red] = counts();
        EXPECT_EQ(blue > 300, c.blue) << blue;
        EXPECT_EQ(red > 300, c.red) << red;
        EXPECT_EQ(blue == 0 && red == 0, !c.blue && !c.red) << blue << " " << red;
        owner.request_stop();
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
}

// Its owner going away closes a box nobody answered, so the thread showing it can be joined.
TEST_F(X11InputTest, TheBoxClosesWhenItsOwnerStops) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    std::stop_source owner;
    auto shown = std::async(std::launch::async,
                            [&] { return input_->show_error_message(u"无法启动麦克风。", u"Owner", owner.get_token(), MessageBoxIcon::error); });
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(testsupport::poll_until([&] { return mapped_window(*desktop, "Owner").has_value(); }));
    owner.request_stop();
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(shown.get(), 0);
    EXPECT_TRUE(testsupport::poll_until([&] { return no_window_named(*desktop, "Owner"); }));
}

// A box that another program destroys is closed for good: its wait ends, so that the thread
// showing it and its connection go too.
TEST_F(X11InputTest, TheBoxClosesWhenAnotherProgramDestroysIt) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram other(xvfb_.display());
    ASSERT_TRUE(other.connected());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    std::stop_source owner;
    auto shown = std::async(std::launch::async, [&] {
        return show_error_box(u"无法启动麦克风。", u"Destroyed", owner.get_token(), MessageBoxIcon::error);
    });
    const StopOnExit stop_on_exit{owner};
    std::optional<WindowInfo> box;
    ASSERT_TRUE(testsupport::poll_until([&] { return (box = mapped_window(*desktop, "Destroyed")).has_value(); }));
    other.destroy(static_cast<xcb_window_t>(box->id));
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(shown.get(), 0);
}

// Under a window manager the box tells its class and that its size is fixed, so its frame offers
// no maximising or resizing; its close button answers the box as its OK button does, and a program
// that closes the box's connection instead (as xkill does) closes it unanswered: either way the box
// was shown, so the message is not printed again.
TEST_F(X11InputTest, TheWindowManagerClosesTheBoxItShowed) {
    testsupport::CompositingManager openbox(xvfb_.display(), {"openbox"}, "WM_S0");
    if (!openbox.running()) GTEST_SKIP() << "openbox is not available";
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram other(xvfb_.display());
    ASSERT_TRUE(other.connected());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    struct Case {
        bool close_button;
        std::optional<int> result;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return show_error_box(u"无法启动麦克风。", u"Managed", owner.get_token(),
                                  MessageBoxIcon::error);
        });
        const StopOnExit stop_on_exit{owner};
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until([&] { return (box = mapped_window(*desktop, "Managed")).has_value(); }))
            << c.close_button;
        EXPECT_EQ(box->class_name, "CorvaneMessageBox");
        const auto window = static_cast<xcb_window_t>(box->id);
        // What the frame offers, as the window manager lists it once it manages the box.
        std::vector<xcb_atom_t> actions;
        ASSERT_TRUE(testsupport::poll_until([&] {
            actions = other.atoms_of(window, "_NET_WM_ALLOWED_ACTIONS");
            return !actions.empty();
        }));
        const auto offers = [&](const char* action) {
            return std::find(actions.begin(), actions.end(), other.atom(action)) != actions.end();
        };
        EXPECT_TRUE(offers("_NET_WM_ACTION_CLOSE"));
        for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                   "_NET_WM_ACTION_RESIZE"})
            EXPECT_FALSE(offers(action)) << action;
        if (c.close_button)
            other.close_window(window);
        else
            other.kill_client(window);
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << c.close_button;
        EXPECT_EQ(shown.get(), c.result) << c.close_button;
        EXPECT_TRUE(testsupport::poll_until([&] { return no_window_named(*desktop, "Managed"); }));
    }
}

// Box after box, each on a connection of its own and closed with Return as a user closes them
// while the microphone is away, in a process whose allocator hands a freed connection's address
// to the next connection at once (a release build's does so at times): the process lives on.
TEST_F(X11InputTest, BoxAfterBoxOnConnectionsAtReusedAddresses) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    testsupport::ScopedEnv reuse("ASAN_OPTIONS",
                                 std::string(sanitizer != nullptr ? sanitizer : "") + ":quarantine_size_mb=0");
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    const testsupport::ProgramRun run =
        testsupport::run_program(testsupport::build_dir() / "tests" / "corvane-error-boxes", {"30"});
    EXPECT_EQ(run.status, 0) << run.err;
}

// Two boxes at once, each showing some 150 different glyphs (letters and digits, each with another
// combining accent), closed one after the other as a user closes them: the sanitizer build's
// process ends with every allocation given back.
TEST_F(X11InputTest, BoxesShownTogetherLoseNothing) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    const std::u16string bases = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::u16string text;
    for (char16_t mark = 0x300; mark < 0x370; ++mark)
        text += {bases[(mark - 0x300) % bases.size()], mark};
    const testsupport::ProgramRun run =
        testsupport::run_program(testsupport::build_dir() / "tests" / "corvane-error-boxes",
                                 {"2", "2", platform::utf16_to_utf8(text)});
    EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
}  // namespace platform::desktop
