#pragma once
// window toolbar | menu | indicator: the floating toolbar, the menu and the caret-state indicator
// drawn by their real presenters into a window of the desktop, headless on one 1920 × 1080
// monitor at scale 1 or on the X display with --x11; prints what each shows and where, and can
// save its pixels.

#include <iosfwd>
#include <string_view>

#include "tools/probe/probe.h"

namespace probe {

inline constexpr const char* kToolWindowsUsage =
    "window toolbar [--ipa] [--caps] [--chooser] | window menu [--anchor X,Y] | "
    "window indicator TEXT [--side C] [--position P] [--caret X,Y]; each also [--x11] [--out PNG]";

bool is_tool_window(std::string_view name);
int tool_window_command(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err);

}  // namespace probe
