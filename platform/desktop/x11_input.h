#pragma once
// Typing and message boxes on an X server: XTest key presses on a connection of their own, each
// character on the key and with the modifiers that type it in the active group whatever Caps Lock
// and Num Lock, none that the user holds, latched or locked joining them (a character the keyboard
// lacks borrows a level of a spare key code, two levels on each or four where the keyboard has a
// type for them, given it before its first key and kept long enough for a client that reads its
// events late, a text with more of them than the spare keys hold going in turns; a root window
// property records the codes lent, so that a process started after one that died takes them
// back) and surrogate pairs joined into one character; the message box itself is drawn by
// message_box.h.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/desktop_input.h"

namespace platform::desktop {

class X11Input final : public DesktopInput {
public:
    // nullptr when the display cannot be opened or has no XTest.
    static std::shared_ptr<X11Input> open(const std::string& display);
    ~X11Input() override;

    bool post_char_to_foreground(char16_t unit) override;
    // Types the unit as the character it is; of the controls only Backspace is pressed as its key,
    // so that a tab or a line break neither moves the focus nor sends.
    bool send_unicode_key(char16_t unit) override;
    // Typed whole whatever its length and however many characters the keyboard lacks: beyond what
    // the spare key codes hold at once, in turns, waiting for levels whose last key late clients
    // have read. Refused, no key pressed, only for what can never be typed (a character with no
    // keysym; characters the keyboard lacks and no Shift key or spare key code); partly when the
    // connection is lost part-way. Whatever the user latched is cleared and the locks but Caps Lock
    // and Num Lock lifted for the keys, then put back.
    TypedText type_text(std::u16string_view text) override;
    std::optional<int> show_error_message(const std::u16string& text, const std::u16string& caption,
                                          std::stop_token stop, MessageBoxIcon icon) override;

    // Presses a key with its modifiers and releases them, as "ctrl+shift+alt+r" or "caps_lock"
    // names it (modifiers ctrl, shift, alt, super; the key by its X keysym name, any case). A key
    // the active group lacks is the one giving it in another group, as Ctrl+V under a layout of
    // another alphabet is the key where V stands in the Latin one. No modifier the user holds,
    // latched or locked joins it (the locks are put back after it); under StickyKeys its modifiers
    // are locked around the key rather than pressed, which would turn StickyKeys off or latch.
    // False for a name it does not know or a key the keyboard cannot type.
    bool send_key_combo(std::string_view combo) override;
    // The same, released only after `hold` (typing waits meanwhile).
    bool hold_key_combo(std::string_view combo, std::chrono::milliseconds hold);
    // Only presses the key with this keysym and keeps it down, as a user holding it.
    bool press_key(std::uint32_t keysym);
    // Only releases the key with this keysym, as if the user had let go of it.
    bool release_key(std::uint32_t keysym);
    // The same for the key with this code, whatever its keysyms.
    bool release_code(std::uint8_t code);

    struct State;

private:
    explicit X11Input(std::unique_ptr<State> state);
    bool fake_key(std::uint32_t keysym, bool down);
    // Gives the spare key codes back their lack of symbols once typing has stopped for a while, and
    // reads the keyboard's change notices meanwhile.
    void keep_spares(std::stop_token stop);

    std::mutex mutex_;
    std::unique_ptr<State> state_;
    char16_t pending_high_ = 0;  // the first half of a surrogate pair
    std::condition_variable_any stopped_;
    std::jthread spare_keeper_;  // last, so that it stops first
};

}  // namespace platform::desktop
