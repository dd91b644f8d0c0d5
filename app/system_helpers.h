#pragma once
// Typing into the foreground window and the error box, through the platform's desktop.
// Without a desktop these report failure.

#include <string>

namespace app {

bool post_char_to_foreground(char16_t unit);
bool send_unicode_key(char16_t unit);

// Types the text unit by unit: ASCII letters are posted as characters, every other unit
// (digits, punctuation, each half of a surrogate pair) is injected as a key press and release.
// Every unit is tried, also after one the desktop refused; false when any was refused.
bool send_text_input(const std::u16string& text);

// A modal box with only an OK button; returns its result (1 = OK).
int show_error_message(const std::u16string& text);

}  // namespace app
