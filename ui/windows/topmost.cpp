#include "ui/windows/topmost.h"

#include <chrono>

#include "app/diagnostic_log.h"
#include "platform/desktop/desktop.h"
#include "session/view/window_requests.h"

namespace windows {
namespace {

const char* step_name(int step) {
    if (step == 0) return "candidate";
    if (step == 1) return "floating-toolbar";
    return "tray-menu";
}

void pin(platform::WindowHandle window) {
    const auto desktop = platform::desktop::current_desktop();
    if (window != 0 && desktop) desktop->set_topmost(window, true);
}

}  // namespace

// Pins the menu window and redraws the menu when it is shown.
void Pinning::PinMenu() {
    pin(Global::menu_window());
    if (presenters_.MenuVisible()) presenters_.RenderMenu();
}

void Pinning::Stagger(std::string_view reason) {
    if (!requested_ || done_ || in_progress_ || !presenters_.AllBound()) return;
    in_progress_ = true;
    const platform::WindowHandle toolbar = Global::toolbar_window();
    const platform::WindowHandle window = toolbar != 0 ? toolbar : Global::candidate_host_window();
    const auto desktop = platform::desktop::current_desktop();
    int set = 0;
    if (window != 0 && desktop) {
        for (int step = 0; step < 3; ++step)
            if (desktop->set_timer(window, kFirstStepTimer + step, std::chrono::milliseconds(kStepDelaysMs[step])))
                ++set;
    }
    outstanding_ = set;
    if (set > 0) {
        diagnostic_log::log("topmost staggered from reason={}: candidate +{}ms, floating-toolbar +{}ms, tray-menu +{}ms",
                            reason, kStepDelaysMs[0], kStepDelaysMs[1], kStepDelaysMs[2]);
        return;
    }
    diagnostic_log::log("topmost timers unavailable for reason={}, pinning inline", reason);
    outstanding_ = 3;
    for (int step = 0; step < 3; ++step) ApplyTopmostStep(step);
}

bool Pinning::RequestTopmostPinning(std::string_view reason) {
    requested_ = true;
    if (done_) return true;
    if (!presenters_.AllBound()) return false;
    Stagger(reason);
    return done_;
}

void Pinning::PinMenuTopmost(std::string_view) {
    const platform::WindowHandle menu = Global::menu_window();
    if (menu == 0 || !presenters_.MenuBound()) return;
    PinMenu();
}

int Pinning::ApplyTopmostStep(int step) {
    if (diagnostic_log::enabled()) diagnostic_log::log("topmost step {} applying", step_name(step));
    if (step == 0) {
        pin(Global::candidate_host_window());
        presenters_.PaintCandidate();
    } else if (step == 1) {
        pin(Global::toolbar_window());
        presenters_.PaintToolbar();
        if (presenters_.MenuVisible() && Global::menu_window() != 0) PinMenu();
    } else {
        PinMenu();
    }
    if (outstanding_ == 0) return 0;
    if (--outstanding_ == 0) done_ = true;
    return outstanding_;
}

bool Pinning::HandleTimer(platform::WindowHandle window, std::uintptr_t id) {
    if (id < kFirstStepTimer || id >= kFirstStepTimer + 3) return false;
    if (const auto desktop = platform::desktop::current_desktop()) desktop->kill_timer(window, id);
    ApplyTopmostStep(static_cast<int>(id - kFirstStepTimer));
    return true;
}

}  // namespace windows
