#include "services/voice/push_to_talk_keys.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "platform/desktop/x11_input.h"
#include "platform/key_modifiers.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/text_readers.h"
#include "tests/support/x11_focused_target.h"
#include "tests/support/x11_keyboard.h"
#include "tests/support/xvfb_server.h"

namespace voice {
namespace {

using platform::desktop::KeyGrab;

// Whether a thread of this process is asleep (waiting on a lock, a reply or a timer).
bool thread_sleeps(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'S';
}

constexpr std::uint32_t kEsc = 0xff1b;
constexpr std::uint32_t kF9 = 0xffc6;
constexpr std::uint32_t kAltR = 0xffea;
constexpr std::uint32_t kSpace = 0x20;

TEST(PushToTalkGrabsTest, OnlyWhatTheDecisionsMaySwallowIsGrabbedWhateverElseIsHeld) {
    const VoiceTriggers defaults{.voice_input = true};
    const VoiceTriggers off{.voice_input = false};
    const VoiceTriggers all{.voice_input = true, .ctrl_win = true, .rctrl_ralt = true};
    const VoiceTriggers no_lock{.voice_input = true, .ralt = false, .ctrl_f9 = false, .hold_space_lock = false};
    const VoiceTriggers space_lock_only{.voice_input = true, .ralt = false, .ctrl_f9 = false};
    const VoiceTriggers win_only{.voice_input = true, .ralt = false, .ctrl_f9 = false, .ctrl_win = true,
                                 .hold_space_lock = false};
    // (keysym, modifiers, place); every grab is taken with any other modifiers held too.
    using Grab = std::tuple<std::uint32_t, std::uint32_t, std::string>;
    const Grab ralt{kAltR, 0, "RALT"};
    const Grab f9{kF9, platform::kModCtrl, ""};
    struct Case {
        const char* what;
        VoiceTriggers triggers;
        bool recording;
        HoldMode hold;
        std::vector<Grab> grabs;
        bool input_active = true;
        bool typing = false;  // our own typing runs
    };
    const Case cases[] = {
        {"idle defaults", defaults, false, HoldMode::none, {ralt, f9}},
        {"switch off", off, true, HoldMode::right_alt, {}},
        {"every trigger",
         all,
         false,
         HoldMode::none,
         {ralt, {kAltR, platform::kModCtrl, "RALT"}, {0xffeb, platform::kModCtrl, ""},
          {0xffec, platform::kModCtrl, ""}, f9}},
        {"held", defaults, true, HoldMode::right_alt, {{kEsc, 0, ""}, ralt, f9, {kSpace, 0, ""}}},
        {"held while our typing runs", defaults, true, HoldMode::right_alt, {{kEsc, 0, ""}, ralt, f9}, true, true},
        {"toggled on", defaults, true, HoldMode::none, {{kEsc, 0, ""}, ralt, f9}},
        {"held without space lock", win_only, true, HoldMode::ctrl_win,
         {{kEsc, 0, ""}, {0xffeb, platform::kModCtrl, ""}, {0xffec, platform::kModCtrl, ""}}},
        {"voice input off: only a recording's Esc", defaults, true, HoldMode::none, {{kEsc, 0, ""}}, false},
        {"voice input off and idle", all, false, HoldMode::none, {}, false},
        {"no combination on", no_lock, true, HoldMode::none, {}},
        {"space lock alone", space_lock_only, true, HoldMode::right_alt, {}},
    };
    for (const Case& c : cases) {
        std::vector<Grab> got;
        for (const KeyGrab& g : push_to_talk_grabs(
                 c.triggers, {.input_active = c.input_active, .recording = c.recording, .typing = c.typing}, c.hold)) {
            got.emplace_back(g.keysym, g.modifiers, g.place);
            EXPECT_TRUE(g.more_modifiers) << c.what;
        }
        EXPECT_EQ(got, c.grabs) << c.what;
    }
}

// The key thread renews the grabs after a decision while the controller's worker renews them after
// a recording started: the renewal that read the older state cannot land last.
TEST(PushToTalkKeysRenewalTest, AStaleRenewalNeverReplacesANewerOne) {
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    testsupport::FocusedTarget target(xvfb.display());
    std::atomic<bool> recording{false};
    std::atomic<int> reads{0};
    std::promise<void> stale_read, let_stale_go;
    std::shared_future<void> stale_may_go = let_stale_go.get_future().share();
    struct Decisions final : PushToTalkKeys::Decisions {
        Decisions(std::atomic<bool>& recording, std::atomic<int>& reads, std::promise<void>& stale_read,
                  std::shared_future<void> stale_may_go)
            : recording(recording), reads(reads), stale_read(stale_read), stale_may_go(std::move(stale_may_go)) {}
        KeyDecision decide(const VoiceKeyEvent&) override { return {}; }
        VoiceTriggers triggers() override { return {.voice_input = true}; }
        HoldMode hold() override { return HoldMode::none; }
        VoiceControllerView controller() override {
            const VoiceControllerView seen{.input_active = true, .recording = recording.load()};
            // The second read (the first renewal below) is held up after it read.
            if (++reads == 2) {
                stale_read.set_value();
                stale_may_go.wait();
            }
            return seen;
        }
        std::atomic<bool>& recording;
        std::atomic<int>& reads;
        std::promise<void>& stale_read;
        std::shared_future<void> stale_may_go;
    } decisions(recording, reads, stale_read, stale_may_go);
    auto keys = PushToTalkKeys::open(xvfb.display(), decisions);
    ASSERT_NE(keys, nullptr);
    std::thread stale([&] { keys->refresh(); });
    stale_read.get_future().wait();
    recording = true;
    std::atomic<pid_t> fresh_thread{0};
    auto fresh = std::async(std::launch::async, [&] {
        fresh_thread = static_cast<pid_t>(::syscall(SYS_gettid));
        keys->refresh();
    });
    // The stale renewal goes on once the fresh one is over or asleep (waiting for the stale one,
    // as it should); either way the stale one cannot land last.
    EXPECT_TRUE(testsupport::poll_until([&] {
        return fresh.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               (fresh_thread != 0 && thread_sleeps(fresh_thread));
    }));
    let_stale_go.set_value();
    stale.join();
    fresh.get();
    EXPECT_TRUE(target.grabbed_elsewhere(target.code_of(kEsc))) << "Esc is taken while recording";
    keys.reset();
}

// The real decisions over a controller that records from start to stop, as the messages say.
class PushToTalkKeysTest : public ::testing::Test, private PushToTalkKeys::Decisions {
protected:
    void SetUp() override {
        if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        input_ = platform::desktop::X11Input::open(xvfb_.display());
        ASSERT_NE(input_, nullptr);
        target_.emplace(xvfb_.display());
        keys_ = PushToTalkKeys::open(xvfb_.display(), *this);
        ASSERT_NE(keys_, nullptr);
    }
    void TearDown() override { keys_.reset(); }

