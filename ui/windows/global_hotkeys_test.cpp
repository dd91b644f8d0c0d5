#include "ui/windows/global_hotkeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "platform/desktop/x11_input.h"
#include "platform/desktop/x11_key_hooks.h"
#include "platform/exit_status.h"
#include "platform/window_messages.h"
#include "platform/xcb_reply.h"
#include "session/global/window_state.h"
#include "session/view/window_requests.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_window_channel.h"
#include "tests/support/test_support.h"
#include "tests/support/text_readers.h"
#include "tests/support/x11_focused_target.h"
#include "tests/support/x11_keyboard.h"
#include "tests/support/xvfb_server.h"
#include "ui/windows/companions.h"

namespace windows {
namespace {

TEST(GlobalHotkeysTest, KeyDecisions) {
    constexpr std::uint32_t kCSA = kCtrl | kShift | kAlt;
    constexpr std::uint32_t kCSW = kCtrl | kShift | kSuper;
    struct Case {
        const char* what;
        char32_t key;
        std::uint32_t modifiers;
        bool shown;
        KeyDecision decision;
    };
    const Case cases[] = {
        {"delete the third candidate", U'3', kCSA, true, {HotkeyAction::delete_candidate, 3, true}},
        {"with Super as well", U'8', kCSA | kSuper, true, {HotkeyAction::delete_candidate, 8, true}},
        {"candidate window hidden: passes", U'3', kCSA, false, {}},
        {"9 is not taken", U'9', kCSA, true, {}},
        {"0 is not taken", U'0', kCSA, true, {}},
        {"without Alt", U'3', kCtrl | kShift, true, {}},
        {"keyboard panel", U'K', kCSW, false, {HotkeyAction::keyboard_panel, 0, true}},
        {"lower-case k", U'k', kCSW, false, {HotkeyAction::keyboard_panel, 0, true}},
        {"Ctrl+Shift+K: nothing", U'K', kCtrl | kShift, false, {}},
        {"K with Alt too: nothing", U'K', kCSW | kAlt, false, {}},
        {"end the server", U'T', kCSA, false, {HotkeyAction::exit_server, 0, false}},
        {"end it with Super too", U'T', kCSA | kSuper, false, {HotkeyAction::exit_server, 0, false}},
        {"restart", U'R', kCSA, true, {HotkeyAction::restart_server, 0, false}},
        {"maintenance, key goes on", U'C', kCSA, true, {HotkeyAction::maintenance, 0, false}},
        {"Ctrl+Alt+T without Shift", U'T', kCtrl | kAlt, false, {}},
        {"plain digit", U'3', 0, true, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DecideKeyDown(c.key, c.modifiers, c.shown), c.decision) << c.what;
}

TEST(GlobalHotkeysTest, GrabsCoverEverySwallowedKeyWithLockAndNumLock) {
    const auto keys = SwallowableKeys();
    for (char32_t digit = U'1'; digit <= U'8'; ++digit)
        EXPECT_NE(std::find(keys.begin(), keys.end(), GrabbedKey{digit, kCtrl | kShift | kAlt}), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), GrabbedKey{U'K', kCtrl | kShift | kSuper}), keys.end());
    // Every grab is a combination the decision swallows while the candidate window shows.
    for (const GrabbedKey& k : keys) EXPECT_TRUE(DecideKeyDown(k.key, k.modifiers, true).swallow);
    EXPECT_EQ(LockVariants(2, 16), (std::vector<std::uint32_t>{0, 2, 16, 18}));
}

// The hotkeys' keys are taken only with exactly their modifiers, and only while those are held:
// the delete digits while a page shows, K with Ctrl+Shift+Super. Where X's state lacks one of the
// modifiers held (a layout switch took its press), also with what X has; not where it lags behind
// more than one.
TEST(GlobalHotkeysTest, EachHotkeyIsGrabbedWithItsOwnModifiersOnly) {
    constexpr std::uint32_t kCSA = kCtrl | kShift | kAlt;
    struct Case {
        const char* what;
        std::uint32_t held;
        std::uint32_t in_x;
        bool shown;
        std::vector<std::pair<char32_t, std::uint32_t>> grabs;  // key, modifiers
    };
    const auto digits = [](std::vector<std::uint32_t> masks) {
        std::vector<std::pair<char32_t, std::uint32_t>> grabs;
        for (char32_t digit = U'1'; digit <= U'8'; ++digit)
            for (const std::uint32_t mask : masks) grabs.emplace_back(digit, mask);
        return grabs;
    };
    const Case cases[] = {
        {"nothing held", 0, 0, true, {}},
        {"Ctrl+Shift+Alt over a page", kCSA, kCSA, true, digits({kCSA})},
        {"with Super too", kCSA | kSuper, kCSA | kSuper, true, digits({kCSA | kSuper})},
        {"no page", kCSA, kCSA, false, {}},
        {"Ctrl+Shift without Alt", kCtrl | kShift, kCtrl | kShift, true, {}},
        {"the keyboard panel's K", kCtrl | kShift | kSuper, kCtrl | kShift | kSuper, false,
         {{U'K', kCtrl | kShift | kSuper}}},
        {"Shift taken by a layout switch", kCSA, kCtrl | kAlt, true, digits({kCSA, kCtrl | kAlt})},
        {"X's state behind by two", kCSA, kCtrl, true, digits({kCSA})},
        {"X's state with more", kCSA, kCSA | kSuper, true, digits({kCSA})},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<char32_t, std::uint32_t>> got;
        for (const platform::desktop::KeyGrab& grab : SwallowableKeyGrabs(c.held, c.in_x, c.shown)) {
            got.emplace_back(static_cast<char32_t>(grab.virtual_key), grab.modifiers);
            EXPECT_FALSE(grab.more_modifiers) << c.what;
            EXPECT_TRUE(grab.always_taken) << c.what;
        }
        EXPECT_EQ(got, c.grabs) << c.what;
    }
}

TEST(GlobalHotkeysTest, ModifierKeysAreTrackedLeftAndRightApart) {
    ModifierTracker held;
    EXPECT_TRUE(held.key(37, 0xffe3, true));    // Control_L
    EXPECT_TRUE(held.key(105, 0xffe4, true));   // Control_R
    EXPECT_TRUE(held.key(37, 0xffe3, false));   // one Control still down
    EXPECT_TRUE(held.key(62, 0xffe2, true));    // Shift_R
    EXPECT_FALSE(held.key(38, 'a', true));
    EXPECT_EQ(held.held(), kCtrl | kShift);
    held.key(105, 0xffe4, false);
    held.key(62, 0xffe2, false);
    EXPECT_EQ(held.held(), 0u);
}

// Modifier keys are held by their code: Caps Lock made a second Control is let go of apart from
// the first, and a Shift whose keysym a layout switch changed while it was down is let go of.
TEST(GlobalHotkeysTest, ModifierKeysAreHeldByTheirCode) {
    ModifierTracker held;
    held.key(37, 0xffe3, true);   // Control_L
    held.key(66, 0xffe3, true);   // Caps Lock as Control_L
    held.key(66, 0xffe3, false);
    EXPECT_EQ(held.held(), kCtrl) << "the other Control is still down";
    held.key(50, 0xffe1, true);                  // Shift_L
    EXPECT_TRUE(held.key(50, 0xfe08, false));    // ISO_Next_Group by then
    held.key(37, 0xffe3, false);
    EXPECT_EQ(held.held(), 0u);
}

// The wparams of the posts of `message` to `window`, in order.
std::vector<std::uintptr_t> posted(const testsupport::RecordingWindowChannel& channel, platform::WindowHandle window,
                                   std::uint32_t message) {
    std::vector<std::uintptr_t> out;
    for (const auto& p : channel->posts_to(window))
        if (p.message == message) out.push_back(p.wparam);
    return out;
}

constexpr platform::WindowHandle kToolbar = 42;

// The server's end as the hooks' thread asks for it.
class RecordingEnd final : public app::ServerEnd {
public:
    void end_server(int status) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    }
    std::vector<int> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> statuses_;
};

