// corvane-error-boxes COUNT: COUNT message boxes one after another on the X display of DISPLAY,
// each on a connection of its own as the server shows them, and a user who presses Return in each
// once it is drawn. Exits 0 when every box was answered, 1 when one was not drawn within 30 s, 2
// when called wrongly; a fault in the boxes ends it as it would end the server.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/desktop/x11_desktop.h"
#include "platform/desktop/x11_input.h"
#include "platform/utf16.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_other_program.h"

int main(int argc, char** argv) {
    using platform::desktop::Rect;
    using platform::desktop::WindowInfo;
    const char* display = std::getenv("DISPLAY");
    const int count = argc == 2 ? std::atoi(argv[1]) : 0;
    if (display == nullptr || count <= 0) {
        std::cerr << "usage: DISPLAY=<display> corvane-error-boxes COUNT\n";
        return 2;
    }
    const auto input = platform::desktop::X11Input::open(display);
    const auto desktop = platform::desktop::X11Desktop::open(display);
    testsupport::OtherXProgram screen(display);
    if (input == nullptr || desktop == nullptr || !screen.connected()) {
        std::cerr << "corvane-error-boxes: cannot use the X display " << display << "\n";
        return 2;
    }
    // Each box by its caption: a new connection may get the window id of one that ended.
    const auto caption = [](int i) { return "Box " + std::to_string(i); };
    std::stop_source gave_up;
    std::jthread user([&] {
        for (int i = 0; i < count; ++i) {
            std::optional<Rect> box;
            const bool drawn = testsupport::poll_until([&] {
                for (const WindowInfo& w : desktop->top_level_windows())
                    if (w.name == caption(i) && w.mapped) box = w.rect;
                if (!box) return false;
                // Its button, the last thing it draws, is there.
                const std::uint32_t button = screen.screen_pixel(box->left + 260, box->top + 110);
                return (button >> 16 & 0xFF) >= 0xD5 && (button >> 16 & 0xFF) <= 0xDC;
            });
            if (!drawn || !input->send_key_combo("Return")) {
                gave_up.request_stop();
                return;
            }
        }
    });
    int answered = 0;
    for (int i = 0; i < count; ++i)
        if (platform::desktop::show_error_box(u"无法启动麦克风。", platform::utf8_to_utf16(caption(i)),
                                              gave_up.get_token()) == 1)
            ++answered;
    if (answered != count) std::cerr << "corvane-error-boxes: " << answered << " of " << count << " answered\n";
    return answered == count ? 0 : 1;
}