    KeyDecision decide(const VoiceKeyEvent& event) override {
        std::lock_guard lock(mutex_);
        ++decided_;
        const KeyDecision decision = decisions_.on_key(event, triggers_, view_);
        if (decision.message) {
            messages_.push_back(*decision.message);
            switch (*decision.message) {
            case VoiceMessage::start: view_.recording = true; break;
            case VoiceMessage::toggle: view_.recording = !view_.recording; break;
            case VoiceMessage::lock: view_.locked = true; break;
            case VoiceMessage::stop:
            case VoiceMessage::cancel: view_.recording = view_.locked = false; break;
            }
        }
        return decision;
    }
    VoiceTriggers triggers() override { return triggers_; }
    VoiceControllerView controller() override {
        std::lock_guard lock(mutex_);
        return view_;
    }
    HoldMode hold() override { return decisions_.hold_mode(); }

    // Sends `combo` and waits until the decisions have seen its presses and releases (a key
    // renews the grabs once decided, before the next key is decided): what the target got has
    // then arrived, and the grabs the messages call for hold.
    void send(const char* combo) {
        const std::size_t keys = 1 + static_cast<std::size_t>(std::count(combo, combo + std::strlen(combo), '+'));
        const std::size_t before = decided();
        ASSERT_TRUE(input_->send_key_combo(combo)) << combo;
        ASSERT_TRUE(wait_decided(before + 2 * keys)) << combo;
    }
    std::size_t decided() {
        std::lock_guard lock(mutex_);
        return decided_;
    }
    bool wait_decided(std::size_t count) {
        return testsupport::poll_until([&] { return decided() >= count; });
    }
    std::vector<VoiceMessage> take_messages() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }
    bool target_got(std::uint32_t keysym) {
        const auto keys = target_->keys();
        return std::find(keys.begin(), keys.end(), target_->code_of(keysym)) != keys.end();
    }