// Presses Caps Lock twice, leaving the lock as it was, and waits until the hooks have told the
// toolbar of both: they have then handled every key and click sent before.
void wait_for_the_hooks(platform::desktop::X11Input& input, const testsupport::RecordingWindowChannel& channel) {
    const std::size_t before = posted(channel, kToolbar, platform::kToolbarCapsLockMessage).size();
    ASSERT_TRUE(input.send_key_combo("caps_lock"));
    ASSERT_TRUE(input.send_key_combo("caps_lock"));
    ASSERT_TRUE(testsupport::poll_until(
        [&] { return posted(channel, kToolbar, platform::kToolbarCapsLockMessage).size() >= before + 2; }));
}

// Typed on a private X display: Caps Lock flips the tracked state once per press, which tells
// the toolbar; Ctrl+Shift+Alt+3 deletes the third candidate only while the window shows a page;
// Ctrl+Shift+Alt+C asks the candidate window for session maintenance with the key's own
// message; a window made active is told to the toolbar.
TEST(GlobalKeyHooksTest, CapsLockTheDeleteKeysAndMaintenanceFromAnyProgram) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    Global::window_state().clear();
    testsupport::RecordingWindowChannel channel;
    channel->add_window(41);
    channel->add_window(kToolbar);
    Global::set_candidate_host_window(41);
    Global::attach_toolbar_window(kToolbar);
    const auto input = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(input, nullptr);
    RecordingEnd end;
    windows::Companions companions{std::filesystem::path{}};
    auto hooks = GlobalKeyHooks::Start(xvfb.display(), end, companions);
    ASSERT_NE(hooks, nullptr);
    const auto caps = [&] { return posted(channel, kToolbar, platform::kToolbarCapsLockMessage); };
    const auto deletes = [&] { return posted(channel, 41, platform::kDeleteCandidateMessage); };

    ASSERT_TRUE(input->send_key_combo("caps_lock"));
    ASSERT_TRUE(input->send_key_combo("caps_lock"));
    EXPECT_TRUE(testsupport::poll_until([&] { return caps().size() >= 2; }));
    EXPECT_EQ(caps(), (std::vector<std::uintptr_t>{1, 0}));
    {
        // Held down, the key repeats its press before the one release: one toggle.
        testsupport::FocusedTarget keyboard(xvfb.display());
        const xcb_keycode_t code = keyboard.code_of(0xffe5);
        xcb_connection_t* device = xcb_connect(xvfb.display().c_str(), nullptr);
        for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_PRESS, XCB_KEY_PRESS, XCB_KEY_RELEASE})
            xcb_test_fake_input(device, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(device, xcb_get_input_focus(device), nullptr));
        xcb_disconnect(device);
        ASSERT_TRUE(input->send_key_combo("caps_lock"));  // the display's lock off again
        EXPECT_TRUE(testsupport::poll_until([&] { return caps().size() >= 4; }));
        EXPECT_EQ(caps(), (std::vector<std::uintptr_t>{1, 0, 1, 0}));
    }

    ASSERT_TRUE(input->send_key_combo("ctrl+shift+alt+3"));
    wait_for_the_hooks(*input, channel);
    EXPECT_TRUE(deletes().empty()) << "no page shown";
    Global::set_candidate_window_visible(true);
    hooks->FollowCandidateWindow();
    {
        // As a user types: the modifiers held, which makes the hooks take the digit, then the
        // digit and the keypad's 3.
        testsupport::FocusedTarget keyboard(xvfb.display());
        constexpr std::uint32_t kModifiers[] = {0xffe3, 0xffe1, 0xffe9};
        for (const std::uint32_t modifier : kModifiers) ASSERT_TRUE(input->press_key(modifier));
        ASSERT_TRUE(testsupport::poll_until([&] {
            return keyboard.grabbed_elsewhere(keyboard.code_of('3'),
                                              XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1);
        }));
        for (const std::uint32_t key : {std::uint32_t{'3'}, std::uint32_t{0xffb3}}) {
            ASSERT_TRUE(input->press_key(key));
            ASSERT_TRUE(input->release_key(key));
        }
        for (const std::uint32_t modifier : kModifiers) ASSERT_TRUE(input->release_key(modifier));
    }
    wait_for_the_hooks(*input, channel);
    EXPECT_EQ(deletes(), (std::vector<std::uintptr_t>{3}));

    ASSERT_TRUE(input->send_key_combo("ctrl+shift+alt+c"));
    wait_for_the_hooks(*input, channel);
    EXPECT_EQ(posted(channel, 41, platform::kMaintenanceKeyMessage).size(), 1u);
    EXPECT_TRUE(posted(channel, 41, platform::kSessionMaintenanceMessage).empty());

    // Another program's window made active is told to the toolbar, which judges it.
    testsupport::FocusedTarget game(xvfb.display());
    game.activate();
    const auto told = [&] {
        std::vector<std::intptr_t> out;
        for (const auto& p : channel->posts_to(kToolbar))
            if (p.message == platform::kForegroundChangedMessage) out.push_back(p.lparam);
        return out;
    };
    EXPECT_TRUE(testsupport::poll_until([&] { return !told().empty(); }));
    wait_for_the_hooks(*input, channel);
    EXPECT_EQ(told(), (std::vector<std::intptr_t>{static_cast<std::intptr_t>(game.window())}));
    hooks.reset();
    Global::window_state().clear();
}

