/*
 * Passes typing and message box requests to whichever desktop is installed, and answers for it
 * when there is none. Each call takes its own shared pointer first, so a desktop swapped out by
 * another thread lives until the call on it returns. Typing without a desktop fails, while an
 * error message goes to stderr instead.
 */
#include "platform/desktop_input.h"

#include <unistd.h>

#include <utility>

#include "platform/fd_io.h"
#include "platform/shared_cell.h"
#include "platform/utf16.h"

namespace platform {
namespace {

// The installed desktop input, swapped whole.
SharedCell<DesktopInput>& installed() {
    static SharedCell<DesktopInput> desktop;
    return desktop;
}

std::shared_ptr<DesktopInput> current_desktop() { return installed().load(); }

}  // namespace

TypedText DesktopInput::type_text(std::u16string_view text) {
    std::size_t typed = 0;
    for (const char16_t unit : text) {
        // A failure on the first unit means nothing was typed, so the caller may try another way;
        // after that the text is already partly there. For "ab", failing on a gives refused and
        // failing on b gives partly. Empty text counts as whole.
        if (!send_unicode_key(unit)) return typed == 0 ? TypedText::refused : TypedText::partly;
        ++typed;
    }
    return TypedText::whole;
}

std::shared_ptr<DesktopInput> set_desktop_input(std::shared_ptr<DesktopInput> desktop) {
    return installed().exchange(std::move(desktop));
}

bool has_desktop_input() {
    return current_desktop() != nullptr;
}

bool post_char_to_foreground(char16_t unit) {
    const auto desktop = current_desktop();
    return desktop != nullptr && desktop->post_char_to_foreground(unit);
}

bool send_unicode_key(char16_t unit) {
    const auto desktop = current_desktop();
    return desktop != nullptr && desktop->send_unicode_key(unit);
}

bool send_key_combo(std::string_view combo) {
    const auto desktop = current_desktop();
    return desktop != nullptr && desktop->send_key_combo(combo);
}

TypedText type_text(std::u16string_view text) {
    const auto desktop = current_desktop();
    return desktop != nullptr ? desktop->type_text(text) : TypedText::refused;
}

int show_error_message(const std::u16string& text, const std::u16string& caption, std::stop_token stop,
                       MessageBoxIcon icon) {
    if (const auto desktop = current_desktop()) {
        // The optional is tested, not the number in it: a box closed by a stop returns 0 and is
        // not printed as well.
        if (const auto result = desktop->show_error_message(text, caption, std::move(stop), icon)) return *result;
    }
    std::string line = utf16_to_utf8(text);
    line += '\n';
    // The caption and icon are left out here; the result tells whether the line was written.
    return write_all(STDERR_FILENO, line) ? 1 : 0;
}

}  // namespace platform