    testsupport::XvfbServer xvfb_;
    std::shared_ptr<platform::desktop::X11Input> input_;
    std::optional<testsupport::FocusedTarget> target_;
    std::mutex mutex_;
    VoiceTriggers triggers_{.voice_input = true};
    VoiceControllerView view_{.input_active = true};
    PushToTalk decisions_;
    std::vector<VoiceMessage> messages_;
    std::size_t decided_ = 0;
    std::unique_ptr<PushToTalkKeys> keys_;
};

TEST_F(PushToTalkKeysTest, HoldingRightAltStartsOnceAndNoKeyReachesTheWindow) {
    // Long enough for the server's auto-repeat to begin.
    ASSERT_TRUE(input_->hold_key_combo("alt_r", std::chrono::milliseconds(900)));
    ASSERT_TRUE(wait_decided(2));
    EXPECT_FALSE(target_got(kAltR));
    EXPECT_EQ(take_messages(), (std::vector<VoiceMessage>{VoiceMessage::start, VoiceMessage::stop}));
}

// The keys of a hold count in no program while it lasts, on an English and a German keyboard
// (where right Alt is AltGr): letters the user types meanwhile and the text typed while the keys
// are held (as at a server's end) or once the hold has ended (as at its stop) arrive without any
// modifier. The application gets one release of each held key and no press of a taken one, and
// the user's own release still ends the hold.
TEST_F(PushToTalkKeysTest, KeysAHoldTookCountInNoProgram) {
    using Event = testsupport::FocusedTarget::KeyEvent;
    // The same places under either layout.
    const xcb_keycode_t ralt = target_->code_of(kAltR), rctrl = target_->code_of(0xffe4),
                        lctrl = target_->code_of(0xffe3), lwin = target_->code_of(0xffeb);
    ASSERT_TRUE(ralt != 0 && rctrl != 0 && lctrl != 0 && lwin != 0);
    struct Case {
        const char* name;
        VoiceTriggers triggers;
        std::vector<xcb_keycode_t> pressed;  // in this order
        std::vector<xcb_keycode_t> released;
    };
    const Case cases[] = {
        {"right Alt", {.voice_input = true}, {ralt}, {ralt}},
        {"right Ctrl + right Alt", {.voice_input = true, .rctrl_ralt = true}, {rctrl, ralt}, {ralt, rctrl}},
        {"Ctrl+Win, Ctrl let go first", {.voice_input = true, .ctrl_win = true}, {lctrl, lwin}, {lctrl, lwin}},
        {"Ctrl+Win, Win let go first", {.voice_input = true, .ctrl_win = true}, {lctrl, lwin}, {lwin, lctrl}},
    };
    const auto user = [&](xcb_keycode_t code, bool press) {
        const std::size_t before = decided();
        target_->key(code, press);
        return wait_decided(before + 1);
    };
    std::vector<Event> got;
    const auto arrived = [&](std::size_t count) {
        return testsupport::poll_until([&] {
            const auto more = target_->key_events();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= count;
        });
    };
    for (const char* layout : {"us", "de"}) {
        ASSERT_EQ(testsupport::run_program("setxkbmap", {"-display", xvfb_.display(), layout}).status, 0) << layout;
        for (const Case& c : cases) {
            const std::string what = std::string(c.name) + " on " + layout;
            {
                std::lock_guard lock(mutex_);
                triggers_ = c.triggers;
                view_ = {.input_active = true};
            }
            keys_->refresh();
            target_->key_events();
            take_messages();
            got.clear();
            for (const xcb_keycode_t code : c.pressed) ASSERT_TRUE(user(code, true)) << what;
            // The keys are let go of right after the decision: what the user types comes after.
            ASSERT_TRUE(testsupport::poll_until([&] {
                const auto more = target_->key_events();
                got.insert(got.end(), more.begin(), more.end());
                return std::count(got.begin(), got.end(), Event{c.pressed.back(), false}) > 0;
            })) << what;
            // q and e are @ and € with AltGr on a German keyboard.
            for (const xcb_keysym_t letter : {'q', 'e'}) {
                ASSERT_TRUE(user(target_->code_of(letter), true)) << what;
                ASSERT_TRUE(user(target_->code_of(letter), false)) << what;
            }
            ASSERT_TRUE(input_->send_unicode_key(u'h')) << what;
            ASSERT_TRUE(user(c.released[0], false)) << what;
            ASSERT_TRUE(input_->send_unicode_key(u'i')) << what;
            for (std::size_t i = 1; i < c.released.size(); ++i) ASSERT_TRUE(user(c.released[i], false)) << what;
            // Each held key's release, four letters, the two typed characters.
            ASSERT_TRUE(arrived(c.pressed.size() + 8)) << what << ::testing::PrintToString(got);
            const auto held = [&](xcb_keycode_t code) {
                return std::find(c.pressed.begin(), c.pressed.end(), code) != c.pressed.end();
            };
            std::vector<Event> of_held;
            for (const Event& e : got) {
                if (held(e.code))
                    of_held.push_back(e);
                else
                    EXPECT_EQ(e.state, 0) << what << ": " << ::testing::PrintToString(e);
            }
            // Only Ctrl's press reaches the window; right Alt and Win are taken.
            std::vector<Event> expected_held;
            for (const xcb_keycode_t code : c.pressed)
                if (code == rctrl || code == lctrl) expected_held.push_back({code, true});
            for (const xcb_keycode_t code : c.pressed) expected_held.push_back({code, false});
            EXPECT_EQ(of_held, expected_held) << what;
            EXPECT_EQ(take_messages(), (std::vector<VoiceMessage>{VoiceMessage::start, VoiceMessage::stop})) << what;
        }
    }
}

// While another program holds the whole keyboard (a screen locker), no hold or toggle acts and no
// key is taken or let go of for it, under an English and a German keyboard: the program gets each
// key as typed, q with right Alt's modifier (@ on a German keyboard). A hold under way when the
// program takes the keyboard ends at its release, and is cancelled by a key that would act in it.
TEST_F(PushToTalkKeysTest, NothingActsWhileAnotherProgramHoldsTheKeyboard) {
    using Event = testsupport::FocusedTarget::KeyEvent;
    const xcb_keycode_t ralt = target_->code_of(kAltR), rctrl = target_->code_of(0xffe4),
                        lctrl = target_->code_of(0xffe3), lwin = target_->code_of(0xffeb),
                        f9 = target_->code_of(kF9);
    ASSERT_TRUE(ralt != 0 && rctrl != 0 && lctrl != 0 && lwin != 0 && f9 != 0);
    struct Case {
        const char* name;
        VoiceTriggers triggers;
        std::vector<xcb_keycode_t> pressed;  // in this order, let go of the other way round
    };
    const Case cases[] = {
        {"right Alt", {.voice_input = true, .ctrl_f9 = false}, {ralt}},
        {"right Ctrl + right Alt", {.voice_input = true, .ralt = false, .ctrl_f9 = false, .rctrl_ralt = true},
         {rctrl, ralt}},
        {"Ctrl+Win", {.voice_input = true, .ralt = false, .ctrl_f9 = false, .ctrl_win = true}, {lctrl, lwin}},
        {"Ctrl+F9", {.voice_input = true, .ralt = false}, {lctrl, f9}},
    };
    const auto user = [&](xcb_keycode_t code, bool press) {
        const std::size_t before = decided();
        target_->key(code, press);
        return wait_decided(before + 1);
    };
    for (const char* layout : {"us", "de"}) {
        ASSERT_EQ(testsupport::run_program("setxkbmap", {"-display", xvfb_.display(), layout}).status, 0) << layout;
        const xcb_keycode_t q = target_->code_of('q');
        for (const Case& c : cases) {
            const std::string what = std::string(c.name) + " on " + layout;
            {
                std::lock_guard lock(mutex_);
                triggers_ = c.triggers;
                view_ = {.input_active = true};
            }
            keys_->refresh();
            ASSERT_TRUE(target_->grab_keyboard()) << what;
            target_->key_events();
            take_messages();
            std::vector<Event> expected;
            for (const xcb_keycode_t code : c.pressed) {
                ASSERT_TRUE(user(code, true)) << what;
                expected.push_back({code, true});
            }
            ASSERT_TRUE(user(q, true)) << what;
            ASSERT_TRUE(user(q, false)) << what;
            expected.push_back({q, true});
            expected.push_back({q, false});
            for (auto it = c.pressed.rbegin(); it != c.pressed.rend(); ++it) {
                ASSERT_TRUE(user(*it, false)) << what;
                expected.push_back({*it, false});
            }
            const auto got = target_->key_events();
            EXPECT_EQ(got, expected) << what;
            const auto q_press = std::find(got.begin(), got.end(), Event{q, true});
            ASSERT_NE(q_press, got.end()) << what;
            const std::uint16_t held = target_->modifier_of(c.pressed.back() == f9 ? lctrl : c.pressed.back());
            EXPECT_EQ(q_press->state & held, held) << what << ": q comes with the held key's modifier";
            EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{}) << what;
            target_->ungrab_keyboard();
        }
        // A hold under way when another program takes the keyboard: its release ends it as ever
        // (the dictation is asked about where it would be typed), and Space, which would lock it,
        // finds the keyboard held and cancels it.
        {
            std::lock_guard lock(mutex_);
            triggers_ = {.voice_input = true};
            view_ = {.input_active = true};
        }
        keys_->refresh();
        const xcb_keycode_t space = target_->code_of(kSpace);
        for (const bool locking : {false, true}) {
            const std::string what = std::string(layout) + (locking ? ", Space pressed" : "");
            take_messages();
            ASSERT_TRUE(user(ralt, true)) << what;
            // Once the hold's own grab has let go of the keyboard.
            ASSERT_TRUE(testsupport::poll_until([&] { return target_->grab_keyboard(); })) << what;
            if (locking) {
                ASSERT_TRUE(user(space, true)) << what;
                ASSERT_TRUE(user(space, false)) << what;
            }
            ASSERT_TRUE(user(ralt, false)) << what;
            EXPECT_EQ(take_messages(),
                      (std::vector<VoiceMessage>{VoiceMessage::start,
                                                 locking ? VoiceMessage::cancel : VoiceMessage::stop}))
                << what;
            target_->ungrab_keyboard();
            std::lock_guard lock(mutex_);
            view_ = {.input_active = true};
        }
        // Once it lets go, the keys act again.
        ASSERT_TRUE(user(ralt, true)) << layout;
        ASSERT_TRUE(user(ralt, false)) << layout;
        EXPECT_EQ(take_messages(), (std::vector<VoiceMessage>{VoiceMessage::start, VoiceMessage::stop})) << layout;
    }
}

