#include "platform/desktop/x11_key_hooks.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/desktop/x11_input.h"
#include "platform/xcb_reply.h"
#include "platform/key_modifiers.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_focused_target.h"
#include "tests/support/x11_keyboard.h"
#include "tests/support/xvfb_server.h"

namespace platform::desktop {
namespace {

constexpr std::uint32_t kCapsLockKeysym = 0xffe5;

// What the hooks told, for the test thread to look at.
struct Heard final : KeyHookListener {
    void raw_key(const HookKey& key, bool press) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(slow_by.load()));
        const bool held = press && ask_held_elsewhere.load() && hooks->keyboard_held_elsewhere();
        std::lock_guard lock(mutex);
        if (press && ask_held_elsewhere.load()) held_elsewhere.push_back({key.keysym, held});
        raw.push_back({key.keysym, press});
        if (press) virtual_keys.push_back(key.virtual_key);
        ++raw_seen;
    }
    bool grabbed_key(const HookKey& key, std::uint32_t modifiers) override {
        std::lock_guard lock(mutex);
        grabbed.push_back({key.keysym, modifiers});
        last_press = key;
        return swallow.load();
    }
    void raw_button(std::int32_t x, std::int32_t y) override {
        std::lock_guard lock(mutex);
        buttons.push_back({x, y});
    }
    void foreground_changed(std::uint32_t window) override {
        std::lock_guard lock(mutex);
        foreground.push_back(window);
    }
    bool follows_foreground() const override { return true; }
    std::mutex mutex;
    std::atomic<bool> swallow{true};
    // How long each raw key keeps the hooks' thread, as a busy listener does.
    std::atomic<int> slow_by{0};
    // Set once `hooks` is: each press then asks whether another program holds the keyboard.
    std::atomic<bool> ask_held_elsewhere{false};
    X11KeyHooks* hooks = nullptr;
    std::vector<std::pair<std::uint32_t, bool>> held_elsewhere;  // (keysym, answer) of each press
    std::vector<std::pair<std::uint32_t, std::uint32_t>> grabbed;
    HookKey last_press;  // the last grabbed one
    std::vector<std::pair<std::uint32_t, bool>> raw;
    std::vector<std::uint32_t> virtual_keys;  // of the raw presses
    std::size_t raw_seen = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> buttons;
    std::vector<std::uint32_t> foreground;
};

class X11KeyHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        input_ = X11Input::open(xvfb_.display());
        ASSERT_NE(input_, nullptr);
        target_.emplace(xvfb_.display());
        hooks_ = X11KeyHooks::open(xvfb_.display(),
                                   {{'3', kModCtrl | kModShift | kModAlt}, {'k', kModCtrl | kModShift | kModSuper}},
                                   heard_);
        ASSERT_NE(hooks_, nullptr);
    }
    // The hooks' thread calls into the fixture: it ends before the fixture's members go.
    void TearDown() override { hooks_.reset(); }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> take_grabbed() {
        std::lock_guard lock(heard_.mutex);
        return std::exchange(heard_.grabbed, {});
    }
    std::vector<std::pair<std::uint32_t, bool>> take_raw() {
        std::lock_guard lock(heard_.mutex);
        return std::exchange(heard_.raw, {});
    }
    // Sends `combo` and waits until the hooks have seen its presses and releases raw: what the
    // focused window got has then arrived, replayed or not.
    void send(const char* combo) {
        const std::size_t keys = 1 + static_cast<std::size_t>(std::count(combo, combo + std::strlen(combo), '+'));
        const std::size_t before = raw_seen();
        ASSERT_TRUE(input_->send_key_combo(combo)) << combo;
        ASSERT_TRUE(testsupport::poll_until([&] { return raw_seen() >= before + 2 * keys; })) << combo;
    }
    std::size_t raw_seen() {
        std::lock_guard lock(heard_.mutex);
        return heard_.raw_seen;
    }
    std::vector<std::uint32_t> foreground() {
        std::lock_guard lock(heard_.mutex);
        return heard_.foreground;
    }
    bool target_got(xcb_keysym_t keysym, const std::vector<xcb_keycode_t>& keys) {
        const xcb_keycode_t code = target_->code_of(keysym);
        return std::find(keys.begin(), keys.end(), code) != keys.end();
    }

    testsupport::XvfbServer xvfb_;
    std::shared_ptr<X11Input> input_;
    std::optional<testsupport::FocusedTarget> target_;
    Heard heard_;
    std::unique_ptr<X11KeyHooks> hooks_;
};

