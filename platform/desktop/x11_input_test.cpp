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
#include "tests/support/x11_input_fixture.h"
#include "tests/support/x11_keyboard.h"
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
    const testsupport::KeyboardMap map = testsupport::keyboard_map(display);
    std::size_t blank = 0;
    for (std::size_t i = 0; i < map.codes(); ++i) blank += map.blank(i) ? 1 : 0;
    return blank;
}

// The first key code with no symbols; 0 for none.
xcb_keycode_t first_blank_code(const std::string& display) {
    const testsupport::KeyboardMap map = testsupport::keyboard_map(display);
    for (std::size_t i = 0; i < map.codes(); ++i)
        if (map.blank(i)) return map.code(i);
    return 0;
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

class X11InputTest : public testsupport::X11InputFixture {};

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

// Text typed for the user, and a paste's Ctrl+V, arrive as themselves in each program whatever the
// user left latched or locked, with StickyKeys on or off: afterwards the locks are as the user left
// them, nothing is latched or held, and StickyKeys is still on where it was (a modifier key pressed
// together with another would have turned it off, one pressed alone latched).
class X11InputStickyKeys : public testsupport::X11InputFixture {};

TEST_F(X11InputStickyKeys, TextArrivesAsItselfWhateverIsLatchedOrLocked) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::ClipboardOwner clipboard;
    clipboard.copy_text("pasted");
    struct Case {
        const char* name;
        bool sticky_keys;
        std::vector<xcb_keysym_t> taps;  // pressed and let go of one by one on the keyboard
        std::uint8_t locked_by_program = 0;
        std::string text = "hello World 你好 ß";
    };
    const Case cases[] = {
        // More characters the keyboard lacks than two levels of the spare keys hold.
        {"StickyKeys on", true, {}, 0, platform::utf16_to_utf8(testsupport::kTwoSentences) + " Hello ß"},
        {"Ctrl latched", true, {XKB_KEY_Control_L}},
        {"Shift latched", true, {XKB_KEY_Shift_L}},
        {"Ctrl locked", true, {XKB_KEY_Control_L, XKB_KEY_Control_L}},
        {"Alt locked", true, {XKB_KEY_Alt_L, XKB_KEY_Alt_L}},
        {"Super locked", true, {XKB_KEY_Super_L, XKB_KEY_Super_L}},
        {"Ctrl and Alt locked by a program", false, {}, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1},
        {"Alt and Caps Lock locked by a program, StickyKeys on", true, {}, XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK},
    };
    for (const testsupport::Receiver& receiver : testsupport::kReceivers) {
        testsupport::TextReader reader(xvfb_.display(), receiver.kind, receiver.late);
        ASSERT_TRUE(reader.ready()) << receiver.name;
        const std::string pasted = receiver.kind == testsupport::TextReader::Kind::xterm ? "\x16" : "pasted";
        for (const Case& c : cases) {
            const std::string what = std::string(receiver.name) + ", " + c.name;
            const auto set_up = [&] {
                testsupport::clear_latches_and_locks(xvfb_.display());
                ASSERT_TRUE(testsupport::set_sticky_keys(xvfb_.display(), c.sticky_keys)) << what;
                for (const xcb_keysym_t keysym : c.taps) {
                    const xcb_keycode_t code = receiver_->code_of(keysym);
                    ASSERT_TRUE(testsupport::key_on_keyboard(xvfb_.display(), code, true, false)) << what;
                    ASSERT_TRUE(testsupport::key_on_keyboard(xvfb_.display(), code, false, false)) << what;
                }
                if (c.locked_by_program != 0)
                    testsupport::lock_modifiers(xvfb_.display(), c.locked_by_program, c.locked_by_program);
            };
            set_up();
            const testsupport::ModifierState before = testsupport::modifier_state(xvfb_.display());
            ASSERT_EQ(before.sticky_keys, c.sticky_keys) << what;
            if (!c.taps.empty() || c.locked_by_program != 0) {
                ASSERT_NE(before.latched | before.locked, 0) << what;
            }
            const testsupport::ModifierState after{0, 0, before.locked, c.sticky_keys};
            reader.forget();
            EXPECT_EQ(input_->type_text(platform::utf8_to_utf16(c.text)), TypedText::whole) << what;
            EXPECT_EQ(reader.wait_for(c.text), c.text) << what;
            EXPECT_EQ(testsupport::modifier_state(xvfb_.display()), after) << what;
            set_up();
            reader.forget();
            EXPECT_TRUE(input_->send_key_combo("ctrl+v")) << what;
            EXPECT_EQ(reader.wait_for(pasted), pasted) << what << ", Ctrl+V";
            EXPECT_EQ(testsupport::modifier_state(xvfb_.display()), after) << what << ", Ctrl+V";
        }
    }
    testsupport::clear_latches_and_locks(xvfb_.display());
}

