#pragma once
// The monitors of an X screen, for the windows of ours that place themselves on one.

#include <xcb/xcb.h>

#include <vector>

#include "platform/desktop/desktop.h"

namespace platform::desktop {

// The monitors RandR 1.5 lists when `randr_monitors` (the caller has checked the version), else
// the root window whole; each with the work area of the current virtual desktop cut to it, and
// one of them primary.
std::vector<Monitor> read_monitors(xcb_connection_t* connection, const xcb_screen_t& screen, bool randr_monitors);

}  // namespace platform::desktop
