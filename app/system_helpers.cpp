/*
 * Passes keyboard input and error messages on to the platform layer, choosing for each UTF-16 unit
 * of a text how it is delivered.
 */
#include "app/system_helpers.h"

#include "platform/desktop_input.h"

namespace app {

bool post_char_to_foreground(char16_t unit) { return platform::post_char_to_foreground(unit); }

bool send_unicode_key(char16_t unit) { return platform::send_unicode_key(unit); }

bool send_text_input(const std::u16string& text) {
    bool all_delivered = true;
    for (const char16_t unit : text) {
        const bool ascii_letter = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
        const bool delivered = ascii_letter ? platform::post_char_to_foreground(unit)
                                            : platform::send_unicode_key(unit);
        // A failed unit makes the result false for good, but the units after it are still sent.
        // Empty text gives true.
        all_delivered = delivered && all_delivered;
    }
    return all_delivered;
}

int show_error_message(const std::u16string& text) { return platform::show_error_message(text); }

}  // namespace app