// The real decisions as the focused program sees them: a delete key is taken only while a page
// shows, Ctrl+Shift+Super+K is taken and brings the keyboard panel, Ctrl+Shift+K is left alone,
// and a right click is told to the menu window and still reaches its target.
TEST(GlobalKeyHooksTest, WhatTheFocusedProgramStillGets) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    testsupport::TempDir folder;
    const std::filesystem::path starts = folder / "starts";
    const std::filesystem::path panel = folder / windows::kKeyboardPanel.executable;
    testsupport::write_file(panel, "#!/bin/sh\necho started >>'" + starts.string() + "'\n");
    std::filesystem::permissions(panel, std::filesystem::perms::owner_all);
    const auto panel_starts = [&] { return std::filesystem::exists(starts) ? testsupport::read_file(starts) : ""; };
    Global::window_state().clear();
    testsupport::RecordingWindowChannel channel;
    channel->add_window(41);
    channel->add_window(kToolbar);
    channel->add_window(43);
    Global::set_candidate_host_window(41);
    Global::attach_toolbar_window(kToolbar);
    Global::set_menu_window(43);
    const auto input = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(input, nullptr);
    testsupport::FocusedTarget target(xvfb.display());
    RecordingEnd end;
    windows::Companions companions{folder.path()};
    auto hooks = GlobalKeyHooks::Start(xvfb.display(), end, companions);
    ASSERT_NE(hooks, nullptr);
    const auto got = [&](xcb_keysym_t keysym) {
        const std::vector<xcb_keycode_t> keys = target.keys();
        return std::find(keys.begin(), keys.end(), target.code_of(keysym)) != keys.end();
    };

    struct Case {
        const char* what;
        std::vector<xcb_keysym_t> modifiers;
        bool page_shown;
        xcb_keysym_t key;
        bool target_gets_it;
        std::vector<std::uintptr_t> deleted;
        bool panel_started;
    };
    constexpr xcb_keysym_t kCtrlL = 0xffe3, kShiftL = 0xffe1, kAltL = 0xffe9, kSuperL = 0xffeb;
    const Case cases[] = {
        {"page hidden: the key passes", {kCtrlL, kShiftL, kAltL}, false, '3', true, {}, false},
        {"page shown: deleted and swallowed", {kCtrlL, kShiftL, kAltL}, true, '3', false, {3}, false},
        {"keyboard panel, K swallowed", {kCtrlL, kShiftL, kSuperL}, false, 'k', false, {3}, true},
        {"Ctrl+Shift+K: nothing", {kCtrlL, kShiftL}, true, 'k', true, {3}, false},
        {"maintenance: the key goes on", {kCtrlL, kShiftL, kAltL}, true, 'c', true, {3}, false},
    };
    for (const Case& c : cases) {
        Global::set_candidate_window_visible(c.page_shown);
        std::filesystem::remove(starts);
        target.keys();
        // As a user types: the modifiers first, seen by the hooks (the menu is told of an Escape
        // typed with them) before the key goes down.
        for (const xcb_keysym_t modifier : c.modifiers) target.key(target.code_of(modifier), true);
        const std::size_t escapes = posted(channel, 43, platform::wm::key_down).size();
        target.key(target.code_of(0xff1b), true);
        target.key(target.code_of(0xff1b), false);
        ASSERT_TRUE(testsupport::poll_until([&] { return posted(channel, 43, platform::wm::key_down).size() > escapes; }))
            << c.what;
        target.key(target.code_of(c.key), true);
        target.key(target.code_of(c.key), false);
        for (auto it = c.modifiers.rbegin(); it != c.modifiers.rend(); ++it) target.key(target.code_of(*it), false);
        wait_for_the_hooks(*input, channel);
        EXPECT_EQ(got(c.key), c.target_gets_it) << c.what;
        EXPECT_EQ(posted(channel, 41, platform::kDeleteCandidateMessage), c.deleted) << c.what;
        if (c.panel_started) {
            EXPECT_TRUE(testsupport::poll_until([&] { return panel_starts() == "started\n"; })) << c.what;
        } else {
            EXPECT_EQ(panel_starts(), "") << c.what;
        }
    }

    target.clicks();
    target.click(50, 60, 3);
    EXPECT_EQ(target.clicks(), 1) << "the click reaches its target";
    const auto told = [&] {
        std::vector<std::intptr_t> out;
        for (const auto& p : channel->posts_to(43))
            if (p.message == platform::kClickElsewhereMessage) out.push_back(p.lparam);
        return out;
    };
    EXPECT_TRUE(testsupport::poll_until([&] { return !told().empty(); }));
    wait_for_the_hooks(*input, channel);
    EXPECT_EQ(told(), (std::vector<std::intptr_t>{platform::caret_param(50, 60)}));
    hooks.reset();
    Global::set_candidate_window_visible(false);
    Global::window_state().clear();
}

// The exit and restart keys, typed in any program, end the server through the end the hooks were
// started with: restart first, since a stop also tells the companions.
TEST(GlobalKeyHooksTest, TheExitKeysEndTheServerTheyWereGiven) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    const auto input = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(input, nullptr);
    RecordingEnd end;
    windows::Companions companions{std::filesystem::path{}};
    auto hooks = GlobalKeyHooks::Start(xvfb.display(), end, companions);
    ASSERT_NE(hooks, nullptr);
    ASSERT_TRUE(input->send_key_combo("ctrl+shift+alt+r"));
    EXPECT_TRUE(testsupport::poll_until([&] { return end.statuses().size() == 1; }));
    ASSERT_TRUE(input->send_key_combo("ctrl+shift+alt+t"));
    EXPECT_TRUE(testsupport::poll_until([&] { return end.statuses().size() == 2; }));
    hooks.reset();
    EXPECT_EQ(end.statuses(), (std::vector<int>{platform::kExitRestart, platform::kExitStop}));
}

// While another program holds the whole keyboard (a screen locker), the exit keys typed into it
// end nothing, under an English and a German keyboard; once it lets go, they act again.
TEST(GlobalKeyHooksTest, TheExitKeysActOnNothingWhileAnotherProgramHoldsTheKeyboard) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    Global::window_state().clear();
    testsupport::RecordingWindowChannel channel;
    channel->add_window(kToolbar);
    Global::attach_toolbar_window(kToolbar);
    const auto input = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(input, nullptr);
    testsupport::FocusedTarget locker(xvfb.display());
    RecordingEnd end;
    windows::Companions companions{std::filesystem::path{}};
    auto hooks = GlobalKeyHooks::Start(xvfb.display(), end, companions);
    ASSERT_NE(hooks, nullptr);
    for (const char* layout : {"us", "de"}) {
        ASSERT_EQ(testsupport::run_program("setxkbmap", {"-display", xvfb.display(), layout}).status, 0) << layout;
        const std::size_t before = end.statuses().size();
        ASSERT_TRUE(locker.grab_keyboard()) << layout;
        ASSERT_TRUE(input->send_key_combo("ctrl+shift+alt+t")) << layout;
        ASSERT_TRUE(input->send_key_combo("ctrl+shift+alt+r")) << layout;
        wait_for_the_hooks(*input, channel);
        EXPECT_EQ(end.statuses().size(), before) << layout;
        locker.ungrab_keyboard();
        ASSERT_TRUE(input->send_key_combo("ctrl+shift+alt+r")) << layout;
        ASSERT_TRUE(testsupport::poll_until([&] { return end.statuses().size() > before; })) << layout;
        EXPECT_EQ(end.statuses().back(), platform::kExitRestart) << layout;
    }
    hooks.reset();
}

