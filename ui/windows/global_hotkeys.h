#pragma once
// What the server does with keys and clicks seen anywhere on the desktop: the Caps Lock state, the
// few global hotkeys, which of them are taken from the program that has the focus, and which
// modifier sets a grab must cover so that Lock and NumLock do not defeat it. A hotkey is one key
// under every layout and group, as a Windows virtual key is, and its modifiers are the modifier
// keys held, whatever X's state makes of them. Pure decisions; the desktop layer observes and
// grabs, the UI thread acts.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/server_running.h"
#include "platform/key_modifiers.h"

namespace windows {
class Companions;
}
namespace platform::desktop {
struct KeyGrab;
}

namespace windows {

inline constexpr std::uint32_t kCtrl = platform::kModCtrl;
inline constexpr std::uint32_t kShift = platform::kModShift;
inline constexpr std::uint32_t kAlt = platform::kModAlt;
inline constexpr std::uint32_t kSuper = platform::kModSuper;

enum class HotkeyAction {
    none,
    exit_server,        // Ctrl+Shift+Alt+T
    restart_server,     // Ctrl+Shift+Alt+R
    maintenance,        // Ctrl+Shift+Alt+C: posted to the candidate window, the key goes on
    keyboard_panel,     // Ctrl+Shift+Super+K without Alt
    delete_candidate,   // Ctrl+Shift+Alt+1…8 while the candidate window is logically shown
};

struct KeyDecision {
    HotkeyAction action = HotkeyAction::none;
    int digit = 0;         // 1…8 for delete_candidate
    bool swallow = false;  // the focused program does not receive the key
    bool operator==(const KeyDecision&) const = default;
};

// A key press. `key` is the key's virtual key: 'A'…'Z' for letters (either case), '0'…'9' for the
// digit row, whatever the layout gives the key (platform::desktop::HookKey::virtual_key); keypad
// keys and everything else are some other value. `modifiers`: platform::KeyModifier bits.
KeyDecision DecideKeyDown(char32_t key, std::uint32_t modifiers, bool candidate_shown);

// The modifiers held, from the raw presses and releases of the modifier keys. Each key is held by
// its code with the modifier its keysym named at its press: two keys of one keysym are held
// apart, and a key whose keysym a layout switch changed while it was down is still let go of.
class ModifierTracker {
public:
    // True when the key is a modifier key, or was one at its press.
    bool key(std::uint8_t code, std::uint32_t keysym, bool press);
    std::uint32_t held() const;

private:
    std::array<std::uint32_t, 256> down_{};  // the modifier of each key code down
};

// The combinations that are grabbed so they can be swallowed, as (key, modifiers) pairs.
struct GrabbedKey {
    char32_t key = 0;
    std::uint32_t modifiers = 0;
    bool operator==(const GrabbedKey&) const = default;
};
std::vector<GrabbedKey> SwallowableKeys();

// The grabs that take the keys swallowed with these modifiers `held` (latched and locked ones
// included), each by the key that stands for its letter or digit, with exactly those modifiers
// (Lock and Num Lock aside) and taken whenever grabbed: no other combination of the key ever
// waits for the server. Where X's state `in_x` lacks one of them (a layout switch on two modifier
// keys took the second one's press), also with the modifiers X has.
std::vector<platform::desktop::KeyGrab> SwallowableKeyGrabs(std::uint32_t held, std::uint32_t in_x,
                                                            bool candidate_shown);

// The extra modifier masks each grab is repeated with, so that it holds with Lock and NumLock on:
// none, lock, numlock and both.
std::vector<std::uint32_t> LockVariants(std::uint32_t lock_mask, std::uint32_t numlock_mask);

// Observes keys and clicks on the X display (nullptr without one) and acts on them: X's Caps Lock
// lock, turned by whichever key, is the tracked state, which tells the toolbar;
// Ctrl+Shift+Alt+digit deletes a candidate of the shown page; Ctrl+Shift+Super+K brings the
// keyboard panel; the exit keys end the server; Ctrl+Shift+Alt+C asks for session maintenance; a
// click anywhere and Esc are told to the menu window, which closes on Esc and on a click outside
// it; a change of the foreground window is told to the toolbar window, which hides behind a
// full-screen one. Everything it does is safe from its thread.
class GlobalKeyHooks {
public:
    // The exit keys end the server through `end`, the keyboard panel's key starts it through
    // `companions`; both must outlive the hooks.
    static std::unique_ptr<GlobalKeyHooks> Start(const std::string& display, app::ServerEnd& end,
                                                 windows::Companions& companions);
    ~GlobalKeyHooks();
    // The candidate window may have shown or hidden its page: the delete keys are taken exactly
    // while it shows one, also when it comes while their modifiers are held already. Any thread.
    void FollowCandidateWindow();

private:
    struct State;
    explicit GlobalKeyHooks(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace windows
