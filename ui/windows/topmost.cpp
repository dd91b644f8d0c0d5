#include "ui/windows/topmost.h"

#include <chrono>

#include "app/diagnostic_log.h"
#include "platform/desktop/desktop.h"
#include "session/view/window_requests.h"
#include "ui/windows/candidate_window_presenter.h"
#include "ui/windows/menu_presenter.h"
#include "ui/windows/toolbar_presenter.h"

namespace topmost {
namespace {

class ProcessPresenters final : public PinnedPresenters {
public:
    bool AllBound() const override {
        return windows::CandidateWindowPresenter::Instance().IsBound() &&
               menu_window::MenuPresenter::Instance().IsBound() &&
               floating_toolbar::ToolbarPresenter::Instance().IsReady();
    }
    void PaintCandidate() override {
        if (windows::CandidateWindowPresenter::Instance().IsBound() && Global::candidate_window_visible())
            windows::CandidateWindowPresenter::Instance().Paint();
    }
    void PaintToolbar() override {
        if (floating_toolbar::ToolbarPresenter::Instance().IsReady()) floating_toolbar::ToolbarPresenter::Instance().Paint();
    }
    bool MenuBound() const override { return menu_window::MenuPresenter::Instance().IsBound(); }
    bool MenuVisible() const override {
        return menu_window::MenuPresenter::Instance().IsBound() && menu_window::MenuPresenter::Instance().IsVisible();
    }
    void RenderMenu() override { menu_window::MenuPresenter::Instance().Render(); }
};

struct State {
    std::shared_ptr<PinnedPresenters> presenters;
    bool requested = false;
    bool done = false;
    bool in_progress = false;
    int outstanding = 0;
    platform::WindowHandle timer_window = 0;
};

State& state() {
    static State s;
    return s;
}

PinnedPresenters& presenters() {
    static ProcessPresenters process;
    return state().presenters ? *state().presenters : process;
}

const char* step_name(int step) {
    if (step == 0) return "candidate";
    if (step == 1) return "floating-toolbar";
    return "tray-menu";
}

void pin(platform::WindowHandle window) {
    const auto desktop = platform::desktop::current_desktop();
    if (window != 0 && desktop) desktop->set_topmost(window, true);
}

// Pins the menu window and redraws the menu when it is shown.
void pin_menu() {
    pin(Global::menu_window());
    if (presenters().MenuVisible()) presenters().RenderMenu();
}

void stagger(std::string_view reason) {
    State& s = state();
    if (!s.requested || s.done || s.in_progress || !presenters().AllBound()) return;
    s.in_progress = true;
    const platform::WindowHandle toolbar = Global::toolbar_window();
    const platform::WindowHandle window = toolbar != 0 ? toolbar : Global::candidate_host_window();
    const auto desktop = platform::desktop::current_desktop();
    int set = 0;
    if (window != 0 && desktop) {
        for (int step = 0; step < 3; ++step)
            if (desktop->set_timer(window, kFirstStepTimer + step, std::chrono::milliseconds(kStepDelaysMs[step])))
                ++set;
    }
    s.outstanding = set;
    s.timer_window = set > 0 ? window : 0;
    if (set > 0) {
        diagnostic_log::log("topmost staggered from reason={}: candidate +{}ms, floating-toolbar +{}ms, tray-menu +{}ms",
                            reason, kStepDelaysMs[0], kStepDelaysMs[1], kStepDelaysMs[2]);
        return;
    }
    diagnostic_log::log("topmost timers unavailable for reason={}, pinning inline", reason);
    s.outstanding = 3;
    for (int step = 0; step < 3; ++step) ApplyTopmostStep(step);
}

}  // namespace

void SetPresenters(std::shared_ptr<PinnedPresenters> p) { state().presenters = std::move(p); }

bool RequestTopmostPinning(std::string_view reason) {
    State& s = state();
    s.requested = true;
    if (s.done) return true;
    if (!presenters().AllBound()) return false;
    stagger(reason);
    return s.done;
}

bool IsTopmostPinned() { return state().done; }

void PinMenuTopmost(std::string_view) {
    const platform::WindowHandle menu = Global::menu_window();
    if (menu == 0 || !presenters().MenuBound()) return;
    pin_menu();
}

bool IsMenuVisible() { return presenters().MenuVisible(); }

int ApplyTopmostStep(int step) {
    State& s = state();
    if (diagnostic_log::enabled()) diagnostic_log::log("topmost step {} applying", step_name(step));
    if (step == 0) {
        pin(Global::candidate_host_window());
        presenters().PaintCandidate();
    } else if (step == 1) {
        pin(Global::toolbar_window());
        presenters().PaintToolbar();
        if (presenters().MenuVisible() && Global::menu_window() != 0) pin_menu();
    } else {
        pin_menu();
    }
    if (s.outstanding == 0) return 0;
    if (--s.outstanding == 0) {
        s.done = true;
        s.timer_window = 0;
    }
    return s.outstanding;
}

bool HandleTimer(platform::WindowHandle window, std::uintptr_t id) {
    if (id < kFirstStepTimer || id >= kFirstStepTimer + 3) return false;
    if (const auto desktop = platform::desktop::current_desktop()) desktop->kill_timer(window, id);
    ApplyTopmostStep(static_cast<int>(id - kFirstStepTimer));
    return true;
}

void ResetForTesting() { state() = State{}; }

}  // namespace topmost