// The hotkeys whose keys go on to the program (session maintenance, restart, exit) ask whether
// another program holds the keyboard without the focused program seeing the keyboard leave: a
// GTK 3 entry sees no focus change, and reads what is typed after them.
TEST(GlobalKeyHooksTest, AHotkeyThatActsChangesNoFocus) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    Global::window_state().clear();
    testsupport::RecordingWindowChannel channel;
    channel->add_window(41);
    Global::set_candidate_host_window(41);
    const auto input = platform::desktop::X11Input::open(xvfb.display());
    ASSERT_NE(input, nullptr);
    RecordingEnd end;
    windows::Companions companions{std::filesystem::path{}};
    auto hooks = GlobalKeyHooks::Start(xvfb.display(), end, companions);
    ASSERT_NE(hooks, nullptr);
    testsupport::TextReader entry(xvfb.display(), testsupport::TextReader::Kind::gtk_entry);
    ASSERT_TRUE(entry.ready());
    const auto acted = [&] {
        return posted(channel, 41, platform::kMaintenanceKeyMessage).size() + end.statuses().size();
    };
    for (const char* hotkey : {"ctrl+shift+alt+c", "ctrl+shift+alt+r", "ctrl+shift+alt+t"}) {
        const std::size_t before = acted();
        ASSERT_TRUE(input->send_key_combo(hotkey)) << hotkey;
        EXPECT_TRUE(testsupport::poll_until([&] { return acted() > before; })) << hotkey;
    }
    // Read after every focus change the hotkeys made.
    ASSERT_TRUE(input->send_key_combo("x"));
    EXPECT_EQ(entry.wait_for("x"), "x");
    EXPECT_EQ(entry.focus_changes(), std::vector<std::string>{});
    hooks.reset();
    Global::window_state().clear();
}

// A focused program that is an XKB client, as toolkits are: it records every key event with its
// whole state (the group included) and every focus change, and types as a user at the keyboard,
// keys named by their place.
class ShortcutReader {
public:
    struct Event {
        std::uint8_t type = 0;
        std::uint16_t detail = 0;  // the key code; the mode for a focus change
        std::uint16_t state = 0;
        bool operator==(const Event&) const = default;
        friend void PrintTo(const Event& e, std::ostream* os) {
            *os << "{type " << int(e.type) << " detail " << e.detail << " state 0x" << std::hex << e.state << std::dec
                << "}";
        }
    };
    explicit ShortcutReader(const std::string& display)
        : display_(display), connection_(xcb_connect(display.c_str(), nullptr)) {
        std::free(xcb_xkb_use_extension_reply(
            connection_, xcb_xkb_use_extension(connection_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_map_window(connection_, window_);
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        sync();
        events();
    }
    ~ShortcutReader() { xcb_disconnect(connection_); }
    ShortcutReader(const ShortcutReader&) = delete;
    ShortcutReader& operator=(const ShortcutReader&) = delete;

    // Reads the key codes of the places anew, after a change of layout.
    bool read_places() {
        const testsupport::ProgramRun printed = testsupport::run_program("xkbcomp", {"-xkb", display_, "-"});
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
        if (printed.status != 0 || context == nullptr) return false;
        xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
        keymap_ = std::shared_ptr<xkb_keymap>(
            xkb_keymap_new_from_string(context, printed.out.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                       XKB_KEYMAP_COMPILE_NO_FLAGS),
            [](xkb_keymap* k) { xkb_keymap_unref(k); });
        xkb_context_unref(context);
        return keymap_ != nullptr;
    }
    // Presses or lets go of the key at `place`.
    void key(const std::string& place, bool press) {
        fake(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code(place));
        sync();
    }
    xcb_keycode_t code(const std::string& place) const {
        return static_cast<xcb_keycode_t>(xkb_keymap_key_by_name(keymap_.get(), place.c_str()));
    }
    // A left click where the pointer is.
    void click() {
        for (const std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE})
            xcb_test_fake_input(connection_, type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    // Whether another program holds a grab of the key at `place` with these modifiers (X's masks).
    bool grabbed_elsewhere(const std::string& place, std::uint16_t modifiers) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 1, root, modifiers, code(place), XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC));
        const bool held = error != nullptr;
        if (!held) xcb_ungrab_key(connection_, code(place), root, modifiers);
        sync();
        std::free(error);
        return held;
    }
    // Presses the keys in their order and lets go of them the other way round; or, `one_by_one`,
    // presses and lets go of each in turn, as a StickyKeys user types a shortcut.
    void type(const std::vector<std::string>& places, bool one_by_one = false) {
        std::vector<xcb_keycode_t> codes;
        for (const std::string& place : places)
            codes.push_back(static_cast<xcb_keycode_t>(xkb_keymap_key_by_name(keymap_.get(), place.c_str())));
        for (const xcb_keycode_t code : codes) {
            fake(XCB_KEY_PRESS, code);
            if (one_by_one) fake(XCB_KEY_RELEASE, code);
        }
        if (!one_by_one)
            for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
        sync();
    }
    // Locks the group and clears every modifier latched or locked, so that each shortcut starts
    // from the same state (StickyKeys may leave a latch that a layout switch took the key of).
    void reset_to_group(std::uint8_t group) {
        xcb_xkb_latch_lock_state(connection_, XCB_XKB_ID_USE_CORE_KBD, 0xff, 0, 1, group, 0xff, 0, 0);
        sync();
    }
    // What arrived since the last call, waiting up to `limit` for at least `count` key events.
    std::vector<Event> events(std::size_t count = 0,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        testsupport::poll_until(
            [&] {
                read();
                return std::count_if(got_.begin(), got_.end(), [](const Event& e) {
                           return e.type == XCB_KEY_PRESS || e.type == XCB_KEY_RELEASE;
                       }) >= static_cast<std::ptrdiff_t>(count);
            },
            limit);
        read();
        return std::exchange(got_, {});
    }

private:
    void read() {
        sync();
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
            const platform::XcbReply<xcb_generic_event_t> event(raw);
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto* key = reinterpret_cast<xcb_key_press_event_t*>(raw);
                got_.push_back({type, key->detail, key->state});
            } else if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
                const auto* focus = reinterpret_cast<xcb_focus_in_event_t*>(raw);
                got_.push_back({type, focus->mode, focus->detail});
            }
        }
    }
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
    void fake(std::uint8_t type, xcb_keycode_t code) {
        xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    std::string display_;
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    std::shared_ptr<xkb_keymap> keymap_;
    std::vector<Event> got_;
};

