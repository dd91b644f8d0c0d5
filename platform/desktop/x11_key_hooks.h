#pragma once
// Keys and clicks anywhere on an X display, on a connection and thread of their own. Every key
// press and release and every button press is observed through XInput2 raw events and never
// taken from anyone. Only the few combinations given as grabs are taken: each is grabbed
// synchronously (also with Lock and NumLock held, or with any other modifiers), and the callback
// decides at each press whether the key is swallowed or replayed to the window that has the
// focus; or, for a hotkey that is taken whenever it is grabbed, taken at every press without the
// keyboard waiting for the callback. A swallowed press takes that press alone: the keyboard is
// given back at once, so every other key reaches the focused window while the taken one is held,
// and so does the taken key's release, which X cannot keep back without the whole keyboard. Its
// repeats, while the combination holds, are grabbed and decided as its press was. A change of the
// grabs touches only the combinations that change, so a key that stays taken is never free for a
// moment. The active window (_NET_ACTIVE_WINDOW) is followed too, with its geometry and its
// _NET_WM_STATE. The whole keyboard, every group and level of every key, is read again at each
// change of layout or mapping, and X's Caps Lock lock, the latched and locked modifiers and the
// modifiers grabs are matched with are followed through XKB.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop {

// A key of the keyboard as the hooks tell it.
struct HookKey {
    std::uint32_t keysym = 0;  // the first keysym of its code
    std::uint8_t code = 0;
    // XKB's name of its place on the keyboard ("RALT", "ESC"), whatever keysyms the layout gives
    // it; all NUL where the keyboard names none.
    std::array<char, 4> place{};
    // The Latin letter ('A'...'Z') or main-row digit ('0'...'9') the key stands for under every
    // layout and group, as a Windows virtual key names it: the letter it gives on its first or
    // second level in the first group that gives one, else a digit on any level; a letter or
    // digit no key gives is the key at its place on a US keyboard. 0 for any other key.
    std::uint32_t virtual_key = 0;
    // The modifiers latched or locked (StickyKeys, XkbLatchLockState) when the key went down,
    // platform::KeyModifier bits: they count as held with it.
    std::uint32_t sticky = 0;
    // Told to grabbed_key only: a repeat the server made of a press taken before, the key still
    // down.
    bool repeat = false;

    bool named() const { return place[0] != '\0'; }
    bool at(std::string_view name) const {
        return name.size() <= place.size() && std::string_view(place.data(), name.size()) == name &&
               (name.size() == place.size() || place[name.size()] == '\0');
    }
};

// What the hooks tell, on their thread. Each call does nothing unless overridden.
class KeyHookListener {
public:
    virtual ~KeyHookListener() = default;
    // A key went down or up. Not for repeats that the server makes on its own.
    virtual void raw_key(const HookKey& /*key*/, bool /*press*/) {}
    // A grabbed combination was pressed, or repeats (platform::KeyModifier bits): true swallows
    // the press.
    virtual bool grabbed_key(const HookKey& /*key*/, std::uint32_t /*modifiers*/) { return false; }
    // The modifiers latched or locked (platform::KeyModifier bits) changed, by StickyKeys or a
    // program: once per change.
    virtual void sticky_modifiers(std::uint32_t /*modifiers*/) {}
    // The modifiers X's state has (platform::KeyModifier bits: held, latched and locked as X
    // counts them, what a grab's modifiers are matched with) changed: once per change. Where a
    // layout switch on two modifier keys took the second key's press, the keys held say more.
    virtual void state_modifiers(std::uint32_t /*modifiers*/) {}
    // Every event read so far has been told: the moment to act once on what they changed together
    // (a key's raw press comes before the change of X's state it made).
    virtual void events_told() {}
    // X's Caps Lock lock went on or off, by whatever key or program did it (Shift+Caps Lock where
    // Caps Lock alone switches the layout): once per change. A layout switch alone is not one.
    virtual void caps_lock(bool /*locked*/) {}
    // A left or right button went down at this root position; the click goes on regardless.
    virtual void raw_button(std::int32_t /*x*/, std::int32_t /*y*/) {}
    // Another window became active, or the active one was moved, resized or changed its state:
    // told once per burst of such events, with the active window, or the root window when none
    // is active. The window may be gone by the time it is looked at.
    virtual void foreground_changed(std::uint32_t /*window*/) {}
    // Asked once at the start: following the active window watches the root window's properties.
    virtual bool follows_foreground() const { return false; }
};