// A Ctrl latched by StickyKeys or locked counts as held: Ctrl+F9 toggles and F9 is taken, and
// Ctrl+Win holds until Win is let go of, keys typed meanwhile ending nothing.
TEST_F(PushToTalkKeysTest, ALatchedOrLockedCtrlCountsAsHeld) {
    ASSERT_TRUE(testsupport::set_sticky_keys(xvfb_.display(), true));
    {
        std::lock_guard lock(mutex_);
        triggers_ = {.voice_input = true, .ralt = false, .ctrl_win = true};
    }
    keys_->refresh();
    const xcb_keycode_t lctrl = target_->code_of(0xffe3), lwin = target_->code_of(0xffeb), f9 = target_->code_of(kF9),
                        a = target_->code_of('a');
    const auto user = [&](xcb_keycode_t code, bool press) {
        const std::size_t before = decided();
        target_->key(code, press);
        return wait_decided(before + 1);
    };
    const auto tap = [&](xcb_keycode_t code) { return user(code, true) && user(code, false); };
    for (const bool latched : {true, false}) {
        const char* what = latched ? "latched" : "locked";
        if (latched) {
            ASSERT_TRUE(tap(lctrl)) << what;
        } else {
            testsupport::lock_modifiers(xvfb_.display(), XCB_MOD_MASK_CONTROL, XCB_MOD_MASK_CONTROL);
        }
        target_->keys();
        take_messages();
        ASSERT_TRUE(tap(f9)) << what;
        EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{VoiceMessage::toggle}) << what;
        if (latched) {
            ASSERT_TRUE(tap(lctrl)) << what;
        }
        ASSERT_TRUE(tap(f9)) << what;
        EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{VoiceMessage::toggle}) << what;
        const auto keys = target_->keys();
        EXPECT_EQ(std::count(keys.begin(), keys.end(), f9), 0) << what;
        if (latched) {
            ASSERT_TRUE(tap(lctrl)) << what;
        }
        ASSERT_TRUE(user(lwin, true)) << what;
        ASSERT_TRUE(tap(a)) << what;
        EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{VoiceMessage::start}) << what;
        ASSERT_TRUE(user(lwin, false)) << what;
        EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{VoiceMessage::stop}) << what;
        if (!latched) testsupport::lock_modifiers(xvfb_.display(), XCB_MOD_MASK_CONTROL, 0);
    }
}

