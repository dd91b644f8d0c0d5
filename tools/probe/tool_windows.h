#pragma once
// window toolbar | menu | indicator: the floating toolbar, the menu and the caret-state indicator
// drawn by their real presenters, headless on one 1920 × 1080 monitor at scale 1; prints what
// each shows and where, and can save its pixels.

#include <iosfwd>
#include <string_view>

#include "tools/probe/probe.h"

namespace probe {

inline constexpr const char* kToolWindowsUsage =
    "window toolbar [--ipa] [--caps] [--chooser] [--out PNG] | window menu [--anchor X,Y] [--out PNG] | "
    "window indicator TEXT [--side C] [--position P] [--caret X,Y] [--out PNG]";

bool is_tool_window(std::string_view name);
int tool_window_command(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err);

}  // namespace probe