// Keys whose listener never answers, as a server stopped with SIGSTOP or hung: the hooks read
// nothing more after the first key.
struct StoppedListener final : platform::desktop::KeyHookListener {
    void raw_key(const platform::desktop::HookKey&, bool) override { gone.wait(); }
    std::promise<void> go;
    std::shared_future<void> gone = go.get_future().share();
};

// Ordinary shortcuts, none of them a hotkey, reach the focused program exactly as they do without
// the server, whatever the layout toggle and group, held or latched with StickyKeys: the same
// events with the same state (the group and the modifiers, latched ones included), and no focus
// change around them; and they never wait for the server, even while it reads nothing (stopped).
// Told apart from the world without the server key by key.
TEST(GlobalKeyHooksTest, OrdinaryShortcutsReachTheProgramAsWithoutTheServer) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    Global::window_state().clear();
    Global::set_candidate_window_visible(false);
    const std::vector<std::vector<std::string>> shortcuts = {
        {"LCTL", "AE03"},         {"LFSH", "AE03"},         {"LALT", "AE03"},
        {"LCTL", "LFSH", "AE03"}, {"LFSH", "LCTL", "AE03"}, {"LCTL", "LALT", "AE03"},
        {"LALT", "LFSH", "AE03"}, {"LFSH", "LALT", "AE03"}, {"LCTL", "LFSH", "AC08"},
        {"LCTL", "LWIN", "AC08"}, {"LFSH", "LWIN", "AC08"}, {"LCTL", "LALT", "AE01"},
        {"LCTL", "LFSH", "AE08"}, {"LCTL", "LFSH", "LALT", "AE09"}, {"LCTL", "LFSH", "LALT", "LWIN", "AC08"},
        {"LCTL", "LFSH", "AD05"}, {"LCTL", "LALT", "AD05"},
    };
    struct Toggle {
        const char* layouts;
        const char* option;
        bool sticky = false;  // StickyKeys on: each modifier is latched, pressed and let go of alone
    };
    const Toggle toggles[] = {
        {"us,ru", "grp:ctrl_shift_toggle"}, {"us,ru", "grp:alt_shift_toggle"}, {"us,ru", "grp:shift_caps_toggle"},
        {"us,ru", "grp:ctrls_toggle"},      {"us,de", "grp:lalt_lshift_toggle"}, {"us,ru", "", true},
        {"us,ru", "grp:alt_shift_toggle", true}, {"us,ru", "grp:win_space_toggle"},
    };
    ShortcutReader reader(xvfb.display());
    RecordingEnd end;
    windows::Companions companions{std::filesystem::path{}};
    for (const Toggle& t : toggles) {
        ASSERT_TRUE(testsupport::set_keyboard_layout(xvfb.display(), t.layouts, t.option)) << t.option;
        ASSERT_TRUE(testsupport::set_sticky_keys(xvfb.display(), t.sticky)) << t.option;
        ASSERT_TRUE(reader.read_places()) << t.option;
        // (group, shortcut) -> events, without the server.
        std::vector<std::vector<ShortcutReader::Event>> plain;
        const auto each = [&](const std::function<void(std::size_t, const std::string&)>& check) {
            std::size_t i = 0;
            for (const std::uint8_t group : {0, 1}) {
                for (const auto& keys : shortcuts) {
                    // Latched one by one under the Alt+Shift toggle, Alt switches the layout and
                    // Ctrl+Shift+Super stay latched: the keyboard panel's hotkey, not a shortcut.
                    if (t.sticky && keys.size() == 5 && std::string_view(t.option) == "grp:alt_shift_toggle") continue;
                    std::string what = std::string(t.option) + (t.sticky ? " latched" : "") + " group " +
                                       std::to_string(group + 1) + ":";
                    for (const std::string& key : keys) what += " " + key;
                    reader.reset_to_group(group);
                    reader.events();
                    reader.type(keys, t.sticky);
                    check(i++, what);
                }
            }
        };
        each([&](std::size_t, const std::string&) { plain.push_back(reader.events(0, std::chrono::milliseconds(0))); });
        {
            auto hooks = GlobalKeyHooks::Start(xvfb.display(), end, companions);
            ASSERT_NE(hooks, nullptr);
            each([&](std::size_t i, const std::string& what) {
                EXPECT_EQ(reader.events(plain[i].size()), plain[i]) << what << " with the server";
            });
        }
        // What the server takes while no modifier is held, and while Ctrl+Shift+Alt are held with
        // a page shown, stopped at that moment.
        for (const std::uint32_t held : {0U, kCtrl | kShift | kAlt}) {
            StoppedListener stopped;
            auto hooks =
                platform::desktop::X11KeyHooks::open(xvfb.display(), SwallowableKeyGrabs(held, held, true), stopped);
            ASSERT_NE(hooks, nullptr);
            each([&](std::size_t i, const std::string& what) {
                EXPECT_EQ(reader.events(plain[i].size()), plain[i])
                    << what << " with the server stopped" << (held != 0 ? " while Ctrl+Shift+Alt were held" : "");
            });
            stopped.go.set_value();
        }
    }
    EXPECT_TRUE(end.statuses().empty());
}