// A Ctrl let go of under another keymap (ctrl:swapcaps set while it is down) is let go of: Win
// alone then starts nothing and reaches the program. A fake release of a key already up never
// takes the user's next release: Ctrl+Win still holds until it is let go of.
TEST_F(PushToTalkKeysTest, AKeyIsLetGoOfAsWhatItWasAtItsPress) {
    {
        std::lock_guard lock(mutex_);
        triggers_ = {.voice_input = true, .ralt = false, .ctrl_f9 = false, .ctrl_win = true};
    }
    keys_->refresh();
    const xcb_keycode_t lctrl = target_->code_of(0xffe3), lwin = target_->code_of(0xffeb),
                        ralt = target_->code_of(kAltR);
    const auto user = [&](xcb_keycode_t code, bool press) {
        const std::size_t before = decided();
        target_->key(code, press);
        return wait_decided(before + 1);
    };
    const auto layout = [&](const char* option) {
        return testsupport::run_program("setxkbmap", {"-display", xvfb_.display(), "us", "-option", "", "-option", option})
                   .status == 0;
    };
    ASSERT_TRUE(user(lctrl, true));
    ASSERT_TRUE(layout("ctrl:swapcaps"));
    ASSERT_TRUE(user(lctrl, false));
    ASSERT_TRUE(layout(""));
    target_->keys();
    take_messages();
    ASSERT_TRUE(user(lwin, true));
    ASSERT_TRUE(user(lwin, false));
    EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{}) << "Win alone";
    const auto keys = target_->keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), lwin), 1) << "Win alone reaches the program";

    ASSERT_TRUE(user(lctrl, true));
    ASSERT_TRUE(user(lwin, true));
    EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{VoiceMessage::start}) << "Ctrl+Win";
    ASSERT_TRUE(user(lwin, false));
    ASSERT_TRUE(user(lctrl, false));
    EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{VoiceMessage::stop}) << "Ctrl+Win";

    // The right Alt, already up, let go of as at a hold's start: the next hold still ends at the
    // user's release.
    {
        std::lock_guard lock(mutex_);
        triggers_.ralt = true;
    }
    keys_->refresh();
    ASSERT_TRUE(user(ralt, true));
    ASSERT_TRUE(user(ralt, false));
    take_messages();
    keys_->release_right_alt();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(user(ralt, true)) << round;
        EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{VoiceMessage::start}) << round;
        ASSERT_TRUE(user(ralt, false)) << round;
        EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{VoiceMessage::stop}) << round;
    }
}

