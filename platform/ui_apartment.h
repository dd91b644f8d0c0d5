#pragma once
// What a Windows program does to its main thread before it makes windows: per-monitor DPI
// awareness and a single-threaded COM apartment. Here neither exists, so both succeed; tests can
// make entering the apartment fail to reach the caller's failure path.

namespace platform {

// Nothing to do; the desktop layer reads the scale itself.
void make_dpi_aware();
// true unless a failure was injected.
bool enter_ui_apartment();
void leave_ui_apartment();

void inject_apartment_failure_for_testing(bool fail);

}  // namespace platform
