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
#include "tests/support/x11_pointer.h"
#include "tests/support/xvfb_clipboard_owner.h"
#include "tests/support/xvfb_server.h"

namespace platform::desktop {
namespace {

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
    const std::u16string text = testsupport::mixed_dictation_text(300);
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

}  // namespace
}  // namespace platform::desktop
