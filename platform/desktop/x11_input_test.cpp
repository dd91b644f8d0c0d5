#include "platform/desktop/x11_input.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#define CORVANE_TEST_ASAN 1
#include <sanitizer/allocator_interface.h>
#endif
#endif
#ifndef CORVANE_TEST_ASAN
#include <malloc.h>
#endif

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

// Whether the box at `box` on the screen is drawn: its OK button, the last thing it draws, shows at
// its bottom right.
bool box_drawn(testsupport::OtherXProgram& screen, const Rect& box) {
    const std::uint32_t button = screen.screen_pixel(box.right - 100, box.bottom - 40);
    return (button >> 16 & 0xFF) >= 0xD5 && (button >> 16 & 0xFF) <= 0xDC && (button & 0xFF) >= 0xE3 &&
           (button & 0xFF) <= 0xE8;
}

// The centre of the OK button of the box at `box` on the screen.
Point ok_button(const Rect& box) { return {box.right - 20 - 44, box.bottom - 16 - 15}; }

// A row of text the box shows, right of its icon and above its button: the screen rows its dark
// pixels span, and the longest run of dark pixels in one row.
struct TextRow {
    int top = 0;
    int bottom = 0;
    int longest_run = 0;
};
std::vector<TextRow> text_rows(testsupport::OtherXProgram& screen, const Rect& box) {
    const Rect text{box.left + 66, box.top, box.right - 20, box.bottom - 46};
    const std::vector<std::uint32_t> pixels = screen.screen_pixels(text);
    std::vector<TextRow> rows;
    bool in_row = false;
    for (int y = 0; y < text.height() && !pixels.empty(); ++y) {
        int longest = 0;
        int run = 0;
        for (int x = 0; x < text.width(); ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y * text.width() + x)];
            const bool dark = (p >> 16 & 0xFF) < 0x80 && (p >> 8 & 0xFF) < 0x80 && (p & 0xFF) < 0x80;
            run = dark ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest > 0 && !in_row) rows.push_back({text.top + y, text.top + y + 1, 0});
        if (longest > 0) {
            rows.back().bottom = text.top + y + 1;
            rows.back().longest_run = std::max(rows.back().longest_run, longest);
        }
        in_row = longest > 0;
    }
    return rows;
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

// The first key code with no symbols; 0 for none.
xcb_keycode_t first_blank_code(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const platform::XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        connection,
        xcb_get_keyboard_mapping(connection, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr));
    xcb_keycode_t found = 0;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int per = map->keysyms_per_keycode;
        const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
        for (int i = 0; i + per <= n && found == 0; i += per)
            if (std::all_of(syms + i, syms + i + per, [](xcb_keysym_t k) { return k == 0; }))
                found = static_cast<xcb_keycode_t>(setup->min_keycode + i / per);
    }
    xcb_disconnect(connection);
    return found;
}