TEST_F(X11KeyHooksTest, GrabbedCombinationsAreSwallowedOrReplayedAsDecided) {
    struct Case {
        const char* what;
        const char* combo;
        bool swallow;
        xcb_keysym_t key;
        bool asked;
        bool target_gets_it;
    };
    const Case cases[] = {
        {"swallowed", "ctrl+shift+alt+3", true, '3', true, false},
        {"passed on", "ctrl+shift+alt+3", false, '3', true, true},
        {"keyboard panel", "ctrl+shift+super+k", true, 'k', true, false},
        {"not grabbed", "ctrl+shift+k", true, 'k', false, true},
        {"plain digit", "3", true, '3', false, true},
    };
    for (const Case& c : cases) {
        heard_.swallow = c.swallow;
        take_grabbed();
        target_->keys();
        send(c.combo);
        EXPECT_EQ(target_got(c.key, target_->keys()), c.target_gets_it) << c.what;
        const auto asked = take_grabbed();
        EXPECT_EQ(!asked.empty(), c.asked) << c.what;
        if (!asked.empty()) {
            EXPECT_EQ(asked[0].first, c.key) << c.what;
        }
    }
}

// A wait returns once the hooks have told every key the server made before it, however slow their
// listener: keys typed through XTest, and those that a grabbed press passed on kept frozen until
// the hooks answered it.
TEST_F(X11KeyHooksTest, AWaitReturnsOnceEveryKeyMadeBeforeItIsTold) {
    heard_.swallow = false;
    heard_.slow_by = 10;
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = raw_seen();
        ASSERT_EQ(input_->type_text(u"hello world"), TypedText::whole);
        ASSERT_TRUE(input_->send_key_combo("ctrl+shift+alt+3"));
        ASSERT_EQ(input_->type_text(u"again"), TypedText::whole);
        ASSERT_TRUE(hooks_->wait_until_told(std::chrono::seconds(30)));
        EXPECT_EQ(raw_seen(), before + 2 * (11 + 4 + 5)) << round;
    }
}

TEST_F(X11KeyHooksTest, GrabsHoldWithCapsLockOnAndKeysAreSeenRaw) {
    EXPECT_FALSE(hooks_->caps_lock_at_start());
    send("caps_lock");  // Lock on
    KeyHookListener quiet;
    EXPECT_TRUE(X11KeyHooks::open(xvfb_.display(), {}, quiet)->caps_lock_at_start());
    const auto raw = take_raw();
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw.front(), (std::pair<std::uint32_t, bool>{kCapsLockKeysym, true}));
    EXPECT_EQ(raw.back(), (std::pair<std::uint32_t, bool>{kCapsLockKeysym, false}));

    heard_.swallow = true;
    target_->keys();
    send("ctrl+shift+alt+3");
    EXPECT_FALSE(target_got('3', target_->keys()));
    const auto asked = take_grabbed();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].second, kModCtrl | kModShift | kModAlt) << "Lock is not a modifier of the decision";
    send("caps_lock");  // Lock off again
}

// A swallowed press takes that press alone: the keys held around it, pressed or let go while it
// is held, and its own release reach the focused window in their order (X gives no way to keep
// back one key's release without the whole keyboard), and the hooks see each key once each way.
TEST_F(X11KeyHooksTest, ASwallowedPressHoldsBackNoOtherKey) {
    heard_.swallow = true;
    const xcb_keycode_t ctrl = target_->code_of(0xffe3), shift = target_->code_of(0xffe1),
                        alt = target_->code_of(0xffe9), three = target_->code_of('3'), x = target_->code_of('x');
    using Event = testsupport::FocusedTarget::KeyEvent;
    const std::vector<Event> keys = {{ctrl, true},  {shift, true},  {alt, true},  {three, true}, {x, true},
                                     {ctrl, false}, {shift, false}, {x, false}, {three, false}, {alt, false}};
    take_raw();
    target_->key_events();
    const std::size_t before = raw_seen();
    for (const Event& key : keys) target_->key(key.code, key.press);
    ASSERT_TRUE(testsupport::poll_until([&] { return raw_seen() >= before + keys.size(); }));
    const auto raw = take_raw();
    for (const std::uint32_t keysym : {0xffe3u, 0xffe1u, 0xffe9u, std::uint32_t{'3'}, std::uint32_t{'x'}})
        for (const bool press : {true, false})
            EXPECT_EQ(std::count(raw.begin(), raw.end(), std::pair<std::uint32_t, bool>{keysym, press}), 1)
                << std::hex << keysym << (press ? " down" : " up");
    std::vector<Event> passed = keys;
    passed.erase(std::find(passed.begin(), passed.end(), Event{three, true}));
    EXPECT_EQ(target_->key_events(), passed);
}

