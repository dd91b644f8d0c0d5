#pragma once
// The floating toolbar window on the desktop: what happens around the presenter when the user
// has moved the window. UI thread only.

#include "ui/windows/monitors.h"

namespace floating_toolbar {

// After the user's move: pulls the window back so that its card (the window less `insets`) lies
// on a work area, and says so in the log. True when it moved.
bool ClampAfterDrag(monitors::WindowHandle window, const monitors::Insets& insets);

}  // namespace floating_toolbar
