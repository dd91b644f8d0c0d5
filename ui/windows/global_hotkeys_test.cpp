#include "ui/windows/global_hotkeys.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace global_hotkeys {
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

TEST(GlobalHotkeysTest, CapsLockHeldTogglesOnce) {
    CapsLockLatch latch;
    bool state = false;
    const auto press = [&] {
        if (latch.press()) state = !state;
    };
    press();
    press();  // auto-repeat
    press();
    EXPECT_TRUE(state);
    latch.release();
    press();
    EXPECT_FALSE(state);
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

}  // namespace
}  // namespace global_hotkeys