// A taken key held until the server repeats it: each repeat is taken as its press was, and the
// hooks tell the key down once and up once, though X hands a grab each repeat as a release and a
// press.
TEST_F(X11KeyHooksTest, ATakenKeyHeldToItsAutoRepeatIsToldDownAndUpOnce) {
    heard_.swallow = true;
    constexpr std::uint32_t kF9 = 0xffc6;
    EXPECT_TRUE(hooks_->set_grabs({{kF9, 0}}).empty());
    const xcb_keycode_t f9 = target_->code_of(kF9);
    take_raw();
    take_grabbed();
    target_->key_events();
    target_->key(f9, true);
    // The press and two repeats.
    ASSERT_TRUE(testsupport::poll_until([&] {
        std::lock_guard lock(heard_.mutex);
        return heard_.grabbed.size() >= 3;
    }));
    const std::size_t before = raw_seen();
    target_->key(f9, false);
    ASSERT_TRUE(testsupport::poll_until([&] { return raw_seen() > before; }));
    EXPECT_EQ(take_raw(), (std::vector<std::pair<std::uint32_t, bool>>{{kF9, true}, {kF9, false}}));
    EXPECT_EQ(target_->key_events(), (std::vector<testsupport::FocusedTarget::KeyEvent>{{f9, false}}));
}

TEST_F(X11KeyHooksTest, GrabsAreReplacedWhileTheHooksRun) {
    heard_.swallow = true;
    struct Case {
        const char* what;
        std::vector<KeyGrab> grabs;
        const char* combo;
        xcb_keysym_t key;
        bool target_gets_it;
    };
    const Case cases[] = {
        {"added plain key", {{0xff1b, 0}}, "escape", 0xff1b, false},
        {"added with ctrl", {{0xffc6, kModCtrl}}, "ctrl+f9", 0xffc6, false},
        {"same key without its modifier", {{0xffc6, kModCtrl}}, "f9", 0xffc6, true},
        {"exact: not with Shift", {{0xff1b, 0}}, "shift+escape", 0xff1b, true},
        {"with any more modifiers", {{0xff1b, 0, true}}, "shift+escape", 0xff1b, false},
        {"with any more: also with none", {{0xff1b, 0, true}}, "escape", 0xff1b, false},
        {"with any more: Ctrl and two more", {{0xffc6, kModCtrl, true}}, "ctrl+shift+alt+f9", 0xffc6, false},
        {"with any more: still not without Ctrl", {{0xffc6, kModCtrl, true}}, "shift+f9", 0xffc6, true},
        {"dropped", {}, "escape", 0xff1b, true},
        {"earlier set dropped", {{0xff1b, 0}}, "ctrl+shift+alt+3", '3', true},
    };
    for (const Case& c : cases) {
        hooks_->set_grabs(c.grabs);
        target_->keys();
        send(c.combo);
        EXPECT_EQ(target_got(c.key, target_->keys()), c.target_gets_it) << c.what;
    }
}

// A key grabbed by its place is that key whatever keysym the layout gives it: after another
// client maps it to something else it is still taken, and the hooks tell it at its place.
TEST_F(X11KeyHooksTest, AKeyGrabbedByItsPlaceIsTakenWhateverItsKeysym) {
    heard_.swallow = true;
    const xcb_keycode_t ralt = target_->code_of(0xffea);
    ASSERT_NE(ralt, 0);
    EXPECT_TRUE(hooks_->set_grabs({{.keysym = 0xffea, .more_modifiers = true, .place = "RALT"}}).empty());
    target_->remap(ralt, 0xfe03);  // ISO_Level3_Shift, as AltGr layouts have it
    ASSERT_EQ(target_->code_of(0xffea), 0) << "no key gives Alt_R any more";
    take_grabbed();
    target_->keys();
    const std::size_t before = raw_seen();
    target_->key(ralt, true);
    target_->key(ralt, false);
    ASSERT_TRUE(testsupport::poll_until([&] { return raw_seen() >= before + 2; }));
    EXPECT_TRUE(target_->keys().empty());
    const auto asked = take_grabbed();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, 0xfe03u);
    std::lock_guard lock(heard_.mutex);
    EXPECT_TRUE(heard_.last_press.at("RALT"));
    EXPECT_FALSE(heard_.last_press.at("RAL"));
}