// A digit is a hotkey taken whole or reaches the program whole, and none waits for the server.
// Ctrl+Shift+Alt held while a page shows, let go of, and 3abc typed at once reach the program as
// they do without the server: each event with its group and modifiers, and no focus change. A
// page that appears while the modifiers are held takes the next 3 whole, which deletes the third
// candidate, and the keys after it reach the program. So with the hooks running, busy (their
// thread held back while the keys are typed) and stopped (held back while the program reads).
TEST(GlobalKeyHooksTest, ADigitIsTakenWholeOrReachesTheProgramWholeWhateverTheServerDoes) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    Global::window_state().clear();
    testsupport::RecordingWindowChannel channel;
    channel->add_window(41);
    channel->add_window(43);
    Global::set_candidate_host_window(41);
    Global::set_menu_window(43);
    // In the second group, so that a key replayed without it would show.
    ASSERT_TRUE(testsupport::set_keyboard_layout(xvfb.display(), "us,ru"));
    ShortcutReader reader(xvfb.display());
    ASSERT_TRUE(reader.read_places());
    RecordingEnd end;
    windows::Companions companions{std::filesystem::path{}};
    const auto clicks = [&] { return posted(channel, 43, platform::kClickElsewhereMessage).size(); };
    const auto deletes = [&] { return posted(channel, 41, platform::kDeleteCandidateMessage); };
    const std::vector<std::string> modifiers = {"LCTL", "LFSH", "LALT"};
    const std::vector<std::string> typed = {"AC01", "AB05", "AB03"};  // abc
    constexpr std::uint16_t kHotkey = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1;
    enum class Server { none, running, busy, stopped };
    const auto name = [](Server server) {
        return server == Server::none      ? "without the server"
               : server == Server::running ? "running"
               : server == Server::busy    ? "busy"
                                           : "stopped";
    };
    // A click is told to the menu window: once it is, the hooks have handled every key before it.
    const auto hooks_caught_up = [&] {
        const std::size_t before = clicks();
        reader.click();
        return testsupport::poll_until([&] { return clicks() > before; });
    };
    // The hooks' thread held back in its next post, as a busy or stopped server's is.
    const auto hold_back = [&] {
        channel->hold_posts(true);
        reader.click();
        return testsupport::poll_until([&] { return channel->posts_waiting() > 0; });
    };
    const auto tap = [&](const std::string& place) {
        reader.key(place, true);
        reader.key(place, false);
    };
    const auto key_presses = [](const std::vector<ShortcutReader::Event>& events) {
        std::vector<std::uint16_t> codes;
        for (const ShortcutReader::Event& e : events)
            if (e.type == XCB_KEY_PRESS) codes.push_back(e.detail);
        return codes;
    };

    std::vector<ShortcutReader::Event> without_the_server;
    for (const Server server : {Server::none, Server::running, Server::busy, Server::stopped}) {
        const std::string what = name(server);
        std::unique_ptr<GlobalKeyHooks> hooks;
        if (server != Server::none) {
            hooks = GlobalKeyHooks::Start(xvfb.display(), end, companions);
            ASSERT_NE(hooks, nullptr) << what;
        }
        // Whatever fails, the posts held back go on before the hooks end, which waits for them.
        struct PostsGoOn {
            testsupport::RecordingWindowChannel& channel;
            ~PostsGoOn() { channel->hold_posts(false); }
        } const posts_go_on{channel};
        const auto page = [&](bool shown) {
            Global::set_candidate_window_visible(shown);
            if (hooks) hooks->FollowCandidateWindow();
        };
        const bool held_back = server == Server::busy || server == Server::stopped;

        // Let go of, then 3abc at once.
        page(true);
        reader.reset_to_group(1);
        reader.events();
        for (const std::string& modifier : modifiers) reader.key(modifier, true);
        if (hooks) {
            // The hooks grab once they have seen the modifiers: a trial grab of the reader's made
            // meanwhile would leave them without the key.
            ASSERT_TRUE(hooks_caught_up()) << what;
            ASSERT_TRUE(reader.grabbed_elsewhere("AE03", kHotkey)) << what;
        }
        if (held_back) { ASSERT_TRUE(hold_back()) << what; }
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) reader.key(*it, false);
        tap("AE03");
        for (const std::string& key : typed) tap(key);
        if (server == Server::busy) {
            channel->hold_posts(false);
            ASSERT_TRUE(hooks_caught_up()) << what;
        }
        const std::size_t events = 2 * (modifiers.size() + 1 + typed.size());
        const auto got = reader.events(events);
        if (server == Server::none)
            without_the_server = got;
        else
            EXPECT_EQ(got, without_the_server) << what << ": let go of, then 3abc";
        if (server == Server::stopped) {
            channel->hold_posts(false);
            ASSERT_TRUE(hooks_caught_up()) << what;
        }
        if (server == Server::none) continue;

        // A page that appears while the modifiers are held.
        page(false);
        reader.events();
        for (const std::string& modifier : modifiers) reader.key(modifier, true);
        ASSERT_TRUE(hooks_caught_up()) << what;
        if (held_back) { ASSERT_TRUE(hold_back()) << what; }
        page(true);
        tap("AE03");
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) reader.key(*it, false);
        for (const std::string& key : typed) tap(key);
        if (server == Server::busy) {
            channel->hold_posts(false);
            ASSERT_TRUE(hooks_caught_up()) << what;
        }
        std::vector<std::uint16_t> expected;
        for (const std::string& key : typed) expected.push_back(reader.code(key));
        std::vector<std::uint16_t> pressed;
        ASSERT_TRUE(testsupport::poll_until([&] {
            for (const std::uint16_t code : key_presses(reader.events()))
                if (std::none_of(modifiers.begin(), modifiers.end(),
                                 [&](const std::string& modifier) { return reader.code(modifier) == code; }))
                    pressed.push_back(code);
            return pressed.size() >= expected.size();
        })) << what << ": the keys after the page's 3";
        EXPECT_EQ(pressed, expected) << what << ": the 3 taken whole";
        if (server == Server::stopped) {
            channel->hold_posts(false);
            ASSERT_TRUE(hooks_caught_up()) << what;
        }
        EXPECT_TRUE(testsupport::poll_until([&] { return deletes().size() == 1; })) << what;
        EXPECT_EQ(deletes(), std::vector<std::uintptr_t>{3}) << what;
        channel->clear_posts();
        hooks.reset();
    }
    Global::set_candidate_window_visible(false);
    Global::window_state().clear();
}

