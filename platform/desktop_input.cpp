#include "platform/desktop_input.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/utf16.h"

namespace platform {
namespace {

std::mutex& desktop_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<DesktopInput>& desktop_slot() {
    static std::shared_ptr<DesktopInput> desktop;
    return desktop;
}

std::shared_ptr<DesktopInput> current_desktop() {
    std::lock_guard guard(desktop_mutex());
    return desktop_slot();
}

bool write_stderr(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::shared_ptr<DesktopInput> set_desktop_input(std::shared_ptr<DesktopInput> desktop) {
    std::lock_guard guard(desktop_mutex());
    std::swap(desktop_slot(), desktop);
    return desktop;
}

bool post_char_to_foreground(char16_t unit) {
    const auto desktop = current_desktop();
    return desktop != nullptr && desktop->post_char_to_foreground(unit);
}

bool send_unicode_key(char16_t unit) {
    const auto desktop = current_desktop();
    return desktop != nullptr && desktop->send_unicode_key(unit);
}

int show_error_message(const std::u16string& text) {
    if (const auto desktop = current_desktop()) {
        if (const auto result = desktop->show_error_message(text)) return *result;
    }
    std::string line = utf16_to_utf8(text);
    line += '\n';
    return write_stderr(line) ? 1 : 0;
}

}  // namespace platform