// Each key is told with the letter or digit it stands for under every layout and group, as a
// Windows virtual key names it, whatever keysyms the layout set while the hooks run gives it.
TEST_F(X11KeyHooksTest, EachKeyIsToldWithItsLetterOrDigitUnderEveryLayout) {
    testsupport::KeyReadingWindow keyboard(xvfb_.display());
    struct Case {
        const char* layouts;
        const char* place;
        std::uint32_t key;
    };
    const Case cases[] = {
        {"us", "AD05", 'T'},    {"us", "AE03", '3'},    {"us", "KP3", 0},       {"us", "TAB", 0},
        {"ru,us", "AD05", 'T'}, {"ru,us", "AC08", 'K'}, {"ru,us", "AE03", '3'}, {"us,ru", "AC08", 'K'},
        {"fr", "AD01", 'A'},    {"fr", "AC01", 'Q'},    {"fr", "AC10", 'M'},    {"fr", "AE03", '3'},
        {"fr", "AE02", '2'},    {"de", "AD06", 'Z'},    {"de", "AB01", 'Y'},    {"us,de", "AD06", 'Y'},
        {"us,de", "AB01", 'Z'}, {"de,us", "AD06", 'Z'}, {"ru", "AD05", 'T'},    {"ru", "AC08", 'K'},
        {"ru", "AE03", '3'},    {"gr,us", "AD05", 'T'}, {"gr,us", "AD04", 'R'},
    };
    std::string set;
    for (const Case& c : cases) {
        if (set != c.layouts) {
            ASSERT_TRUE(testsupport::set_keyboard_layout(xvfb_.display(), set = c.layouts));
        }
        const std::size_t before = raw_seen();
        keyboard.type({c.place});
        ASSERT_TRUE(testsupport::poll_until([&] { return raw_seen() >= before + 2; })) << c.layouts << " " << c.place;
        std::lock_guard lock(heard_.mutex);
        EXPECT_EQ(heard_.virtual_keys.back(), c.key) << c.layouts << " " << c.place;
    }
}

// Grabs replaced from another thread wait for the X server's replies on the hooks' connection,
// which can read a key's events into its queue while the hooks' thread sleeps on the socket:
// each key pressed just before must still be seen.
TEST_F(X11KeyHooksTest, KeysArrivingWhileGrabsChangeOnAnotherThreadAreSeen) {
    const std::vector<KeyGrab> grabs = {{0xffc6, kModCtrl}};
    for (int round = 0; round < 30; ++round) {
        const std::size_t before = raw_seen();
        ASSERT_TRUE(input_->send_key_combo("f5"));
        hooks_->set_grabs(grabs);
        ASSERT_TRUE(testsupport::poll_until([&] { return raw_seen() >= before + 2; })) << "round " << round;
    }
}

// A key another program grabbed first cannot be taken: the hooks say which, and take the rest.
TEST_F(X11KeyHooksTest, AKeyAnotherProgramHoldsIsReportedNotTaken) {
    xcb_connection_t* other = xcb_connect(xvfb_.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, root, 0, target_->code_of(0xff1b), XCB_GRAB_MODE_ASYNC,
                                    XCB_GRAB_MODE_ASYNC));
    EXPECT_EQ(error, nullptr);
    std::free(error);
    const std::vector<RefusedGrab> refused = hooks_->set_grabs({{0xff1b, 0}, {0xffc6, kModCtrl}});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].grab.keysym, 0xff1bu);
    EXPECT_EQ(refused[0].modifiers_text(), "none");
    heard_.swallow = true;
    target_->keys();
    send("ctrl+f9");
    EXPECT_FALSE(target_got(0xffc6, target_->keys())) << "the other key is taken";
    xcb_disconnect(other);
    // Once the server has seen the holder go, the next try takes it.
    EXPECT_TRUE(testsupport::poll_until([&] { return hooks_->set_grabs({{0xff1b, 0}}).empty(); }));
}