// A delete key another program holds already (a window manager's Ctrl+Shift+Alt+3) is left to
// it: it gets the key, no candidate is deleted, and the log says so once, however often the
// modifiers are held again.
TEST(GlobalKeyHooksTest, ADeleteKeyAnotherProgramHoldsIsLeftToItAndLoggedOnce) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    Global::window_state().clear();
    testsupport::RecordingWindowChannel channel;
    channel->add_window(41);
    channel->add_window(43);
    Global::set_candidate_host_window(41);
    Global::set_menu_window(43);
    testsupport::LogCapture log;
    ShortcutReader reader(xvfb.display());
    ASSERT_TRUE(reader.read_places());
    testsupport::FocusedTarget manager(xvfb.display());
    constexpr std::uint16_t kHotkey = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1;
    const xcb_window_t root = manager.root();
    xcb_connection_t* other = xcb_connect(xvfb.display().c_str(), nullptr);
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, root, kHotkey, reader.code("AE03"), XCB_GRAB_MODE_ASYNC,
                                    XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);
    RecordingEnd end;
    windows::Companions companions{std::filesystem::path{}};
    auto hooks = GlobalKeyHooks::Start(xvfb.display(), end, companions);
    ASSERT_NE(hooks, nullptr);
    Global::set_candidate_window_visible(true);
    hooks->FollowCandidateWindow();
    const auto clicks = [&] { return posted(channel, 43, platform::kClickElsewhereMessage).size(); };
    for (int round = 0; round < 2; ++round) {
        for (const char* modifier : {"LCTL", "LFSH", "LALT"}) reader.key(modifier, true);
        // The hooks have seen the modifiers once a click after them is told.
        const std::size_t before = clicks();
        reader.click();
        ASSERT_TRUE(testsupport::poll_until([&] { return clicks() > before; })) << round;
        reader.key("AE03", true);
        reader.key("AE03", false);
        for (const char* modifier : {"LALT", "LFSH", "LCTL"}) reader.key(modifier, false);
    }
    // The other program's grab took both presses of the 3.
    xcb_generic_event_t* event = nullptr;
    int taken = 0;
    EXPECT_TRUE(testsupport::poll_until([&] {
        while ((event = xcb_poll_for_event(other)) != nullptr) {
            if ((event->response_type & 0x7F) == XCB_KEY_PRESS) ++taken;
            std::free(event);
        }
        return taken >= 2;
    }));
    const std::size_t before = clicks();
    reader.click();
    ASSERT_TRUE(testsupport::poll_until([&] { return clicks() > before; }));
    EXPECT_TRUE(posted(channel, 41, platform::kDeleteCandidateMessage).empty());
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "global keys: another program holds key 3 with modifiers Shift+Control+Mod1"),
              1)
        << ::testing::PrintToString(lines);
    hooks.reset();
    xcb_disconnect(other);
    Global::set_candidate_window_visible(false);
    Global::window_state().clear();
}

// A user's keys and what another program reads of them, under other keyboard layouts: the menu
// window's Escape, typed last, tells when the hooks have handled every key before it.
class GlobalKeyHooksLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        Global::window_state().clear();
        channel_->add_window(41);
        channel_->add_window(kToolbar);
        channel_->add_window(43);
        Global::set_candidate_host_window(41);
        Global::attach_toolbar_window(kToolbar);
        Global::set_menu_window(43);
        panel_ = folder_ / windows::kKeyboardPanel.executable;
        testsupport::write_file(panel_, "#!/bin/sh\necho started >>'" + (folder_ / "starts").string() + "'\n");
        std::filesystem::permissions(panel_, std::filesystem::perms::owner_all);
        window_.emplace(xvfb_.display());
    }
    void TearDown() override {
        hooks_.reset();
        Global::set_candidate_window_visible(false);
        Global::window_state().clear();
    }
    void start() {
        hooks_ = GlobalKeyHooks::Start(xvfb_.display(), end_, companions_);
        ASSERT_NE(hooks_, nullptr);
    }
    // Types the keys at `places` as one combination, then Escape, and waits for the hooks to tell
    // the menu of the Escape.
    // With `last_taken`, an Escape typed while the modifiers are held tells that the hooks have
    // seen them go down before the last key goes down, as a user types.
    void type(const std::vector<std::string>& places, bool last_taken = false) {
        const auto escape_seen = [&] {
            const std::size_t escapes = posted(channel_, 43, platform::wm::key_down).size();
            window_->type({"ESC"});
            ASSERT_TRUE(testsupport::poll_until(
                [&] { return posted(channel_, 43, platform::wm::key_down).size() >= escapes + 1; }));
        };
        if (last_taken)
            window_->type(places, escape_seen);
        else
            window_->type(places);
        escape_seen();
    }
    // What the focused program read, Escape left out.
    std::vector<xcb_keysym_t> read() {
        std::vector<xcb_keysym_t> keysyms = window_->keysyms();
        std::erase(keysyms, 0xff1b);
        return keysyms;
    }
    int panel_starts() {
        const std::string started = testsupport::read_if_there(folder_ / "starts");
        return static_cast<int>(std::count(started.begin(), started.end(), '\n'));
    }

    testsupport::XvfbServer xvfb_;
    testsupport::TempDir folder_;
    std::filesystem::path panel_;
    testsupport::RecordingWindowChannel channel_;
    std::optional<testsupport::KeyReadingWindow> window_;
    RecordingEnd end_;
    windows::Companions companions_{folder_.path()};
    std::unique_ptr<GlobalKeyHooks> hooks_;
};

// A layout and group the user types in.
struct Layout {
    const char* layouts;
    const char* option;
    std::uint8_t group;
    xcb_keysym_t k;         // what a program reads of the K key alone
    bool set_before_start;  // else while the hooks run
};

class HotkeysUnderALayout : public GlobalKeyHooksLayoutTest, public ::testing::WithParamInterface<Layout> {};

