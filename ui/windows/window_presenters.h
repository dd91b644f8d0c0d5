#pragma once
// The drawing of the tool windows and the UI thread's state that goes with it: the candidate,
// toolbar and menu presenters, the toolbar window's decisions, the settings sync, the pinning
// above other windows, the full-screen watch and the companion programs. Made once by the
// program that owns the windows (a test makes its own) and handed by reference to the code that
// uses it; it outlives the windows. UI thread only, but for the companions.

#include <filesystem>

#include "ui/windows/candidate_window_presenter.h"
#include "ui/windows/companions.h"
#include "ui/windows/config_sync.h"
#include "ui/windows/floating_toolbar.h"
#include "ui/windows/menu_presenter.h"
#include "ui/windows/monitors.h"
#include "ui/windows/toolbar_presenter.h"
#include "ui/windows/topmost.h"

namespace windows {

class WindowPresenters final : public windows::PinnedPresenters {
public:
    // Companion programs start from `companions_folder` (empty: none start). `pinned`: what the
    // pinning asks of the presenters, nullptr: these presenters; it outlives the object.
    explicit WindowPresenters(std::filesystem::path companions_folder,
                              windows::PinnedPresenters* pinned = nullptr);
    ~WindowPresenters() override;
    WindowPresenters(const WindowPresenters&) = delete;
    WindowPresenters& operator=(const WindowPresenters&) = delete;

    // What the pinning asks of the three presenters.
    bool AllBound() const override;
    void PaintCandidate() override;
    void PaintToolbar() override;
    bool MenuBound() const override;
    bool MenuVisible() const override;
    void RenderMenu() override;

    windows::Companions companions;
    monitors::ExclusiveFullScreenWatch full_screen;
    windows::CandidateWindowPresenter candidate;
    floating_toolbar::ToolbarPresenter toolbar;
    windows::Pinning pinning;
    floating_toolbar::ToolbarWindow toolbar_window;
    windows::MenuPresenter menu;
    windows::ConfigSync sync;
};

}  // namespace windows