// While another program holds the whole keyboard (a screen locker), every key is its own: the
// hooks tell so at a key they see, and a combination they grab reaches that program. A press one
// of their own grabs took is never held elsewhere.
TEST_F(X11KeyHooksTest, AProgramHoldingTheWholeKeyboardIsTold) {
    heard_.hooks = hooks_.get();
    heard_.ask_held_elsewhere = true;
    heard_.swallow = true;
    const auto answers = [&] {
        std::lock_guard lock(heard_.mutex);
        return std::exchange(heard_.held_elsewhere, {});
    };
    using Answers = std::vector<std::pair<std::uint32_t, bool>>;
    constexpr std::uint32_t kCtrl = 0xffe3, kShift = 0xffe1, kAlt = 0xffe9;
    for (const bool held : {false, true, false}) {
        if (held)
            ASSERT_TRUE(target_->grab_keyboard());
        else
            target_->ungrab_keyboard();
        EXPECT_EQ(keyboard_held_by_another_program(xvfb_.display()), held);
        target_->keys();
        answers();
        send("a");
        send("ctrl+shift+alt+3");
        EXPECT_EQ(answers(), (Answers{{'a', held}, {kCtrl, held}, {kShift, held}, {kAlt, held}, {'3', held}}))
            << "held " << held;
        EXPECT_EQ(target_got('3', target_->keys()), held) << "held " << held;
    }
}

TEST_F(X11KeyHooksTest, ClicksAreSeenAndStillReachTheirWindow) {
    target_->clicks();
    target_->click(50, 60, 3);
    EXPECT_EQ(target_->clicks(), 1) << "the click is not taken";
    ASSERT_TRUE(testsupport::poll_until([&] {
        std::lock_guard lock(heard_.mutex);
        return !heard_.buttons.empty();
    }));
    std::lock_guard lock(heard_.mutex);
    ASSERT_EQ(heard_.buttons.size(), 1u);
    EXPECT_EQ(heard_.buttons[0], (std::pair<std::int32_t, std::int32_t>{50, 60}));
}

// The active window is followed: another one named, or the active one moved, resized or put in
// full-screen state, is told with that window; what happens to other windows is not.
TEST_F(X11KeyHooksTest, ForegroundChangesAreToldWithTheActiveWindow) {
    testsupport::FocusedTarget game(xvfb_.display());
    testsupport::FocusedTarget editor(xvfb_.display());
    const std::uint32_t root = game.root();
    send("shift");
    {
        std::lock_guard lock(heard_.mutex);
        heard_.foreground.clear();
    }
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::uint32_t> told;
    };
    const Step steps[] = {
        {"game made active", [&] { game.activate(); }, {game.window()}},
        {"named again", [&] { game.activate(); }, {}},
        {"game covers the monitor", [&] { game.place(0, 0, 1280, 800); }, {game.window()}},
        {"game asks for full screen", [&] { game.set_full_screen(true); }, {game.window()}},
        {"a window not active moves", [&] { editor.place(20, 20, 300, 200); }, {}},
        {"editor made active", [&] { editor.activate(); }, {editor.window()}},
        {"the window that was active moves", [&] { game.place(0, 0, 640, 400); }, {}},
        {"none active: the root", [&] { editor.name_active(0); }, {root}},
        // Named after it has gone: told all the same, and the hooks carry on.
        {"a window that is gone", [&] { game.destroy(); game.activate(); }, {game.window()}},
        {"editor again", [&] { editor.activate(); }, {editor.window()}},
        {"editor's state", [&] { editor.set_full_screen(true); }, {editor.window()}},
    };
    // What has been told so far: a change is waited for; one that must not be told would show
    // before the hooks see a key pressed after it, or at the latest before the next change.
    std::vector<std::uint32_t> told;
    for (const Step& step : steps) {
        step.act();
        told.insert(told.end(), step.told.begin(), step.told.end());
        EXPECT_TRUE(testsupport::poll_until([&] { return foreground().size() >= told.size(); })) << step.what;
        send("shift");
        EXPECT_EQ(foreground(), told) << step.what;
    }
}

}  // namespace
}  // namespace platform::desktop