// A key another program holds with some modifiers (a window manager's Alt+Esc) is said in the log
// once, with those modifiers, however often the grabs are renewed.
TEST_F(PushToTalkKeysTest, AKeyAnotherProgramHoldsIsLoggedOnceWithItsModifiers) {
    xcb_connection_t* other = xcb_connect(xvfb_.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_1, target_->code_of(kEsc), XCB_GRAB_MODE_ASYNC,
                                    XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);
    testsupport::LogCapture log;
    for (int round = 0; round < 4; ++round) {
        {
            std::lock_guard lock(mutex_);
            view_.recording = round % 2 == 0;
        }
        keys_->refresh();
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"voice: another program holds key 0xff1b with modifiers Mod1"});
    xcb_disconnect(other);
}

// AltGr under a German keyboard changes no focus where it cannot start a hold: with the two-key
// hold alone (without right Ctrl) or only Ctrl+F9 on, a GTK 3 entry reads @ and sees the keyboard
// neither leave nor come back, and its completions' popup stays open. Where it holds, its press is
// taken (the one focus change a taken key makes) and q arrives plain.
TEST_F(PushToTalkKeysTest, AltGrChangesNoFocusWhereItCannotHold) {
    // The same places under either layout.
    const xcb_keycode_t ralt = target_->code_of(kAltR), rctrl = target_->code_of(0xffe4), q = target_->code_of('q'),
                        a = target_->code_of('a');
    ASSERT_EQ(testsupport::run_program("setxkbmap", {"-display", xvfb_.display(), "de"}).status, 0);
    testsupport::TextReader entry(xvfb_.display(), testsupport::TextReader::Kind::gtk_entry, {},
                                  {"a@b.de", "a@c.de"});
    ASSERT_TRUE(entry.ready());
    const auto user = [&](xcb_keycode_t code, bool press) {
        const std::size_t before = decided();
        target_->key(code, press);
        return wait_decided(before + 1);
    };
    const auto tap = [&](xcb_keycode_t code) { return user(code, true) && user(code, false); };
    struct Case {
        const char* what;
        VoiceTriggers triggers;
        bool with_right_ctrl;
        std::string read;
        std::size_t focus_changes;
        std::vector<VoiceMessage> messages;
    };
    const Case cases[] = {
        {"the two-key hold alone", {.voice_input = true, .ralt = false, .ctrl_f9 = false, .rctrl_ralt = true}, false,
         "@", 0, {}},
        {"Ctrl+F9 alone", {.voice_input = true, .ralt = false}, false, "@", 0, {}},
        {"right Alt holds", {.voice_input = true}, false, "q", 2, {VoiceMessage::start, VoiceMessage::stop}},
        {"right Ctrl + right Alt holds", {.voice_input = true, .ralt = false, .ctrl_f9 = false, .rctrl_ralt = true},
         true, "q", 2, {VoiceMessage::start, VoiceMessage::stop}},
    };
    // The completions show first: a focus change would close them.
    ASSERT_TRUE(tap(a));
    ASSERT_EQ(entry.wait_for("a"), "a");
    ASSERT_TRUE(testsupport::poll_until([&] { return !entry.popup_changes().empty(); }));
    ASSERT_EQ(entry.popup_changes(), std::vector<std::string>{"shown"});
    entry.forget();
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex_);
            triggers_ = c.triggers;
            view_ = {.input_active = true};
        }
        keys_->refresh();
        take_messages();
        const std::size_t changes = entry.focus_changes().size();
        if (c.with_right_ctrl) { ASSERT_TRUE(user(rctrl, true)) << c.what; }
        ASSERT_TRUE(user(ralt, true)) << c.what;
        // A hold lets go of its keys right after its decision: a user types after that.
        if (!c.messages.empty()) {
            ASSERT_TRUE(testsupport::poll_until([&] { return testsupport::held_modifiers(xvfb_.display()) == 0; }))
                << c.what;
        }
        ASSERT_TRUE(tap(q)) << c.what;
        ASSERT_TRUE(user(ralt, false)) << c.what;
        if (c.with_right_ctrl) { ASSERT_TRUE(user(rctrl, false)) << c.what; }
        // What the entry read comes after every focus change the keys made.
        EXPECT_EQ(entry.wait_for(c.read), c.read) << c.what;
        entry.forget();
        EXPECT_EQ(entry.focus_changes().size() - changes, c.focus_changes) << c.what;
        EXPECT_EQ(take_messages(), c.messages) << c.what;
        if (&c == &cases[0]) { EXPECT_EQ(entry.popup_changes(), std::vector<std::string>{"shown"}) << c.what; }
    }
}