struct KeyGrab {
    std::uint32_t keysym = 0;
    std::uint32_t modifiers = 0;  // platform::KeyModifier bits, held
    // Taken whatever other modifiers are held too; else only with Lock and Num Lock besides.
    bool more_modifiers = false;
    // XKB's name of a place on the keyboard: the key there, whatever its keysyms; `keysym` then
    // names only a key the keyboard leaves unnamed.
    std::string place{};
    // The key that stands for this letter or digit under every layout (HookKey::virtual_key),
    // whatever its keysyms; `keysym` is then not looked at.
    std::uint32_t virtual_key = 0;
    // Taken at every press, the keyboard never waiting for the listener: for a combination that
    // is a hotkey whenever it is grabbed. grabbed_key is still told; a press it does not swallow
    // is lost rather than passed on.
    bool always_taken = false;

    // Whether `key` is a key this grab takes (the modifiers aside).
    bool takes(const HookKey& key) const {
        if (!place.empty() && key.named()) return key.at(place);
        if (virtual_key != 0) return key.virtual_key == virtual_key;
        return key.keysym == keysym;
    }
    bool operator==(const KeyGrab&) const = default;
};

// Whether another program holds the whole keyboard of this display now, found by trying to take
// it for a moment to the window that has the focus, which then sees no focus change (only where
// no window has it, the root is taken, and the focused one sees the keyboard leave and come
// back). A keyboard taken only while a key's grab waits for its answer (these hooks' own, or a
// window manager's) is tried again for up to a quarter of a second. False when the display cannot
// be opened. Any thread.
bool keyboard_held_by_another_program(const std::string& display);

// A grab of which the server refused some combinations: another program holds them.
struct RefusedGrab {
    KeyGrab grab{};
    // The least modifier sets refused (X's core masks): every combination refused holds one.
    std::vector<std::uint16_t> masks{};
    // The masks as X names their modifiers: "Mod1", "Control+Mod1 or Mod4"; "none" for none.
    std::string modifiers_text() const;
    bool operator==(const RefusedGrab&) const = default;
};

class X11KeyHooks {
public:
    // nullptr when the display cannot be opened or lacks XInput 2.2. `listener` is told on the
    // hooks' thread and must outlive the hooks.
    static std::unique_ptr<X11KeyHooks> open(const std::string& display, const std::vector<KeyGrab>& grabs,
                                             KeyHookListener& listener);
    ~X11KeyHooks();
    X11KeyHooks(const X11KeyHooks&) = delete;
    X11KeyHooks& operator=(const X11KeyHooks&) = delete;
    // Caps Lock was locked when the hooks began to count.
    bool caps_lock_at_start() const;
    // Replaces the grabbed combinations; they hold when this returns, except those returned,
    // of which another program holds some combination already. Safe from any thread, the
    // callbacks included. A new keyboard mapping or layout takes the grabs to the keys that now
    // have their keysyms, letters or digits.
    std::vector<RefusedGrab> set_grabs(const std::vector<KeyGrab>& grabs);
    // The key with this code is about to be let go of by a fake release while the user still
    // holds it: the next release seen of it is not told, and the one after it is the key's own.
    // X tells both, even when the key is up already. A modifier StickyKeys latches or locks at
    // either (it takes a press and a release with nothing between for a tap) is put back as it
    // was. `expected` false takes it back (the release could not be sent). Any thread.
    void expect_own_release(std::uint8_t code, bool expected = true);
    // Waits until the hooks have told every key event the server made before this call (keys typed
    // through XTest and synced, among them), or for `limit` at most: false when the time ran out
    // or the hooks have ended. Any thread but the hooks' own.
    bool wait_until_told(std::chrono::milliseconds limit);
    // Whether another program holds the whole keyboard now (a screen locker's active grab): the
    // keys the hooks tell then reach only that program. For the listener, on the hooks' thread
    // only; a press that a grab of these hooks took is never one. Asked of X as
    // keyboard_held_by_another_program is, on the hooks' connection.
    bool keyboard_held_elsewhere();

    struct State;

private:
    explicit X11KeyHooks(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::desktop
