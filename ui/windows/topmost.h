#pragma once
// Topmost ordering: the candidate, toolbar and menu windows are kept above other programs'
// windows once per process, from the first show after all three presenters are bound, each on a
// timer of its own (1000, 1200 and 1400 ms) and painted again when pinned. UI thread only.

#include <cstdint>
#include <string_view>

#include "platform/window_channel.h"

namespace windows {

// Steps 0, 1 and 2 run on timers kFirstStepTimer + step.
inline constexpr std::uintptr_t kFirstStepTimer = 9100;
inline constexpr std::uint32_t kStepDelaysMs[3] = {1000, 1200, 1400};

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
// The pinning of the candidate, toolbar and menu windows, run once for the life of the object.
class Pinning {
public:
    // `presenters` outlives the object.
    explicit Pinning(PinnedPresenters& presenters) : presenters_(presenters) {}
    Pinning(const Pinning&) = delete;
    Pinning& operator=(const Pinning&) = delete;

    // Asks for the pinning; whether the windows are pinned by now.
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

private:
    void PinMenu();
    void Stagger(std::string_view reason);

    PinnedPresenters& presenters_;
    bool requested_ = false;
    bool done_ = false;
    bool in_progress_ = false;
    int outstanding_ = 0;
};

}  // namespace windows