// XKB's latched and locked modifiers (X masks), as the display has them now.
std::pair<int, int> latched_and_locked(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::free(xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
    const platform::XcbReply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    xcb_disconnect(connection);
    return state ? std::pair<int, int>{state->latchedMods, state->lockedMods} : std::pair<int, int>{-1, -1};
}

// With StickyKeys on, a hold's own fake release of its key latches nothing (StickyKeys takes a
// press and a release with nothing between for a tap) and never locks it: a key typed during the
// hold and the text typed for it arrive without Alt, and after a short tap of right Alt the next
// hold does too; no modifier is left latched or locked. So for a user at XTest's keyboard and at
// the display's own.
TEST_F(PushToTalkKeysTest, AHoldsOwnReleaseLatchesAndLocksNoModifier) {
    ASSERT_TRUE(testsupport::set_sticky_keys(xvfb_.display(), true));
    using Event = testsupport::FocusedTarget::KeyEvent;
    const xcb_keycode_t ralt = target_->code_of(kAltR), q = target_->code_of('q'), h = target_->code_of('h');
    const std::uint16_t alt = target_->modifier_of(ralt);
    ASSERT_NE(alt, 0);
    for (const bool own_device : {false, true}) {
        const std::string device = own_device ? "the display's keyboard" : "XTest's keyboard";
        const auto user = [&](xcb_keycode_t code, bool press) {
            const std::size_t before = decided();
            if (own_device)
                EXPECT_TRUE(testsupport::key_on_keyboard(xvfb_.display(), code, press, false));
            else
                target_->key(code, press);
            return wait_decided(before + 1);
        };
        std::vector<VoiceMessage> messages;
        // The hold began and ended, and nothing else.
        const auto ended = [&] {
            testsupport::poll_until([&] {
                const auto more = take_messages();
                messages.insert(messages.end(), more.begin(), more.end());
                return messages.size() >= 2;
            });
            return std::exchange(messages, {}) == std::vector<VoiceMessage>{VoiceMessage::start, VoiceMessage::stop};
        };
        std::vector<Event> got;
        const auto arrived = [&](const Event& event) {
            return testsupport::poll_until([&] {
                const auto more = target_->key_events();
                got.insert(got.end(), more.begin(), more.end());
                return std::find(got.begin(), got.end(), event) != got.end();
            });
        };
        // A hold with q typed in it and h typed for it, each read with the modifiers it came with.
        // A user types once the hold has begun: its key let go of, as the window sees, and the
        // state that release changed put back, as the display says.
        const auto hold = [&](const std::string& what) {
            target_->key_events();
            got.clear();
            take_messages();
            ASSERT_TRUE(user(ralt, true)) << what;
            ASSERT_TRUE(arrived({ralt, false})) << what;
            EXPECT_TRUE(testsupport::poll_until(
                [&] { return latched_and_locked(xvfb_.display()) == std::pair<int, int>{0, 0}; }))
                << what << ": the release latched";
            ASSERT_TRUE(user(q, true)) << what;
            ASSERT_TRUE(user(q, false)) << what;
            ASSERT_TRUE(input_->send_unicode_key(u'h')) << what;
            ASSERT_TRUE(arrived({h, true})) << what;
            ASSERT_TRUE(user(ralt, false)) << what;
            for (const Event& e : got)
                if (e.press && (e.code == q || e.code == h)) {
                    EXPECT_EQ(e.state & alt, 0) << what << ": " << ::testing::PrintToString(e);
                }
            EXPECT_TRUE(ended()) << what;
            EXPECT_EQ(latched_and_locked(xvfb_.display()), (std::pair<int, int>{0, 0})) << what;
        };
        hold(device + ": a hold");
        target_->key_events();
        got.clear();
        ASSERT_TRUE(user(ralt, true)) << device;
        ASSERT_TRUE(arrived({ralt, false})) << device;
        ASSERT_TRUE(user(ralt, false)) << device;
        EXPECT_TRUE(ended()) << device << ": a short tap";
        EXPECT_EQ(latched_and_locked(xvfb_.display()), (std::pair<int, int>{0, 0})) << device << ": a short tap";
        hold(device + ": the hold after a short tap");
    }
}

// A latch counts for the press it came with and no later one: with StickyKeys on, a latched Ctrl
// and F9 toggle a recording and F9 is taken; F9 alone after it toggles nothing and reaches the
// focused window.
TEST_F(PushToTalkKeysTest, ALatchCountsOnlyForThePressItCameWith) {
    ASSERT_TRUE(testsupport::set_sticky_keys(xvfb_.display(), true));
    {
        std::lock_guard lock(mutex_);
        triggers_ = {.voice_input = true, .ralt = false};
    }
    keys_->refresh();
    const xcb_keycode_t lctrl = target_->code_of(0xffe3), f9 = target_->code_of(kF9);
    const auto user = [&](xcb_keycode_t code, bool press) {
        const std::size_t before = decided();
        target_->key(code, press);
        return wait_decided(before + 1);
    };
    const auto tap = [&](xcb_keycode_t code) { return user(code, true) && user(code, false); };
    const auto f9_reached = [&] {
        const auto keys = target_->keys();
        return std::count(keys.begin(), keys.end(), f9) > 0;
    };
    ASSERT_TRUE(tap(lctrl));
    target_->keys();
    take_messages();
    ASSERT_TRUE(tap(f9));
    EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{VoiceMessage::toggle}) << "latched Ctrl+F9";
    EXPECT_FALSE(f9_reached()) << "latched Ctrl+F9";
    ASSERT_TRUE(tap(f9));
    EXPECT_EQ(take_messages(), std::vector<VoiceMessage>{}) << "F9 alone";
    EXPECT_TRUE(testsupport::poll_until(f9_reached)) << "F9 alone";
}

