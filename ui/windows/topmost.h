#pragma once
// Topmost ordering: the candidate, toolbar and menu windows are kept above other programs'
// windows once per process, from the first show after all three presenters are bound, each on a
// timer of its own (1000, 1200 and 1400 ms) and painted again when pinned. A window made again
// after another program destroyed it is pinned once more the same way. UI thread only.

#include <cstdint>
#include <string_view>

#include "platform/window_channel.h"

namespace windows {

// Steps 0, 1 and 2 run on timers kFirstStepTimer + step; each pins one window.
inline constexpr std::uintptr_t kFirstStepTimer = 9100;
inline constexpr std::uint32_t kStepDelaysMs[3] = {1000, 1200, 1400};
inline constexpr int kCandidateStep = 0;
inline constexpr int kToolbarStep = 1;
inline constexpr int kMenuStep = 2;

// What pinning needs of the three windows' presenters.
class PinnedPresenters {
public:
    virtual ~PinnedPresenters() = default;
    virtual bool AllBound() const = 0;
    // The candidate window paints again when it shows a page.
    virtual void PaintCandidate() = 0;
    virtual void PaintToolbar() = 0;
    virtual bool MenuBound() const = 0;
    // Bound and visible.
    virtual bool MenuVisible() const = 0;
    virtual void RenderMenu() = 0;
};
// The pinning of the candidate, toolbar and menu windows, run once for the life of the object
// and once more for each of them made again.
class Pinning {
public:
    // `presenters` outlives the object.
    explicit Pinning(PinnedPresenters& presenters) : presenters_(presenters) {}
    Pinning(const Pinning&) = delete;
    Pinning& operator=(const Pinning&) = delete;

    // Asks for the pinning; whether the windows are pinned by now. Once they are, a window made
    // again later waits for its own step without undoing that: what shows beside them (the caret
    // indicator) is kept above as they are.
    bool RequestTopmostPinning(std::string_view reason);
    bool IsTopmostPinned() const { return done_; }
    // Keeps the menu window above at once, outside the staggering, and draws it again when it is
    // visible; nothing while the menu window or its presenter is missing. The reason only names
    // the caller.
    void PinMenuTopmost(std::string_view reason);
    bool IsMenuVisible() const { return presenters_.MenuVisible(); }
    // The steps left after this one.
    int ApplyTopmostStep(int step);
    // A timer of the window; true when it was a pinning step's.
    bool HandleTimer(platform::WindowHandle window, std::uintptr_t id);
    // The window of `step` was made again after another program destroyed it (`gone`, with the
    // timers it owned). Once the pinning has begun, the new window is pinned as the first was, on
    // its step's timer from now, and so are the steps whose timers went with `gone`; a step whose
    // timer still waits on a window that lives pins the new window when it comes. Before that,
    // the first staggering pins it. Called once the window is bound to its presenter.
    void WindowMadeAgain(int step, platform::WindowHandle gone);

private:
    void PinMenu();
    void Stagger(std::string_view reason);

    PinnedPresenters& presenters_;
    bool requested_ = false;
    bool done_ = false;   // the three were pinned once; never undone
    bool begun_ = false;  // the first staggering has started
    int outstanding_ = 0;
    // Per step: to run at the next staggering, and the window whose timer it waits for (0: none).
    bool due_[3] = {true, true, true};
    platform::WindowHandle waiting_on_[3] = {};
};

}  // namespace windows