// The bytes the process has allocated and not freed.
std::size_t allocated_bytes() {
#ifdef CORVANE_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A 100-character Chinese dictation.
std::u16string chinese_dictation() {
    std::u16string chinese;
    for (const char16_t unit : testsupport::mixed_dictation_text(2000))
        if (unit >= 0x4E00 && unit <= 0x9FFF && chinese.size() < 100) chinese += unit;
    return chinese;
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

// Some 300 characters of every kind, a 100-character Chinese dictation and a dictation whose
// characters the spare keys hold at once reach a client on time and one that looks its keys up
// half a second late, an Xlib one and a GTK entry, exactly as they were dictated: typed whole, or
// refused before any key when the spare keys cannot hold every character the keyboard lacks, and
// then pasted as the server does. The key codes lent have no symbols again once typing has
// stopped, and once the typing is gone.
TEST_F(X11InputTest, TextsArriveExactlyInClientsOnTimeAndLate) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::ClipboardOwner clipboard;
    const std::size_t blank = blank_codes(xvfb_.display());
    struct Case {
        std::u16string text;
        bool typed_whole;  // else either way
    };
    const Case cases[] = {
        {testsupport::mixed_dictation_text(300), false},
        {chinese_dictation(), false},
        {u"我们今天晚上去北京吃饭吧，Größe café。明天上午九点开会！Ёлка déjà vu; 北京 今天 2026", true},
    };
    for (const auto kind : {testsupport::TextReader::Kind::xlib, testsupport::TextReader::Kind::gtk_entry}) {
        for (const int late : {0, 500}) {
            const std::string what = (kind == testsupport::TextReader::Kind::xlib ? "Xlib" : "GTK") +
                                     std::string(late > 0 ? ", late" : ", on time");
            testsupport::TextReader reader(xvfb_.display(), kind, std::chrono::milliseconds(late));
            ASSERT_TRUE(reader.ready()) << what;
            for (const Case& c : cases) {
                reader.forget();
                const TypedText typed = input_->type_text(c.text);
                if (c.typed_whole) {
                    EXPECT_EQ(typed, TypedText::whole) << what;
                }
                if (typed == TypedText::refused) {
                    clipboard.copy_text(platform::utf16_to_utf8(c.text));
                    ASSERT_TRUE(input_->send_key_combo("ctrl+v")) << what;
                } else {
                    EXPECT_EQ(typed, TypedText::whole) << what;
                }
                EXPECT_EQ(reader.wait_for(platform::utf16_to_utf8(c.text)), platform::utf16_to_utf8(c.text))
                    << what << ", " << c.text.size() << " units";
            }
        }
    }
    EXPECT_TRUE(testsupport::poll_until([&] { return blank_codes(xvfb_.display()) == blank; }));
    EXPECT_EQ(input_->type_text(u"我们"), TypedText::whole);
    EXPECT_LT(blank_codes(xvfb_.display()), blank);
    input_.reset();
    EXPECT_EQ(blank_codes(xvfb_.display()), blank);
}

// A dictation that is the first input of an Xlib program started just before arrives whole: the
// program reads its keyboard at the first key, when every character is already on its key.
TEST_F(X11InputTest, ADictationArrivesWholeAsTheFirstInputOfAProgramJustStarted) {
    for (const std::u16string text : {u"我天晚上去北京吃饭吧", u"Größe 東京の気温は二十度"}) {
        testsupport::TextReader reader(xvfb_.display(), testsupport::TextReader::Kind::xlib_fresh);
        ASSERT_TRUE(reader.ready());
        EXPECT_EQ(input_->type_text(text), TypedText::whole);
        EXPECT_EQ(reader.wait_for(platform::utf16_to_utf8(text)), platform::utf16_to_utf8(text));
    }
}

// Characters no key has, with and without a case and titlecase, arrive as themselves with Caps
// Lock on and off, in an Xlib client and a GTK entry, under us and de.
TEST_F(X11InputTest, CharactersWithoutACaseArriveAsThemselvesUnderCapsLock) {
    const std::u16string text = u"aßb aµb aÿb λόγος ς ſ ǅ ǆ Ǆ ẞ";
    for (const auto kind : {testsupport::TextReader::Kind::xlib, testsupport::TextReader::Kind::gtk_entry}) {
        testsupport::TextReader reader(xvfb_.display(), kind);
        ASSERT_TRUE(reader.ready());
        for (const Keyboard& keyboard : {kKeyboards[0], kKeyboards[5]}) {
            for (const bool caps : {true, false}) {
                ASSERT_TRUE(set_keyboard(xvfb_.display(), keyboard, caps)) << describe(keyboard, caps);
                reader.forget();
                EXPECT_EQ(input_->type_text(text), TypedText::whole) << describe(keyboard, caps);
                EXPECT_EQ(reader.wait_for(platform::utf16_to_utf8(text)), platform::utf16_to_utf8(text))
                    << describe(keyboard, caps) << (kind == testsupport::TextReader::Kind::xlib ? ", Xlib" : ", GTK");
            }
        }
    }
}

// Text typed while the user holds Ctrl, Shift, Alt or Super, on the keyboard or through XTest,
// arrives as the text rather than as shortcuts, and the modifier is no longer held after it; the
// user's letting go later changes nothing. So does a paste's Ctrl+V with Shift held.
TEST_F(X11InputTest, TextArrivesAsItselfWhileTheUserHoldsAModifier) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::ClipboardOwner clipboard;
    testsupport::TextReader reader(xvfb_.display(), testsupport::TextReader::Kind::xlib);
    ASSERT_TRUE(reader.ready());
    const std::u16string text = u"hello World 你好";
    const std::pair<xcb_keysym_t, const char*> modifiers[] = {
        {XKB_KEY_Control_L, "Ctrl"}, {XKB_KEY_Shift_L, "Shift"}, {XKB_KEY_Alt_L, "Alt"}, {XKB_KEY_Super_L, "Super"}};
    for (const auto& [keysym, name] : modifiers) {
        for (const bool as_xtest : {false, true}) {
            const std::string what = std::string(name) + (as_xtest ? " through XTest" : " on the keyboard");
            const xcb_keycode_t code = receiver_->code_of(keysym);
            ASSERT_NE(code, 0) << what;
            ASSERT_TRUE(testsupport::key_on_keyboard(xvfb_.display(), code, true, as_xtest)) << what;
            ASSERT_NE(testsupport::held_modifiers(xvfb_.display()), 0) << what;
            reader.forget();
            EXPECT_EQ(input_->type_text(text), TypedText::whole) << what;
            EXPECT_EQ(reader.wait_for(platform::utf16_to_utf8(text)), platform::utf16_to_utf8(text)) << what;
            EXPECT_EQ(testsupport::held_modifiers(xvfb_.display()), 0) << what;
            ASSERT_TRUE(testsupport::key_on_keyboard(xvfb_.display(), code, false, as_xtest)) << what;
            EXPECT_EQ(testsupport::held_modifiers(xvfb_.display()), 0) << what;
        }
    }
    const xcb_keycode_t shift = receiver_->code_of(XKB_KEY_Shift_L);
    ASSERT_TRUE(testsupport::key_on_keyboard(xvfb_.display(), shift, true, false));
    clipboard.copy_text("pasted");
    reader.forget();
    ASSERT_TRUE(input_->send_key_combo("ctrl+v"));
    EXPECT_EQ(reader.wait_for("pasted"), "pasted");
    EXPECT_EQ(testsupport::held_modifiers(xvfb_.display()), 0);
}

