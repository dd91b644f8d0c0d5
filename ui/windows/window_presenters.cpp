/*
 * Connects the presenters with each other and answers the pinning from their state, so that a step
 * does not paint a hidden candidate window or a toolbar that is bound but cannot draw.
 */
#include "ui/windows/window_presenters.h"

#include <utility>

#include "session/view/window_requests.h"

namespace windows {

// Members are made in the order of their declaration, and each takes references to earlier ones.
// The menu's second callback reaches `sync`, which is made after it, so it must not run during
// construction.
WindowPresenters::WindowPresenters(std::filesystem::path companions_folder, windows::PinnedPresenters* pinned)
    : companions(std::move(companions_folder)),
      toolbar(companions),
      pinning(pinned != nullptr ? *pinned : *this),
      toolbar_window(toolbar, pinning),
      menu(pinning, companions, [this](std::string_view reason) { toolbar_window.ApplyVisibility(reason); },
           [this] { sync.ApplyInputSchemeChangeMadeHere(); }),
      sync(candidate, toolbar, toolbar_window) {}

WindowPresenters::~WindowPresenters() = default;

bool WindowPresenters::AllBound() const { return candidate.IsBound() && menu.IsBound() && toolbar.IsBound(); }

void WindowPresenters::PaintCandidate() {
    if (candidate.IsBound() && Global::candidate_window_visible()) candidate.Paint();
}

void WindowPresenters::PaintToolbar() {
    if (toolbar.IsReady()) toolbar.Paint();
}

bool WindowPresenters::MenuBound() const { return menu.IsBound(); }
bool WindowPresenters::MenuVisible() const { return menu.IsBound() && menu.IsVisible(); }
void WindowPresenters::RenderMenu() { menu.Render(); }

}  // namespace windows
