#pragma once
// window toolbar | menu | indicator: the floating toolbar, the menu and the caret-state indicator
// drawn by their real presenters into a window of the desktop, headless on one 1920 × 1080
// monitor at scale 1 or on the X display with --x11 (kept up for --hold SECONDS); prints what each
// shows and where, and can save its pixels. The toolbar stands where the server first puts it.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop/desktop.h"
#include "tools/probe/probe.h"
#include "ui/toolkit/window/presenter.h"

namespace probe {

inline constexpr const char* kToolWindowsUsage =
    "window toolbar [--ipa] [--caps] [--chooser] | window menu [--anchor X,Y] | "
    "window indicator TEXT [--side C] [--position P] [--caret X,Y]; each also [--x11 [--hold SECONDS]] "
    "[--out PNG]";

// "X,Y" in whole pixels; false for anything else.
bool parse_point(const std::string& text, orvelui::PixelPoint& point);

// The headless desktop (one 1920 × 1080 monitor at scale 1), or with `x11` the X display of
// DISPLAY; nullptr, said on `err`, when that cannot be opened.
std::shared_ptr<platform::desktop::Desktop> open_probe_desktop(bool x11, std::ostream& err);

// Saves the pixels the desktop gives back for `window` as PNG and prints
// "png FILE WxH opaque=N colours=N"; false, said on `err`, when it cannot.
bool save_window_png(platform::desktop::Desktop& desktop, platform::WindowHandle window, const std::string& path,
                     std::ostream& out, std::ostream& err);

// "LEFT TOP WIDTH HEIGHT" in pixels.
std::string rect_text(const orvelui::PixelRect& r);

bool is_tool_window(std::string_view name);
int tool_window_command(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err);

}  // namespace probe