// An instance that only waits and lets go of a key now and then, as push-to-talk keeps one for its
// releases, reads the notices of the keyboard's changes: its memory stays flat while the keyboard
// changes 2,000 times, as typing 2,000 characters the keyboard lacks changes it.
TEST_F(X11InputTest, AnIdleInstanceDoesNotPileUpTheKeyboardsNotices) {
    const xcb_keycode_t spare = first_blank_code(xvfb_.display());
    ASSERT_NE(spare, 0);
    // Changed by a program that reads its own notices.
    xcb_connection_t* other = xcb_connect(xvfb_.display().c_str(), nullptr);
    const auto change = [&](xcb_keysym_t keysym) {
        const xcb_keysym_t syms[2] = {keysym, 0};
        xcb_change_keyboard_mapping(other, 1, spare, 2, syms);
        std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(other)) std::free(event);
    };
    change(0);
    const std::size_t before = allocated_bytes();
    for (std::uint32_t i = 0; i < 2000; ++i) {
        change(0x01004E00 + i);
        // The idle instance's work now and then, as a hold's release.
        if (i % 100 == 0) {
            ASSERT_TRUE(input_->release_code(spare));
        }
    }
    change(0);
    xcb_disconnect(other);
    EXPECT_TRUE(testsupport::poll_until([&] { return allocated_bytes() < before + 64 * 1024; }))
        << (allocated_bytes() - before) << " bytes more";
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

