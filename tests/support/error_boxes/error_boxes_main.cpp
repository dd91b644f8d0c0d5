// corvane-error-boxes COUNT [AT_ONCE [TEXT]]: COUNT message boxes showing TEXT on the X display of
// DISPLAY, AT_ONCE of them (1 when not given) together, each on a thread and a connection of its
// own as the server shows them, and a user who presses Return once every box showing is drawn, box
// after box. Exits 0 when every box was answered, 1 when one was not drawn or closed within 30 s, 2
// when called wrongly; a fault in the boxes ends it as it would end the server.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/message_box.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/desktop/x11_input.h"
#include "platform/utf16.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_other_program.h"

int main(int argc, char** argv) {
    using platform::desktop::WindowInfo;
    const char* display = std::getenv("DISPLAY");
    const int count = argc >= 2 ? std::atoi(argv[1]) : 0;
    const int at_once = argc >= 3 ? std::atoi(argv[2]) : 1;
    const std::u16string text = platform::utf8_to_utf16(argc >= 4 ? argv[3] : "无法启动麦克风。");
    if (display == nullptr || count <= 0 || at_once <= 0 || argc > 4) {
        std::cerr << "usage: DISPLAY=<display> corvane-error-boxes COUNT [AT_ONCE [TEXT]]\n";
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
    // The drawn boxes among those numbered [first, end).
    const auto drawn_boxes = [&](int first, int end) {
        int drawn = 0;
        for (const WindowInfo& w : desktop->top_level_windows()) {
            if (!w.mapped || w.name.rfind("Box ", 0) != 0) continue;
            const int i = std::atoi(w.name.c_str() + 4);
            if (i < first || i >= end) continue;
            // Its button, the last thing it draws, is there, at its bottom right however tall its text made it.
            const std::uint32_t button = screen.screen_pixel(w.rect.right - 100, w.rect.bottom - 40);
            if ((button >> 16 & 0xFF) >= 0xD5 && (button >> 16 & 0xFF) <= 0xDC) ++drawn;
        }
        return drawn;
    };
    std::stop_source gave_up;
    int answered = 0;
    for (int first = 0; first < count && !gave_up.stop_requested(); first += at_once) {
        const int end = std::min(count, first + at_once);
        std::vector<std::optional<int>> results(static_cast<std::size_t>(end - first));
        {
            std::vector<std::jthread> boxes;
            for (int i = first; i < end; ++i)
                boxes.emplace_back([&, i] {
                    results[static_cast<std::size_t>(i - first)] =
                        platform::desktop::show_error_box(text, platform::utf8_to_utf16(caption(i)),
                                                          gave_up.get_token());
                });
            // The box mapped last has the focus; once it goes, the keys reach another, which takes
            // the focus then or is under the pointer.
            for (int left = end - first; left > 0; --left) {
                if (!testsupport::poll_until([&] { return drawn_boxes(first, end) == left; }) ||
                    !input->send_key_combo("Return") ||
                    !testsupport::poll_until([&] { return drawn_boxes(first, end) < left; })) {
                    gave_up.request_stop();
                    break;
                }
            }
        }
        for (const std::optional<int>& result : results) answered += result == 1 ? 1 : 0;
    }
    if (answered != count) std::cerr << "corvane-error-boxes: " << answered << " of " << count << " answered\n";
    return answered == count ? 0 : 1;
}
