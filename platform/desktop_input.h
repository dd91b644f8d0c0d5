#pragma once
// Typing into the foreground window and showing message boxes.
//
// Without a desktop these report failure clearly and never crash; show_error_message then
// writes the text to stderr. The real desktop plugs in through set_desktop_input.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform {

// The icon a message box shows beside its text (the values of the Windows box styles).
enum class MessageBoxIcon : std::uint32_t { none = 0, error = 0x10, information = 0x40 };

// How a whole text went to the foreground window: typed whole; refused before any key was pressed
// (the keyboard cannot type it whole, so that it can go another way); or stopped part-way.
enum class TypedText { whole, refused, partly };

// What a desktop provides. Implementations must be callable from any thread.
class DesktopInput {
public:
    virtual ~DesktopInput() = default;
    // Delivers the unit as a typed character to the foreground window.
    virtual bool post_char_to_foreground(char16_t unit) = 0;
    // Injects the unit as a key press and release.
    virtual bool send_unicode_key(char16_t unit) = 0;
    // Types the whole text, deciding before the first key whether it can. By default unit by unit.
    virtual TypedText type_text(std::u16string_view text);
    // Presses a key combination ("ctrl+v") and releases it; false where keys cannot be injected.
    virtual bool send_key_combo(std::string_view /*combo*/) { return false; }
    // Shows a modal message box with that caption, that icon and one OK button and returns its
    // result; nullopt when it cannot be shown. A stop asked for through `stop` closes the box
    // (result 0), so that a thread waiting on it can be joined.
    virtual std::optional<int> show_error_message(const std::u16string& text, const std::u16string& caption,
                                                  std::stop_token stop, MessageBoxIcon icon) = 0;
};

// Installs the desktop (nullptr: none). Returns the one it replaces.
std::shared_ptr<DesktopInput> set_desktop_input(std::shared_ptr<DesktopInput> desktop);

// Whether a desktop is installed, so that a box would be seen rather than printed.
bool has_desktop_input();
// false without a desktop.
bool post_char_to_foreground(char16_t unit);
// false without a desktop.
bool send_unicode_key(char16_t unit);
// false without a desktop.
bool send_key_combo(std::string_view combo);
// refused without a desktop.
TypedText type_text(std::u16string_view text);
// The class (WM_CLASS) of a message box's window, by which the server tells its own boxes from
// other programs' windows.
inline constexpr std::string_view kMessageBoxClass = "CorvaneMessageBox";
// The box's result (1 = OK). When no desktop can show it, the text goes to stderr as UTF-8
// and the result is 1; 0 when even that failed.
inline constexpr char16_t kErrorCaption[] = u"Error";
int show_error_message(const std::u16string& text, const std::u16string& caption = kErrorCaption,
                       std::stop_token stop = {}, MessageBoxIcon icon = MessageBoxIcon::error);

}  // namespace platform