// The box shows its whole text, however long a folder it names or however many lines it has,
// growing within the screen; a text not even the whole screen holds fills it. The last row of the
// long folder is the rule it ends with.
TEST_F(X11InputTest, TheBoxShowsItsWholeTextWithinTheScreen) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram screen(xvfb_.display());
    ASSERT_TRUE(screen.connected());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    std::u16string many_lines;
    for (int i = 1; i <= 60; ++i) many_lines += u"line " + platform::utf8_to_utf16(std::to_string(i)) + u"\n";
    struct Case {
        std::u16string text;
        std::size_t rows;  // the rows it shows; 0: any number
        bool ends_with_rule;
        bool fills_screen;
    };
    const Case cases[] = {
        {u"line 1\nline 2\nline 3\nline 4\nline 5\nline 6", 6, false, false},
        {u"请先运行 prepare-resources.py 准备音标字表（读取的文件夹：/home/ann/.local/share/corvane-quennel/ipa━━━━━━━━━━━━━━━━━━━━",
         0, true, false},
        {many_lines, 0, false, true},
    };
    for (const Case& c : cases) {
        const std::string caption = "Whole " + std::to_string(&c - cases);
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return show_error_box(c.text, platform::utf8_to_utf16(caption), owner.get_token(), MessageBoxIcon::error);
        });
        const StopOnExit stop_on_exit{owner};
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until(
            [&] { return (box = mapped_window(*desktop, caption)).has_value() && box_drawn(screen, box->rect); }))
            << caption;
        EXPECT_GE(box->rect.left, 0) << caption;
        EXPECT_GE(box->rect.top, 0) << caption;
        EXPECT_LE(box->rect.right, 1280) << caption;
        EXPECT_LE(box->rect.bottom, 800) << caption;
        const std::vector<TextRow> rows = text_rows(screen, box->rect);
        ASSERT_FALSE(rows.empty()) << caption;
        if (c.rows != 0) {
            EXPECT_EQ(rows.size(), c.rows) << caption;
        }
        // A rule is one long dark run; no letter is.
        EXPECT_EQ(rows.back().longest_run >= 60, c.ends_with_rule) << caption << " " << rows.back().longest_run;
        if (c.fills_screen) {
            EXPECT_GE(box->rect.height(), 700) << caption;
            EXPECT_GE(rows.size(), 30u) << caption;
            EXPECT_LT(rows.size(), 60u) << caption;
        }
        owner.request_stop();
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready) << caption;
    }
}

// How the box lays out its text: the whole of it, on as many lines as it needs, in a box as
// narrow as it can be; wider only when the monitor is too short; as much as fits and "…" when
// not even that holds it.
TEST(MessageBoxLayoutTest, HoldsTheWholeTextOrShowsWhereItIsCut) {
    const std::u16string path =
        u"请先运行 prepare-resources.py 准备音标字表（读取的文件夹：/home/ann/.local/share/corvane-quennel/ipa）。";
    std::u16string paragraph;
    for (int i = 0; i < 60; ++i) paragraph += u"word ";
    paragraph += u"end";
    std::u16string many_lines;
    for (int i = 1; i <= 100; ++i) many_lines += u"line " + platform::utf8_to_utf16(std::to_string(i)) + u"\n";
    const Rect screen{0, 0, 1280, 800};
    const Rect short_monitor{0, 0, 1280, 220};
    struct Case {
        std::u16string text;
        Rect area;
        int width;
        bool whole;
        std::size_t lines;  // at least
    };
    const Case cases[] = {
        {u"无法启动麦克风。", screen, 360, true, 1},
        {path, screen, 360, true, 3},
        {u"line 1\nline 2\nline 3\nline 4\nline 5\nline 6", screen, 360, true, 6},
        {paragraph, screen, 360, true, 5},
        {paragraph, short_monitor, 640, true, 3},
        {many_lines, screen, 640, false, 30},
        {many_lines, Rect{0, 0, 300, 100}, 360, false, 1},
    };
    for (const Case& c : cases) {
        const std::string text = platform::utf16_to_utf8(c.text);
        const std::string at = text.substr(0, 20) + " in " + std::to_string(c.area.width()) + "x" +
                               std::to_string(c.area.height());
        const MessageBoxLayout box = message_box_layout(c.text, MessageBoxIcon::error, c.area);
        EXPECT_EQ(box.width, c.width) << at;
        EXPECT_GE(box.height, 150) << at;
        EXPECT_LE(box.height, std::max(150, c.area.height())) << at;
        EXPECT_GE(box.lines.size(), c.lines) << at;
        // The lines are the text shown, in order, less the line breaks between them.
        std::string joined;
        for (const std::string& line : box.lines) joined += line;
        std::string shown = box.text;
        std::erase(shown, '\n');
        EXPECT_EQ(joined, shown) << at;
        if (c.whole) {
            EXPECT_EQ(box.text, text) << at;
        } else {
            const std::string ellipsis = "…";
            ASSERT_TRUE(box.text.ends_with(ellipsis)) << at;
            EXPECT_TRUE(box.lines.back().ends_with(ellipsis)) << at;
            const std::string kept = box.text.substr(0, box.text.size() - ellipsis.size());
            EXPECT_TRUE(text.starts_with(kept)) << at;
            EXPECT_GT(kept.size(), 0u) << at;
        }
    }
}