TEST_F(PushToTalkKeysTest, KeysAreTakenOnlyWhereTheDecisionsSwallow) {
    struct Step {
        const char* what;
        const char* combo;
        std::uint32_t key;
        bool target_gets_it;
        std::vector<VoiceMessage> messages;
    };
    const Step steps[] = {
        {"Esc while idle passes", "escape", kEsc, true, {}},
        {"F9 alone passes", "f9", kF9, true, {}},
        {"Ctrl+F9 toggles on", "ctrl+f9", kF9, false, {VoiceMessage::toggle}},
        {"Esc while recording cancels", "escape", kEsc, false, {VoiceMessage::cancel}},
        {"Esc after the cancel passes", "escape", kEsc, true, {}},
        {"Space during a hold locks", "alt_r+space", kSpace, false, {VoiceMessage::start, VoiceMessage::lock}},
        {"Ctrl+F9 ends the locked recording", "ctrl+f9", kF9, false, {VoiceMessage::toggle}},
        {"Space without a hold passes", "space", kSpace, true, {}},
    };
    for (const Step& s : steps) {
        target_->keys();
        send(s.combo);
        EXPECT_EQ(target_got(s.key), s.target_gets_it) << s.what;
        EXPECT_EQ(take_messages(), s.messages) << s.what;
    }
}

}  // namespace
}  // namespace voice
