#pragma once
// What a Windows program does to its main thread before it makes windows: per-monitor DPI
// awareness and a single-threaded COM apartment. Here neither exists, so both succeed.

namespace platform {

// Nothing to do; the desktop layer reads the scale itself.
void make_dpi_aware();
// Always true here.
bool enter_ui_apartment();
void leave_ui_apartment();

}  // namespace platform