// On two monitors the box is centred on the one the pointer is on, within its work area.
TEST_F(X11InputTest, TheBoxIsCentredOnTheMonitorOfThePointer) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram screen(xvfb_.display());
    ASSERT_TRUE(screen.connected());
    testsupport::XPointer pointer(xvfb_.display());
    screen.set_monitor("LEFT", {0, 0, 640, 800}, true);
    screen.set_monitor("RIGHT", {640, 0, 1280, 800}, false);
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    ASSERT_EQ(desktop->monitors().size(), 2u);
    struct Case {
        Point pointer;
        std::vector<std::uint32_t> work_area;  // _NET_WORKAREA
        Rect box;
    };
    const Case cases[] = {
        {{100, 100}, {0, 0, 1280, 800}, {140, 325, 500, 475}},
        {{1000, 700}, {0, 0, 1280, 800}, {780, 325, 1140, 475}},
        {{639, 0}, {0, 0, 1280, 800}, {140, 325, 500, 475}},
        {{1000, 700}, {0, 40, 1280, 760}, {780, 345, 1140, 495}},
    };
    for (const Case& c : cases) {
        const std::string caption = "Centred " + std::to_string(&c - cases);
        screen.cardinals(screen.root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL, c.work_area);
        pointer.move(c.pointer.x, c.pointer.y);
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return show_error_box(u"无法启动麦克风。", platform::utf8_to_utf16(caption), owner.get_token(),
                                  MessageBoxIcon::error);
        });
        const StopOnExit stop_on_exit{owner};
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until([&] { return (box = mapped_window(*desktop, caption)).has_value(); }))
            << caption;
        EXPECT_EQ(box->rect, c.box) << caption << ": " << box->rect.left << "," << box->rect.top;
        owner.request_stop();
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready) << caption;
    }
}

// Only the left button on OK answers the box, and the keys that answer a dialog: Enter, the
// keypad's Enter too, Escape and Space. Whatever does not answer leaves the box open until another
// program destroys it.
TEST_F(X11InputTest, OnlyTheLeftButtonAndTheAnsweringKeysAnswerTheBox) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram other(xvfb_.display());
    ASSERT_TRUE(other.connected());
    testsupport::XPointer pointer(xvfb_.display());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    struct Case {
        std::uint8_t button;  // 0: a key
        bool on_ok;           // where the button is pressed: on OK, or on the text
        xcb_keysym_t key;
        bool answers;
    };
    const Case cases[] = {
        {1, true, 0, true},         {2, true, 0, false},        {3, true, 0, false},
        {4, true, 0, false},        {5, true, 0, false},        {1, false, 0, false},
        {0, false, 0xff0d, true},   {0, false, 0xff8d, true},   {0, false, 0xff1b, true},
        {0, false, ' ', true},      {0, false, 'a', false},     {0, false, 0xff09, false},
    };
    for (const Case& c : cases) {
        const std::string caption = "Answer " + std::to_string(&c - cases);
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return show_error_box(u"无法启动麦克风。", platform::utf8_to_utf16(caption), owner.get_token(),
                                  MessageBoxIcon::error);
        });
        const StopOnExit stop_on_exit{owner};
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until([&] {
            return (box = mapped_window(*desktop, caption)).has_value() && box_drawn(other, box->rect) &&
                   receiver_->input_focus() == box->id;
        })) << caption;
        if (c.button != 0) {
            const Point at = c.on_ok ? ok_button(box->rect) : Point{box->rect.left + 100, box->rect.top + 30};
            pointer.move(at.x, at.y);
            pointer.press(c.button);
            pointer.release(c.button);
        } else {
            const xcb_keycode_t code = receiver_->code_of(c.key);
            ASSERT_NE(code, 0) << caption;
            receiver_->key(code, true);
            receiver_->key(code, false);
        }
        // The box hears of its window's end after the press: 0 tells that the press left it open.
        other.destroy(static_cast<xcb_window_t>(box->id));
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready) << caption;
        EXPECT_EQ(shown.get(), c.answers ? 1 : 0) << caption;
    }
}