// Each hotkey is the same key under every layout and group, and its modifiers are the keys held
// even where a layout switch on two of them took the second one's press: the taken ones never
// reach the focused program, the others reach it.
TEST_P(HotkeysUnderALayout, AreTheSameKeysWithTheModifierKeysHeld) {
    const Layout& l = GetParam();
    if (!l.set_before_start) start();
    ASSERT_TRUE(testsupport::set_keyboard_layout(xvfb_.display(), l.layouts, l.option));
    if (l.set_before_start) start();
    const auto deleted = [&] { return posted(channel_, 41, platform::kDeleteCandidateMessage); };
    const std::vector<std::string> kDelete3 = {"LCTL", "LFSH", "LALT", "AE03"};
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        bool page_shown;
        std::size_t keys_read;  // by the focused program, modifiers aside
        std::vector<std::uintptr_t> deleted;
        int panel_starts;
        std::vector<int> ends;
    };
    const Case cases[] = {
        {"the delete key is taken", kDelete3, true, 0, {3}, 0, {}},
        {"no page: the 3 goes on", kDelete3, false, 1, {3}, 0, {}},
        {"the keyboard panel's K is taken", {"LCTL", "LFSH", "LWIN", "AC08"}, false, 0, {3}, 1, {}},
        {"Ctrl+Shift+K goes on", {"LCTL", "LFSH", "AC08"}, false, 1, {3}, 1, {}},
        {"restart: the R goes on", {"LCTL", "LFSH", "LALT", "AD04"}, false, 1, {3}, 1, {platform::kExitRestart}},
        {"exit: the T goes on", {"LCTL", "LFSH", "LALT", "AD05"}, false, 1, {3}, 1,
         {platform::kExitRestart, platform::kExitStop}},
    };
    window_->keysyms();
    for (const Case& c : cases) {
        // A layout switch in the case before is undone.
        window_->lock_group(l.group);
        Global::set_candidate_window_visible(c.page_shown);
        // A key taken is pressed once the modifiers held have made the hooks take it.
        type(c.keys, c.keys_read == 0);
        EXPECT_EQ(read().size(), c.keys_read) << c.what;
        EXPECT_EQ(deleted(), c.deleted) << c.what;
        if (c.panel_starts > 0) {
            EXPECT_TRUE(testsupport::poll_until([&] { return panel_starts() == c.panel_starts; })) << c.what;
        }
        EXPECT_EQ(panel_starts(), c.panel_starts) << c.what;
        EXPECT_EQ(end_.statuses(), c.ends) << c.what;
    }
    window_->lock_group(l.group);
    type({"AC08"});
    EXPECT_EQ(read(), std::vector<xcb_keysym_t>{l.k}) << "K alone";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HotkeysUnderALayout,
    ::testing::Values(Layout{"us", "", 0, 'k', false}, Layout{"ru,us", "", 0, 0x6cc /* Cyrillic el */, true},
                      Layout{"ru,us", "", 1, 'k', false}, Layout{"fr", "", 0, 'k', true},
                      Layout{"de", "", 0, 'k', false}, Layout{"us,ru", "grp:ctrl_shift_toggle", 0, 'k', true},
                      Layout{"us,ru", "grp:alt_shift_toggle", 0, 'k', false},
                      Layout{"us,ru", "grp:caps_toggle", 0, 'k', true}),
    [](const ::testing::TestParamInfo<Layout>& info) {
        std::string name = std::string(info.param.layouts) + "_" + info.param.option + "_group" +
                           std::to_string(info.param.group + 1);
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Modifiers latched by StickyKeys or locked count as held for the hotkeys: latched or locked
// Ctrl+Shift+Alt then 3 deletes the third candidate and the 3 is taken, latched Ctrl+Shift+Super
// then K brings the keyboard panel, latched Ctrl+Shift+Alt then T ends the server; an ordinary
// latched shortcut reaches the program with its modifiers.
TEST_F(GlobalKeyHooksLayoutTest, LatchedAndLockedModifiersCountAsHeld) {
    ASSERT_TRUE(testsupport::set_keyboard_layout(xvfb_.display(), "us"));
    ASSERT_TRUE(testsupport::set_sticky_keys(xvfb_.display(), true));
    start();
    const auto deleted = [&] { return posted(channel_, 41, platform::kDeleteCandidateMessage); };
    const auto caps = [&] { return posted(channel_, kToolbar, platform::kToolbarCapsLockMessage).size(); };
    // Caps Lock, a modifier key, keeps the latches: twice, it tells when the hooks have seen them.
    const auto latch = [&](const std::vector<std::string>& modifiers) {
        for (const std::string& modifier : modifiers) window_->type({modifier});
        const std::size_t before = caps();
        window_->type({"CAPS"});
        window_->type({"CAPS"});
        ASSERT_TRUE(testsupport::poll_until([&] { return caps() >= before + 2; }));
    };
    Global::set_candidate_window_visible(true);
    window_->keysyms();
    latch({"LCTL", "LFSH", "LALT"});
    type({"AE03"});
    EXPECT_EQ(deleted(), std::vector<std::uintptr_t>{3}) << "latched";
    EXPECT_EQ(read(), std::vector<xcb_keysym_t>{}) << "latched: the 3 is taken";

    testsupport::lock_modifiers(xvfb_.display(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1,
                                XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1);
    latch({});
    type({"AE05"});
    testsupport::lock_modifiers(xvfb_.display(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1, 0);
    EXPECT_EQ(deleted(), (std::vector<std::uintptr_t>{3, 5})) << "locked";
    EXPECT_EQ(read(), std::vector<xcb_keysym_t>{}) << "locked: the 5 is taken";

    latch({"LCTL", "LFSH", "LWIN"});
    type({"AC08"});
    EXPECT_TRUE(testsupport::poll_until([&] { return panel_starts() == 1; })) << "the keyboard panel";
    EXPECT_EQ(read(), std::vector<xcb_keysym_t>{}) << "the K is taken";

    Global::set_candidate_window_visible(false);
    latch({"LCTL", "LFSH"});
    type({"AE03"});
    EXPECT_EQ(read(), std::vector<xcb_keysym_t>{'#'}) << "an ordinary latched shortcut keeps its Shift";
    EXPECT_EQ(deleted(), (std::vector<std::uintptr_t>{3, 5}));

    latch({"LCTL", "LFSH", "LALT"});
    type({"AD05"});
    EXPECT_TRUE(testsupport::poll_until([&] { return end_.statuses().size() == 1; })) << "the exit keys";
    EXPECT_EQ(end_.statuses(), std::vector<int>{platform::kExitStop});
}

// Every toggle of X's Caps Lock lock is counted, whichever key made it, and a layout switch is
// not one, by Caps Lock where it switches the layout or by a program.
TEST_F(GlobalKeyHooksLayoutTest, EveryCapsLockToggleIsCountedAndALayoutSwitchIsNot) {
    ASSERT_TRUE(testsupport::set_keyboard_layout(xvfb_.display(), "us,ru", "grp:caps_toggle"));
    start();
    const auto caps = [&] { return posted(channel_, kToolbar, platform::kToolbarCapsLockMessage); };
    struct Step {
        const char* what;
        const char* layouts;  // set first, when not null
        const char* option;
        std::vector<std::string> keys;
        std::uint8_t program_locks_group;
        std::vector<std::uintptr_t> told;
        bool locked;
    };
    const Step steps[] = {
        {"Caps Lock switches the layout", nullptr, "", {"CAPS"}, 0, {}, false},
        {"Shift+Caps Lock locks", nullptr, "", {"LFSH", "CAPS"}, 0, {1}, true},
        {"a program switches the layout", nullptr, "", {}, 1, {1}, true},
        {"Caps Lock switches it back", nullptr, "", {"CAPS"}, 0, {1}, true},
        {"Shift+Caps Lock unlocks", nullptr, "", {"LFSH", "CAPS"}, 0, {1, 0}, false},
        {"Caps Lock where it is Caps Lock", "us", "", {"CAPS"}, 0, {1, 0, 1}, true},
        {"and again", nullptr, "", {"CAPS"}, 0, {1, 0, 1, 0}, false},
        {"Caps Lock with ru first", "ru,us", "", {"CAPS"}, 0, {1, 0, 1, 0, 1}, true},
        {"Shift+Caps Lock there", nullptr, "", {"LFSH", "CAPS"}, 0, {1, 0, 1, 0, 1, 0}, false},
    };
    for (const Step& step : steps) {
        if (step.layouts != nullptr) {
            ASSERT_TRUE(testsupport::set_keyboard_layout(xvfb_.display(), step.layouts, step.option)) << step.what;
        }
        if (step.program_locks_group != 0) window_->lock_group(step.program_locks_group);
        type(step.keys.empty() ? std::vector<std::string>{"LFSH"} : step.keys);
        EXPECT_EQ(caps(), step.told) << step.what;
        EXPECT_EQ(window_->caps_locked(), step.locked) << step.what;
    }
}

}  // namespace
}  // namespace windows