// Dictations arrive in each program exactly as dictated, typed whole however many different
// characters the keyboard lacks (in turns, each level of a spare key changed only once a program
// late with its events has read it): some 300 characters of every kind, a 100-character Chinese
// dictation, two sentences of 53 different characters and a text whose characters the spare keys
// hold at once; with Caps Lock on, two sentences and letters with and without a case beyond
// them, on the spare keys' third and fourth levels. The key codes lent have no symbols again once
// typing has stopped, and once the typing is gone. One suite per program: a text beyond the spare
// keys takes seconds.
class X11InputTexts : public testsupport::X11InputFixture,
                      public ::testing::WithParamInterface<testsupport::Receiver> {};

TEST_P(X11InputTexts, DictationsArriveWholeBeyondTheSpareKeys) {
    const std::size_t blank = blank_codes(xvfb_.display());
    testsupport::TextReader reader(xvfb_.display(), GetParam().kind, GetParam().late);
    ASSERT_TRUE(reader.ready());
    for (const std::u16string& text : {testsupport::mixed_dictation_text(300), chinese_dictation(),
                                       std::u16string(testsupport::kTwoSentences),
                                       std::u16string(u"我们今天晚上去北京吃饭吧，Größe café。明天上午九点开会！Ёлка déjà vu; "
                                                      u"北京 今天 2026")}) {
        reader.forget();
        EXPECT_EQ(input_->type_text(text), TypedText::whole) << text.size() << " units";
        EXPECT_EQ(reader.wait_for(platform::utf16_to_utf8(text)), platform::utf16_to_utf8(text))
            << text.size() << " units";
    }
    ASSERT_TRUE(testsupport::lock_keyboard(xvfb_.display(), 0, true));
    const std::u16string cased = std::u16string(testsupport::kTwoSentences) + u"aßb aµb aÿb λόγος ς ǅ ǆ Ǆ ẞ Жж";
    reader.forget();
    EXPECT_EQ(input_->type_text(cased), TypedText::whole) << "Caps Lock on";
    EXPECT_EQ(reader.wait_for(platform::utf16_to_utf8(cased)), platform::utf16_to_utf8(cased)) << "Caps Lock on";
    ASSERT_TRUE(testsupport::lock_keyboard(xvfb_.display(), 0, false));
    EXPECT_TRUE(testsupport::poll_until([&] { return blank_codes(xvfb_.display()) == blank; }));
    EXPECT_EQ(input_->type_text(u"我们"), TypedText::whole);
    EXPECT_LT(blank_codes(xvfb_.display()), blank);
    input_.reset();
    EXPECT_EQ(blank_codes(xvfb_.display()), blank);
}

const auto kReceiverName = [](const ::testing::TestParamInfo<testsupport::Receiver>& info) {
    return std::string(info.param.name);
};
INSTANTIATE_TEST_SUITE_P(Xterm, X11InputTexts, ::testing::Values(testsupport::kReceivers[0]), kReceiverName);
INSTANTIATE_TEST_SUITE_P(GtkEntry, X11InputTexts, ::testing::Values(testsupport::kReceivers[1]), kReceiverName);
INSTANTIATE_TEST_SUITE_P(LateXlibClient, X11InputTexts, ::testing::Values(testsupport::kReceivers[2]),
                         kReceiverName);
INSTANTIATE_TEST_SUITE_P(LateGtkEntry, X11InputTexts,
                         ::testing::Values(testsupport::Receiver{"LateGtkEntry", testsupport::TextReader::Kind::gtk_entry,
                                                                 std::chrono::milliseconds(500)}),
                         kReceiverName);
INSTANTIATE_TEST_SUITE_P(XlibClient, X11InputTexts,
                         ::testing::Values(testsupport::Receiver{"XlibClient", testsupport::TextReader::Kind::xlib}),
                         kReceiverName);

// A 500-character Chinese paragraph of 236 different characters arrives whole and exact in each
// program: a terminal, a GTK entry and a program reading its keys half a second late.
class X11InputParagraph : public X11InputTexts {};

TEST_P(X11InputParagraph, ALongParagraphArrivesWhole) {
    testsupport::TextReader reader(xvfb_.display(), GetParam().kind, GetParam().late);
    ASSERT_TRUE(reader.ready());
    const std::u16string paragraph = testsupport::chinese_paragraph();
    EXPECT_EQ(input_->type_text(paragraph), TypedText::whole);
    EXPECT_EQ(reader.wait_for(platform::utf16_to_utf8(paragraph)), platform::utf16_to_utf8(paragraph));
}

INSTANTIATE_TEST_SUITE_P(Xterm, X11InputParagraph, ::testing::Values(testsupport::kReceivers[0]), kReceiverName);
INSTANTIATE_TEST_SUITE_P(GtkEntry, X11InputParagraph, ::testing::Values(testsupport::kReceivers[1]), kReceiverName);
INSTANTIATE_TEST_SUITE_P(LateXlibClient, X11InputParagraph, ::testing::Values(testsupport::kReceivers[2]),
                         kReceiverName);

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
        // Beyond what two levels of each spare key hold: their third and fourth levels too.
        const std::u16string text = std::u16string(testsupport::kTwoSentences) + u"我们ßжи";
        const char done = input != nullptr && input->type_text(text) == TypedText::whole ? 'y' : 'n';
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
