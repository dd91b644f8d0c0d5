#pragma once
// A message box on an X server: a small window of its own connection, drawn with pango and cairo.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/desktop_input.h"

namespace platform::desktop {

// How a box lays out its text on a monitor whose work area is `area`: at least 360 × 150, taller
// for a longer text (wrapped by word, a path too long for a line by character), and wider, up to
// 640, when the monitor is too short; a text that not even that holds shows up to the lines that
// fit and ends with "…".
// The sizes are at 96 dpi; `scale` (Xft.dpi / 96) makes them and the font larger.
struct MessageBoxLayout {
    int width = 0;
    int height = 0;
    std::string text;                // what it shows, UTF-8
    std::vector<std::string> lines;  // the same, line by line as wrapped
    double scale = 1;
};
MessageBoxLayout message_box_layout(const std::u16string& text, MessageBoxIcon icon, const Rect& area,
                                    double scale = 1);

// The box on the display DISPLAY names, on a connection of its own, with no desktop installed:
// its result (1 = OK, by its button, a key or the window manager's close button; 0 once `stop`
// closed it or another program destroyed it or closed its connection), or nullopt when no display
// can show it. It is centred, with a window manager's frame, on the monitor that holds the pointer,
// drawn at the scale of Xft.dpi, and only the left button on OK,
// Enter (the keypad's too), Escape and Space answer it. It takes the focus when it shows, and
// without a window manager again whenever the focus falls to nobody, as when another box closes.
std::optional<int> show_error_box(const std::u16string& text, const std::u16string& caption, std::stop_token stop,
                                  MessageBoxIcon icon = MessageBoxIcon::error);

}  // namespace platform::desktop