// Without a window manager, the box left when another closes takes the focus, so that Enter
// answers it wherever the pointer is.
TEST_F(X11InputTest, TheBoxLeftTakesTheFocusWhenAnotherCloses) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::XPointer pointer(xvfb_.display());
    // Over the other program's window, away from where the boxes show.
    pointer.move(100, 100);
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    std::stop_source owner;
    std::vector<std::future<std::optional<int>>> shown;
    const StopOnExit stop_on_exit{owner};
    std::vector<WindowHandle> boxes;
    for (const char16_t* caption : {u"First", u"Second"}) {
        shown.push_back(std::async(std::launch::async, [&, caption] {
            return show_error_box(u"无法启动麦克风。", caption, owner.get_token(), MessageBoxIcon::error);
        }));
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until([&] {
            return (box = mapped_window(*desktop, platform::utf16_to_utf8(caption))).has_value() &&
                   receiver_->input_focus() == box->id;
        }));
        boxes.push_back(box->id);
    }
    const xcb_keycode_t enter = receiver_->code_of(0xff0d);
    for (int i = 1; i >= 0; --i) {
        ASSERT_TRUE(testsupport::poll_until([&] { return receiver_->input_focus() == boxes[static_cast<std::size_t>(i)]; }))
            << i;
        receiver_->key(enter, true);
        receiver_->key(enter, false);
        ASSERT_EQ(shown[static_cast<std::size_t>(i)].wait_for(std::chrono::seconds(30)), std::future_status::ready) << i;
        EXPECT_EQ(shown[static_cast<std::size_t>(i)].get(), 1) << i;
    }
    EXPECT_TRUE(receiver_->keys().empty());
}

// A typing process killed while it lends spare key codes leaves them with their characters; the
// next one started takes them back, and what it types then arrives whole.
TEST(X11InputAfterAKill, TheNextStartTakesBackTheSpareKeysOfATypingProcessKilled) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    const std::size_t blank = blank_codes(xvfb.display());
    int typed[2];
    ASSERT_EQ(pipe(typed), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(typed[0]);
        const auto input = X11Input::open(xvfb.display());
        const char done = input != nullptr && input->type_text(u"我们ßжи") == TypedText::whole ? 'y' : 'n';
        if (write(typed[1], &done, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(typed[1]);
    char done = 0;
    EXPECT_EQ(read(typed[0], &done, 1), 1);
    close(typed[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(done, 'y');
    EXPECT_LT(blank_codes(xvfb.display()), blank);
    const auto next = X11Input::open(xvfb.display());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(blank_codes(xvfb.display()), blank);
    testsupport::TextReader reader(xvfb.display(), testsupport::TextReader::Kind::xlib);
    ASSERT_TRUE(reader.ready());
    EXPECT_EQ(next->type_text(u"ab我们cd"), TypedText::whole);
    EXPECT_EQ(reader.wait_for("ab我们cd"), "ab我们cd");
}

}  // namespace
}  // namespace platform::desktop
