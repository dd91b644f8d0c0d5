/*
 * Pins the candidate, toolbar and menu windows above others in separate timed steps and repaints
 * what each step raised. A request goes through Stagger, which claims the due steps and starts a
 * timer for them; HandleTimer passes each expiry to ApplyTopmostStep, which counts down the
 * outstanding steps. The pinning is done once none is outstanding or due. When a window is made
 * again, WindowMadeAgain marks the affected steps due and staggers them anew.
 */
#include "ui/windows/topmost.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/diagnostic_log.h"
#include "platform/desktop/desktop.h"
#include "session/view/window_requests.h"

namespace windows {
namespace {

const char* step_name(int step) {
    if (step == kCandidateStep) return "candidate";
    if (step == kToolbarStep) return "floating-toolbar";
    return "tray-menu";
}

void pin(platform::WindowHandle window) {
    const auto desktop = platform::desktop::current_desktop();
    // With no window or no desktop this does nothing, and the step that called it still counts as
    // applied.
    if (window != 0 && desktop) desktop->set_topmost(window, true);
}

}  // namespace

// Pins the menu window and redraws the menu when it is shown.
void Pinning::PinMenu() {
    pin(Global::menu_window());
    if (presenters_.MenuVisible()) presenters_.RenderMenu();
}

void Pinning::Stagger(std::string_view reason) {
    // Returns before touching the due flags, so the steps stay due for a later call once pinning
    // is requested and all presenters are bound.
    if (!requested_ || !presenters_.AllBound()) return;
    int due[3];
    int count = 0;
    for (int step = 0; step < 3; ++step)
        if (std::exchange(due_[step], false)) due[count++] = step;
    // Nothing due: every step waits for its timer or has run.
    if (count == 0) return;
    begun_ = true;
    const platform::WindowHandle toolbar = Global::toolbar_window();
    const platform::WindowHandle window = toolbar != 0 ? toolbar : Global::candidate_host_window();
    const auto desktop = platform::desktop::current_desktop();
    int set = 0;
    std::string steps;
    if (window != 0 && desktop) {
        for (int i = 0; i < count; ++i) {
            const int step = due[i];
            if (!desktop->set_timer(window, kFirstStepTimer + step, std::chrono::milliseconds(kStepDelaysMs[step])))
                continue;
            // Remembers which window carries the timer, so WindowMadeAgain can tell which steps
            // were lost with it.
            waiting_on_[step] = window;
            steps += fmt::format("{}{} +{}ms", set++ > 0 ? ", " : "", step_name(step), kStepDelaysMs[step]);
        }
    }
    if (set > 0) {
        outstanding_ += set;
        diagnostic_log::log("topmost staggered from reason={}: {}", reason, steps);
        return;
    }
    diagnostic_log::log("topmost timers unavailable for reason={}, pinning inline", reason);
    // Added in full before the loop because each step takes one off: three steps go 2, 1, 0.
    // Adding one at a time would reach 0 after the first step and report the pinning done too
    // early.
    outstanding_ += count;
    for (int i = 0; i < count; ++i) ApplyTopmostStep(due[i]);
}

bool Pinning::RequestTopmostPinning(std::string_view reason) {
    requested_ = true;
    // A window made again that still waits for its staggering gets it now.
    Stagger(reason);
    // Can already be true on the first request if the steps ran inline; with timers it turns true
    // only after the last one.
    return done_;
}

// Pins the menu at once, outside the steps, so neither the counter nor the due flags change.
void Pinning::PinMenuTopmost(std::string_view) {
    const platform::WindowHandle menu = Global::menu_window();
    if (menu == 0 || !presenters_.MenuBound()) return;
    PinMenu();
}

int Pinning::ApplyTopmostStep(int step) {
    if (diagnostic_log::enabled()) diagnostic_log::log("topmost step {} applying", step_name(step));
    if (step == kCandidateStep) {
        pin(Global::candidate_host_window());
        presenters_.PaintCandidate();
    } else if (step == kToolbarStep) {
        pin(Global::toolbar_window());
        presenters_.PaintToolbar();
        // The toolbar has just been raised, so a menu that is showing is pinned again after it and
        // is not left beneath.
        if (presenters_.MenuVisible() && Global::menu_window() != 0) PinMenu();
    } else {
        PinMenu();
    }
    if (step >= 0 && step < 3) waiting_on_[step] = 0;
    // A step applied with nothing outstanding must not take the counter below zero.
    if (outstanding_ == 0) return 0;
    // A window made again before the presenters were all bound still waits for its staggering.
    if (--outstanding_ == 0 && std::none_of(std::begin(due_), std::end(due_), [](bool due) { return due; }))
        done_ = true;
    return outstanding_;
}

bool Pinning::HandleTimer(platform::WindowHandle window, std::uintptr_t id) {
    if (id < kFirstStepTimer || id >= kFirstStepTimer + 3) return false;
    // Killed before the step runs, so that one timer applies its step and lowers the counter only
    // once.
    if (const auto desktop = platform::desktop::current_desktop()) desktop->kill_timer(window, id);
    ApplyTopmostStep(static_cast<int>(id - kFirstStepTimer));
    return true;
}

void Pinning::WindowMadeAgain(int step, platform::WindowHandle gone) {
    if (!begun_ || step < 0 || step >= 3) return;
    bool again = false;
    // Zero in waiting_on_ means no timer, so a zero `gone` must match nothing. Steps taken back
    // leave the counter because Stagger adds them again: losing a window with three timers goes
    // from 3 to 0 and back to 3.
    for (int s = 0; s < 3; ++s) {
        // Its timers went with the window.
        if (gone == 0 || waiting_on_[s] != gone) continue;
        waiting_on_[s] = 0;
        due_[s] = again = true;
        if (outstanding_ > 0) --outstanding_;
    }
    // A step still waiting on another window's timer needs nothing, since it looks up the window's
    // handle only when it runs and so finds the new one.
    if (waiting_on_[step] == 0) due_[step] = again = true;
    if (!again) return;
    // Only the new window waits: the pinning stays done for those already above.
    Stagger(fmt::format("remade-{}", step_name(step)));
}

}  // namespace windows
