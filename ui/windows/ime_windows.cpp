/*
 * Runs the server's tool windows on the UI thread: makes them, routes their messages, and remakes
 * one that is destroyed while the server lives. A message enters through the callback set in
 * create, goes to class_procedure, and from there to the procedure of the window it names, which
 * calls the presenters, the toolbar or the owner's view. The procedures share one State, kept
 * alive by the callbacks and emptied in place when ImeWindows is destroyed. Handles are kept
 * twice, in State and published through Global, and both must be updated together when a window is
 * made or lost.
 */
#include "ui/windows/ime_windows.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "config/config.h"
#include "config/settings.h"
#include "engine/schemes/virtual_keys.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/lifecycle/global_worker_host.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/lifecycle/lifecycle_worker.h"
#include "platform/exit_status.h"
#include "platform/pipe_kinds.h"
#include "platform/window_messages.h"
#include "ui/toolkit/window/window_messages.h"
#include "ui/windows/candidate_host.h"
#include "ui/windows/companions.h"
#include "ui/windows/menu_layout.h"
#include "ui/windows/window_presenters.h"

namespace windows {

// The UI thread's own state over the windows. The windows' procedure holds it, so that a message
// that comes after the object is gone finds it forgotten rather than freed.
struct ImeWindows::State {
    // Doubles as the sign that the state is live: routing and remaking both stop once it is
    // nullptr, and the destructor clears the other pointers along with it.
    platform::desktop::Desktop* desktop = nullptr;  // nullptr once forgotten
    WindowOwner* owner = nullptr;
    WindowPresenters* presenters = nullptr;
    ImeWindowHandles handles{};
    // Kept after the menu opens, because a later scale or monitor change shows the menu again from
    // the same anchor.
    monitors::Rect menu_anchor{};
    // Follows the view's own answer: true only after Show succeeded. Move messages are dropped
    // while it is false.
    bool caret_indicator_shown = false;
    // Filled from the estimated size during Create, before the toolbar's first rectangle is worked
    // out, and used again if the toolbar has to be remade.
    ToolbarBaseSize toolbar_base{};
};

namespace {

using UiState = ImeWindows::State;

// Asked anew at each use rather than stored. It gives nullptr both when the owner is forgotten and
// when the owner draws no indicator, so callers must test it.
CaretIndicatorView* indicator_view(UiState& s) { return s.owner != nullptr ? s.owner->CaretIndicator() : nullptr; }

// The flag is cleared even without a view, so later move messages are ignored either way.
void hide_indicator(UiState& s) {
    if (CaretIndicatorView* view = indicator_view(s)) view->Hide();
    s.caret_indicator_shown = false;
}

// Both tests stand for "no caret known". For example (0, 0) and (500, -10000) are missing, while
// (0, 5) and (500, -9999) are taken as real positions, so carets on monitors above or left of the
// primary one still work.
bool is_missing_caret(monitors::Point p) { return p.y < -9999 || (p.x == 0 && p.y == 0); }

// The indicator stays right below the candidate window when both are kept above others or
// neither is.
void restack_indicator(UiState& s, WindowHandle indicator) {
    // Nothing is restacked without a candidate window, or when the two handles are the same, since
    // a window cannot go below itself.
    const WindowHandle candidate = Global::candidate_host_window();
    if (s.desktop == nullptr || candidate == 0 || candidate == indicator) return;
    const auto above = s.desktop->window_info(candidate);
    const auto own = s.desktop->window_info(indicator);
    // Each window's information may be absent if it has just gone. With differing topmost states
    // the order is left alone, as the two are then in separate layers.
    if (above && own && above->topmost == own->topmost) s.desktop->stack_below(indicator, candidate);
}

// The show message hands over ownership of a heap record in its lparam, so whoever receives the
// message must free it exactly once. A null lparam is harmless here.
void free_caret_record(std::intptr_t lparam) {
    delete reinterpret_cast<Global::CaretIndicatorMessage*>(lparam);
}

std::intptr_t caret_state_procedure(UiState& s, WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                    std::intptr_t lparam) {
    switch (message) {
        // Only the published handle is cleared. The one in s.handles stays, because make_again
        // runs right after this and recognises the destroyed window by it.
        case platform::wm::destroy:
            // Queued show records are freed by the desktop as it drops them.
            Global::set_caret_state_window(0);
            return 0;
        case platform::wm::timer:
            // A tick that the view takes as its own ends the showing, so the flag must drop with
            // it. Other timer ids change nothing.
            if (CaretIndicatorView* view = indicator_view(s); view != nullptr && view->HandleTimer(wparam))
                s.caret_indicator_shown = false;
            return 0;
        case platform::kShowCaretIndicatorMessage: {
            const auto* record = reinterpret_cast<const Global::CaretIndicatorMessage*>(lparam);
            // The null test comes first because the last operand reads the record. An indicator
            // switched off in the settings, an inactive input method or a record marked uiless
            // makes the request invalid, and that also hides one already shown.
            const bool valid = record != nullptr && config::current_settings()->general.caret_state_indicator &&
                               s.presenters->toolbar_window.IsImeActive() && !record->uiless;
            // An invalid request ends the test at once, so a null record is not dereferenced for
            // its position.
            if (!valid || is_missing_caret({record->x, record->y}) ||
                s.presenters->full_screen.IsExclusiveFullScreen()) {
                hide_indicator(s);
            } else {
                // Pinning is asked for before drawing, because Show takes the answer as an
                // argument.
                const bool pinned = s.presenters->pinning.RequestTopmostPinning("show-caret-state");
                CaretIndicatorView* view = indicator_view(s);
                s.caret_indicator_shown = view != nullptr && view->Show(*record, {record->x, record->y}, pinned);
                if (s.caret_indicator_shown) restack_indicator(s, window);
            }
            // Reached from both branches, and only after Show has returned, since Show reads the
            // record by reference.
            free_caret_record(lparam);
            return 0;
        }
        case platform::kHideCaretIndicatorMessage:
            hide_indicator(s);
            return 0;
        case platform::wm::setting_change:
            // Shown in the old colours: the next show takes the new ones.
            if (windows::IsImmersiveColorSetChange(message, lparam)) hide_indicator(s);
            return 0;
        case platform::kMoveCaretIndicatorMessage: {
            // A move does not bring a hidden indicator back; only a show message does.
            if (!s.caret_indicator_shown) return 0;
            const monitors::Point caret{platform::caret_x(lparam), platform::caret_y(lparam)};
            CaretIndicatorView* view = indicator_view(s);
            // The order keeps pinning from being requested when there is nothing to move. A
            // missing caret, no view or a refused move all end in hiding, so the indicator does
            // not linger at an old place.
            if (is_missing_caret(caret) || view == nullptr ||
                !view->Move(caret, s.presenters->pinning.RequestTopmostPinning("move-caret-state"))) {
                hide_indicator(s);
            } else {
                restack_indicator(s, window);
            }
            return 0;
        }
        default: return 0;
    }
}

// Closes the open menu; a menu that was never drawn is only cloaked.
void close_menu(windows::MenuPresenter& menu, WindowHandle window, std::string_view why) {
    // Logged before anything changes, so the line describes the window as it was when the close
    // was asked for.
    diagnostic_log::log("menu hide on {} {}", why, DescribeMenuHost());
    if (menu.IsBound())
        menu.Hide();
    else
        SetWindowCloaked(window, true);
}

std::intptr_t menu_procedure(UiState& s, WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam) {
    // The presenter is offered each message before the tests below, so they see only what it
    // declined. An erase it has taken is answered with 1, which tells the system that the
    // background needs no further erasing.
    windows::MenuPresenter& menu = s.presenters->menu;
    // Pointer, timer and paint messages are the presenter's: its rows follow the pointer and act.
    if (menu.HandleMessage(message, wparam, lparam)) return message == platform::wm::erase_background ? 1 : 0;
    if (message == platform::kOpenLangbarMenuMessage) {
        // The caret alone anchors the menu: an empty rectangle at it.
        const std::int32_t x = platform::caret_x(lparam);
        const std::int32_t y = platform::caret_y(lparam);
        s.menu_anchor = {x, y, x, y};
        // An undrawn menu would be an invisible window that takes clicks: it stays cloaked.
        if (menu.IsBound()) {
            // Shown while still cloaked and uncloaked afterwards, so the menu is placed before the
            // user can see it.
            menu.Show(s.menu_anchor);
            SetWindowCloaked(window, false);
        }
    } else if (message == platform::wm::dpi_changed || message == platform::wm::display_change) {
        // Laid out at the new scale, or placed again on the monitors left: on a monitor taken
        // away, it comes onto the work area nearest its anchor.
        if (menu.IsVisible()) menu.Show(s.menu_anchor);
    } else if (message == platform::kClickElsewhereMessage && s.desktop != nullptr) {
        // The click is judged against the window's present rectangle and visible shape. If the
        // window's information cannot be had, the menu stays open.
        const auto info = s.desktop->window_info(window);
        if (info && windows::ClickClosesMenu(menu.IsVisible(), info->rect, s.desktop->visible_shape(window),
                                             {platform::caret_x(lparam), platform::caret_y(lparam)}))
            close_menu(menu, window, "click-outside");
    } else if (message == platform::wm::key_down && wparam == schemes::vk::escape && menu.IsVisible()) {
        // Escape counts only while the menu is visible; otherwise the key falls through and is
        // ignored.
        close_menu(menu, window, "escape");
    }
    return 0;
}

std::intptr_t toolbar_procedure(UiState& s, WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam) {
    floating_toolbar::ToolbarWindow& toolbar = s.presenters->toolbar_window;
    windows::ConfigSync& sync = s.presenters->sync;
    // Timer ticks are offered in turn to pinning, the first placement and auto-hide. Only an id
    // that none of them takes reaches the switch, where the relayout timer is handled.
    if (message == platform::wm::timer && s.presenters->pinning.HandleTimer(window, wparam)) return 0;
    // The first placement runs once, at the timer's first tick: the start-up corner with the
    // measured size.
    if (message == platform::wm::timer && wparam == kToolbarPlacementTimer && s.desktop != nullptr) {
        // Stopped before placing, so one tick is enough. make_again starts the same timer for a
        // new toolbar, which therefore also passes through here.
        s.desktop->kill_timer(window, kToolbarPlacementTimer);
        toolbar.Place(true);
        diagnostic_log::log("ftb first placement at the start corner");
        return 0;
    }
    if (message == platform::wm::timer && toolbar.HandleAutoHideTimer(wparam)) return 0;
    floating_toolbar::ToolbarPresenter& bar = s.presenters->toolbar;
    // The display or the scale changed: laid out again now, and once more when things settled.
    const auto relayout_soon = [&] {
        if (s.desktop == nullptr) return;
        // Stopping a pending timer before starting it again lets several changes in quick
        // succession end in one relayout instead of one for each.
        s.desktop->kill_timer(window, kToolbarRelayoutTimer);
        s.desktop->set_timer(window, kToolbarRelayoutTimer, std::chrono::milliseconds(1));
    };
    switch (message) {
        case platform::wm::setting_change:
            if (windows::IsImmersiveColorSetChange(message, lparam) && bar.IsReady()) bar.ApplyTheme();
            break;
        case platform::wm::display_change: relayout_soon(); break;
        case platform::wm::dpi_changed: {
            // The high word holds the new DPI, and 96 is a scale of 1. For example 144 gives 1.5
            // and 192 gives 2.0; a word of 0 gives 0, which is passed on as 0.
            const float scale = static_cast<float>(orvelui::wm::HighWord(wparam)) / 96.0F;
            if (bar.IsReady()) {
                bar.Relayout(scale > 0 ? scale : 0);
            } else {
                // A size measured at the old scale no longer holds.
                bar.ForgetContentSize();
                toolbar.Place(false, scale > 0 ? scale : 0);
            }
            // Runs for a ready and an unready bar alike; the tick itself then lays out only a bar
            // that is ready.
            relayout_soon();
            break;
        }
        case platform::wm::timer:
            if (wparam != kToolbarRelayoutTimer || s.desktop == nullptr) break;
            s.desktop->kill_timer(window, kToolbarRelayoutTimer);
            if (bar.IsReady()) bar.Relayout();
            break;
        case platform::kToolbarModeStateMessage:
            // Four flags are packed in the low bits and handed over in the order bit 2, bit 1, bit
            // 0, bit 3. For example a wparam of 13, binary 1101, gives 1, 0, 1, 1. Senders must
            // keep to the same bit positions.
            sync.SetToolbarModeState((wparam >> 2) & 1, (wparam >> 1) & 1, wparam & 1, (wparam >> 3) & 1);
            break;
        case platform::kToolbarIpaModeMessage: sync.SetToolbarIpaMode(wparam != 0 ? 1 : 0); break;
        case platform::kToolbarCapsLockMessage:
            // The toolbar shows the state before any client hears of it; every client learns it,
            // not only the one in front.
            sync.SetToolbarCapsLock(wparam != 0 ? 1 : 0);
            tsf_clients::broadcast(platform::kPushCapsLock, wparam != 0 ? u"1" : u"0", 0);
            break;
        case platform::kToolbarLanguageMessage: sync.SetToolbarJapanese(wparam != 0 ? 1 : 0); break;
        case platform::kRuleChangedMessage: bar.Rebuild(); break;
        case platform::kForegroundChangedMessage:
            // Here lparam carries a window handle, not a point as in the mouse and move messages.
            toolbar.CheckForegroundFullScreen(static_cast<WindowHandle>(lparam));
            break;
        case platform::wm::lbutton_down: {
            // The drag area is the bar's caption: a press there moves the window, never a button.
            const orvelui::PixelPoint p = orvelui::wm::PointOfParam(lparam);
            // The toolbar window has the first say on a press. Once it starts a move the bar is
            // not told, so no button is left pressed under the drag.
            if (!toolbar.PressStartsMove({p.x, p.y})) bar.HandleMessage(message, wparam, lparam);
            break;
        }
        case platform::wm::mouse_move:
        case platform::wm::lbutton_up:
        case platform::wm::mouse_leave:
            bar.HandleMessage(message, wparam, lparam);
            break;
        case platform::wm::move:
            toolbar.OnUserMoved({platform::caret_x(lparam), platform::caret_y(lparam)});
            break;
        // The result of kill_timer serves as the test for a relayout still pending, so an ordinary
        // drag goes straight to OnUserMoveEnded without a needless layout.
        case platform::wm::exit_size_move:
            // A display or scale change during the move is laid out before the card is clamped.
            if (s.desktop != nullptr && s.desktop->kill_timer(window, kToolbarRelayoutTimer) && bar.IsReady())
                bar.Relayout();
            toolbar.OnUserMoveEnded();
            break;
        default: break;
    }
    return 0;
}

std::intptr_t candidate_procedure(UiState& s, WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                  std::intptr_t lparam) {
    // Without a toolbar window the pinning steps run on the candidate window's timers.
    if (message == platform::wm::timer && s.presenters->pinning.HandleTimer(window, wparam)) return 0;
    floating_toolbar::ToolbarWindow& toolbar = s.presenters->toolbar_window;
    // Registering a name again yields the same id within a session, so it can be compared on each
    // message without being stored.
    if (message == platform::register_window_message(platform::kRuleChangedMessageName)) {
        // Passed to the lifecycle queue instead of being acted on here, and not shown to the
        // owner, as this returns before the owner's turn.
        lifecycle::post_rule_changed("");
        return 0;
    }
    if (message == Global::show_main_window_message()) {
        // Taken first thing, so that the next show request posts again.
        Global::take_show_request();
    } else if (message == platform::kClientActivatedMessage) {
        // The state is set before the visibility is applied, because the call after it works from
        // the new state. The caret indicator's show test reads the same state.
        toolbar.SetImeActive(true);
        toolbar.ApplyVisibility("wm-imeactivate");
    } else if (message == platform::kClientDeactivatedMessage) {
        toolbar.SetImeActive(false);
        toolbar.ApplyVisibility("wm-imedeactivate");
    }
    // The owner sees activation and show messages as well, after the steps above have run. Its
    // answer is not used, so it cannot stop the restacking below.
    if (s.owner != nullptr) s.owner->HandleCandidateHostMessage(message, wparam, lparam);
    // A show or a settled move raises the candidate window; the indicator goes back right below.
    const bool may_raise = message == Global::show_main_window_message() ||
                           message == Global::move_candidate_window_message() ||
                           (message == platform::wm::timer && wparam != kConfigSyncTimer);
    // The configuration timer is left out because it ticks every 300 ms and would restack the
    // indicator for nothing.
    if (may_raise && s.caret_indicator_shown) restack_indicator(s, Global::caret_state_window());
    return 0;
}

// The candidate, menu and toolbar windows are kept above others only once pinned; the caret-state
// window, click-through, is kept above from the start.
std::intptr_t class_procedure(UiState& s, WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                              std::intptr_t lparam) {
    // While a window is still being created its new handle is not stored yet, so a message sent at
    // that stage matches none of the tests below and is answered with 0.
    const WindowHandle candidate = Global::candidate_host_window();
    if (message == platform::wm::show_window && window == candidate && diagnostic_log::enabled())
        diagnostic_log::log("host WM_SHOWWINDOW showing={} reason={} {}", app::bool_text(wparam != 0), lparam,
                            DescribeCandidateHost());
    // Other programs find the windows by class, so configuration messages may reach the wrong one.
    if ((message == platform::kConfigChangedMessage || message == platform::kInputSchemeChangedMessage) &&
        window != candidate && platform::is_window(candidate)) {
        // Posted on rather than handled on the spot. The test that this window is not the
        // candidate keeps the message from circling, and with no live candidate window it takes
        // the usual route instead.
        platform::post_window_message(candidate, message, wparam, lparam);
        return 0;
    }
    // Once the state is forgotten no window is routed any more, so late messages cannot reach
    // presenters that may be gone.
    if (s.desktop != nullptr) {
        if (window == candidate) return candidate_procedure(s, window, message, wparam, lparam);
        if (window == Global::menu_window()) return menu_procedure(s, window, message, wparam, lparam);
        if (window == s.handles.toolbar) return toolbar_procedure(s, window, message, wparam, lparam);
        if (window == Global::caret_state_window()) return caret_state_procedure(s, window, message, wparam, lparam);
    }
    // The caret-state window's own destruction comes after its handle is gone.
    if (message == platform::kShowCaretIndicatorMessage) free_caret_record(lparam);
    return 0;
}

// Declared ahead because the two functions need each other: the callback set in create calls
// make_again, and make_again calls create.
void make_again(const std::shared_ptr<UiState>& state, WindowHandle gone);

// The callback holds its own share of the state, so the state outlives ImeWindows for as long as a
// callback remains. Callers must have a live desktop in the state and must test the result for 0,
// which means no window was made.
WindowHandle create(const std::shared_ptr<UiState>& state, std::string_view name, const monitors::Rect& rect,
                    bool click_through) {
    return state->desktop->create_window(
        {.class_name = std::string(kWindowClass),
         .name = std::string(name),
         .rect = rect,
         .topmost = click_through,
         .click_through = click_through},
        [state](WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
            // The window's own handling runs first, while the stored handles still name it. Were
            // it remade first, its destroy message would match no handle and its procedure would
            // be skipped.
            const std::intptr_t result = class_procedure(*state, window, message, wparam, lparam);
            if (message == platform::wm::destroy) make_again(state, window);
            return result;
        });
}

// Where start-up makes the candidate, menu and toolbar windows.
monitors::Rect candidate_start_rect(float scale) {
    // At a scale of 1.5 the side is 48, so the rectangle is (100, 100) to (148, 148).
    const int side = CandidateWindowSide(scale);
    return {100, 100, 100 + side, 100 + side};
}
monitors::Rect menu_start_rect(float scale) {
    const auto width = static_cast<std::int32_t>(std::trunc(kMenuStartWidth * scale));
    // At a scale of 1.5 the height is 2 × 232 × 1.5 = 696 and the width 360, giving (200, 200) to
    // (560, 896).
    const auto height = static_cast<std::int32_t>(std::trunc(2 * kMenuStartHeight * scale));
    return {200, 200, 200 + width, 200 + height};
}
// The shadow setting, primary monitor and taskbar are read at the call, so a toolbar remade later
// fits the present layout and not that of start-up.
monitors::Rect toolbar_start_rect(const UiState& s, float scale) {
    return ToolbarFirstRect(monitors::PrimaryMonitorRect(), s.toolbar_base,
                            config::current_settings()->general.floating_toolbar_shadow, scale,
                            monitors::TaskbarThickness());
}


std::string cloak_text(WindowHandle window) { return IsWindowCloaked(window) ? "yes(app)" : "no"; }

// Any X client may destroy any window, ours too: one destroyed under the server is made again as
// start-up made it (the toolbar goes to its start corner at the placement timer's tick) and
// pinned above other programs' windows as the first was, so that the server never serves on
// without it. Windows of an object that is gone are not.
void make_again(const std::shared_ptr<UiState>& state, WindowHandle gone) {
    UiState& s = *state;
    // This is what lets the windows close for good after the destructor has run: with no desktop
    // in the state, none is made again.
    if (s.desktop == nullptr) return;
    platform::desktop::Desktop& desktop = *s.desktop;
    WindowOwner& owner = *s.owner;
    ImeWindowHandles& h = s.handles;
    const float scale = monitors::ForegroundDpiScale();
    std::string_view name;
    WindowHandle made = 0;
    if (gone == h.candidate) {
        name = kCandidateWindowName;
        // The stored handle is replaced even when creation fails, so it becomes 0 and the dead
        // handle is not kept.
        made = h.candidate = create(state, name, candidate_start_rect(scale), false);
        // Published even when it is 0, so other code stops addressing the destroyed window.
        Global::set_candidate_host_window(made);
        if (made != 0) {
            ShowAsMade(desktop, name, made);
            owner.BindWindow(desktop, name, made);
            s.presenters->pinning.WindowMadeAgain(kCandidateStep, gone);
            // A timer belongs to its window, so the one on the destroyed window is no use to the
            // new one and must be started again.
            desktop.set_timer(made, kConfigSyncTimer, std::chrono::milliseconds(300));
        }
    } else if (gone == h.menu) {
        name = kMenuWindowName;
        made = h.menu = create(state, name, menu_start_rect(scale), false);
        Global::set_menu_window(made);
        if (made != 0) {
            ShowAsMade(desktop, name, made);
            owner.BindWindow(desktop, name, made);
            s.presenters->pinning.WindowMadeAgain(kMenuStep, gone);
        }
    } else if (gone == h.caret_state) {
        name = kCaretStateWindowName;
        // The new window starts hidden. With the flag left true, move messages would act on an
        // indicator that is not showing.
        s.caret_indicator_shown = false;
        made = h.caret_state = create(state, name, {0, 0, 1, 1}, true);
        Global::set_caret_state_window(made);
        if (made != 0) {
            ShowAsMade(desktop, name, made);
            owner.BindWindow(desktop, name, made);
        }
    } else if (gone == h.toolbar) {
        name = kToolbarWindowName;
        made = h.toolbar = create(state, name, toolbar_start_rect(s, scale), false);
        Global::attach_toolbar_window(made);
        // A failed creation detaches the toolbar by passing no desktop, the same form the
        // destructor uses.
        s.presenters->toolbar_window.AttachToolbarWindow(made != 0 ? &desktop : nullptr, made);
        if (made != 0) {
            ShowAsMade(desktop, name, made);
            owner.BindWindow(desktop, name, made);
            s.presenters->pinning.WindowMadeAgain(kToolbarStep, gone);
            // Must follow ShowAsMade, which leaves the window cloaked; this applies the visibility
            // the toolbar should have now.
            s.presenters->toolbar_window.ApplyVisibility("remade");
            desktop.set_timer(made, kToolbarPlacementTimer, std::chrono::milliseconds(200));
        }
    } else {
        // A window that matches no stored handle is not remade and leaves no log line.
        return;
    }
    if (made != 0)
        diagnostic_log::log("windows: the {} window {:#x} was destroyed; made again as {:#x}", name, gone, made);
    else
        diagnostic_log::log("windows: the {} window {:#x} was destroyed and cannot be made again", name, gone);
}

}  // namespace

void ShowAsMade(platform::desktop::Desktop& desktop, std::string_view name, WindowHandle window) {
    if (name == kCaretStateWindowName) {
        desktop.show_window(window, false);
        return;
    }
    // Cloaked before it is mapped, so that an undrawn window does not flash on the screen.
    SetWindowCloaked(window, true);
    desktop.show_window(window, true);
}

void WindowOwner::BindWindow(platform::desktop::Desktop&, std::string_view, WindowHandle) {}
bool WindowOwner::HandleCandidateHostMessage(std::uint32_t, std::uintptr_t, std::intptr_t) {
    return false;
}
CaretIndicatorView* WindowOwner::CaretIndicator() { return nullptr; }

void EndServer(app::ServerEnd& end, bool restart) {
    diagnostic_log::log("server end requested by key restart={}", restart);
    // A restart skips these steps and differs otherwise only in the exit status, by which whatever
    // started the process can tell the two apart.
    if (!restart) {
        windows::NotifySettingsOfExit();
        windows::CloseEmojiPanel();
        windows::CloseKeyboardPanel();
        windows::CloseHandwritingPanel();
    }
    end.end_server(restart ? platform::kExitRestart : platform::kExitStop);
}

int RegisterImeWindowMessages() {
    // Called for their effect alone. The ids are dropped because later code asks the same
    // functions for them.
    Global::show_main_window_message();
    Global::hide_main_window_message();
    Global::move_candidate_window_message();
    return 0;
}

int CandidateWindowSide(float scale) {
    // A scale of 1.25 gives 40. A scale of 0.2 gives 6.4, cut to 6 and raised to 8, so a tiny or
    // zero scale still leaves a window of usable size.
    return std::max(static_cast<int>(std::trunc(32.0 * scale)), 8);
}

// With a 1920 × 1080 primary monitor, a 200 × 40 base, the shadow, a scale of 1.5 and a taskbar of
// 48, the size is 312 × 72 and the gap 15. That gives x = 1920 - 15 - 312 = 1593 and y = 1080 - 15
// - 48 - 72 = 945. The taskbar's thickness is already in pixels and is not scaled.
monitors::Rect ToolbarFirstRect(const monitors::Rect& primary, ToolbarBaseSize base, bool shadow, float scale,
                                int taskbar_thickness) {
    const double margin = shadow ? 8 : 0;
    const auto width = static_cast<std::int32_t>(std::trunc((base.width + margin) * scale));
    const auto height = static_cast<std::int32_t>(std::trunc((base.height + margin) * scale));
    // A scale of zero or less keeps a gap of 10 pixels, though the size above is multiplied by the
    // scale as given.
    const auto gap = static_cast<std::int32_t>(std::lround((scale > 0 ? scale : 1.0) * 10));
    const std::int32_t x = primary.right - gap - width;
    const std::int32_t y = primary.bottom - gap - taskbar_thickness - height;
    return {x, y, x + width, y + height};
}

ImeWindows::ImeWindows(platform::desktop::Desktop& desktop, WindowOwner& owner)
    : state_(std::make_shared<State>()) {
    state_->desktop = &desktop;
    state_->owner = &owner;
    // The presenters' address is taken once and kept, so the owner must go on returning an object
    // that lives as long as this one.
    state_->presenters = &owner.Presenters();
}

ImeWindows::~ImeWindows() {
    UiState& s = *state_;
    // Taken before the state is emptied, since the last step still needs the presenters when
    // s.presenters is already nullptr.
    WindowPresenters& presenters = *s.presenters;
    Global::attach_toolbar_window(0);
    presenters.toolbar_window.AttachToolbarWindow(nullptr, 0);
    Global::set_caret_state_window(0);
    Global::set_menu_window(0);
    Global::set_candidate_host_window(0);
    // Emptied in place, not merely released: the windows' callbacks share this very object and
    // must find its desktop gone. Releasing the pointer alone would leave them with the old
    // addresses.
    s = State{};
    presenters.sync.ForgetWindows();
}

const ImeWindowHandles& ImeWindows::Handles() const { return state_->handles; }
monitors::Rect ImeWindows::MenuAnchorRect() const { return state_->menu_anchor; }
bool ImeWindows::IsCaretIndicatorShown() const { return state_->caret_indicator_shown; }

std::unique_ptr<ImeWindows> CreateImeWindows(platform::desktop::Desktop& desktop, WindowOwner& owner) {
    // The constructor is private and open to this friend only, so std::make_unique could not call
    // it.
    std::unique_ptr<ImeWindows> windows(new ImeWindows(desktop, owner));
    // On failure the object is destroyed here, and its destructor withdraws the handles that had
    // already been published.
    return windows->Create() ? std::move(windows) : nullptr;
}

bool ImeWindows::Create() {
    platform::desktop::Desktop& desktop = *state_->desktop;
    WindowOwner& owner = *state_->owner;
    UiState& s = *state_;
    const float scale = monitors::ForegroundDpiScale();
    ImeWindowHandles& h = s.handles;

    // Made and published before the others, because the replayed activation below is posted to it.
    h.candidate = create(state_, kCandidateWindowName, candidate_start_rect(scale), false);
    if (h.candidate == 0) return false;
    Global::set_candidate_host_window(h.candidate);
    owner.BindWindow(desktop, kCandidateWindowName, h.candidate);
    diagnostic_log::log("candidate host created {}", DescribeCandidateHost());
    {
        // Replays an activation that came before the window; it only posts to the windows.
        lifecycle::WindowPostingHost host;
        lifecycle::replay_deferred_activation(host);
    }

    h.menu = create(state_, kMenuWindowName, menu_start_rect(scale), false);
    if (h.menu == 0) return false;
    Global::set_menu_window(h.menu);

    const monitors::SizeDips estimate = floating_toolbar::EstimatedSize();
    // Must be set before toolbar_start_rect is called, which reads it from the state.
    s.toolbar_base = {estimate.width, estimate.height};
    const monitors::Rect toolbar_rect = toolbar_start_rect(s, scale);

    // Layered and click-through; shown and hidden, never cloaked.
    h.caret_state = create(state_, kCaretStateWindowName, {0, 0, 1, 1}, true);
    // The one window whose failure does not end start-up; its handle stays 0 and the rest goes on.
    if (h.caret_state != 0) {
        Global::set_caret_state_window(h.caret_state);
        ShowAsMade(desktop, kCaretStateWindowName, h.caret_state);
        owner.BindWindow(desktop, kCaretStateWindowName, h.caret_state);
    }

    h.toolbar = create(state_, kToolbarWindowName, toolbar_rect, false);
    if (h.toolbar == 0) return false;
    Global::attach_toolbar_window(h.toolbar);
    s.presenters->toolbar_window.AttachToolbarWindow(&desktop, h.toolbar);

    ShowAsMade(desktop, kCandidateWindowName, h.candidate);
    ShowAsMade(desktop, kMenuWindowName, h.menu);
    ShowAsMade(desktop, kToolbarWindowName, h.toolbar);
    // Bound once shown and cloaked, so that their drawing starts from the windows' real state.
    owner.BindWindow(desktop, kMenuWindowName, h.menu);
    owner.BindWindow(desktop, kToolbarWindowName, h.toolbar);
    // Comes after the toolbar has been cloaked and bound, so it has the last word on whether the
    // toolbar appears at start-up.
    s.presenters->toolbar_window.ApplyVisibility("startup");
    desktop.set_timer(h.candidate, kConfigSyncTimer, std::chrono::milliseconds(300));
    desktop.set_timer(h.toolbar, kToolbarPlacementTimer, std::chrono::milliseconds(200));
    return true;
}

int RunImeWindows(platform::desktop::Desktop& desktop, WindowOwner& owner) {
    // Held until the loop returns, so the windows are forgotten while the desktop, owned by the
    // caller, still exists.
    const std::unique_ptr<ImeWindows> windows = CreateImeWindows(desktop, owner);
    if (!windows) return 1;
    return desktop.run_loop();
}

bool SetWindowCloaked(WindowHandle window, bool cloak) {
    const auto desktop = platform::desktop::current_desktop();
    if (window == 0 || desktop == nullptr) return false;
    const bool done = desktop->set_cloaked(window, cloak);
    // Only the candidate window is logged. The actual state is read back from the desktop, so a
    // request that had no effect can be seen in the line.
    if (window == Global::candidate_host_window() && diagnostic_log::enabled())
        diagnostic_log::log("candidate-frame cloak requested={} hr={:#x} actual={} tick={}", app::bool_text(cloak),
                            done ? 0 : 0x80004005u, app::bool_text(IsWindowCloaked(window)),
                            monitors::TickMs());
    return done;
}

bool SetCandidateWindowCloaked(bool cloak) { return SetWindowCloaked(Global::candidate_host_window(), cloak); }

bool IsWindowCloaked(WindowHandle window) {
    const auto desktop = platform::desktop::current_desktop();
    // False also covers a zero handle or no desktop, so it does not prove that the window is
    // visible.
    if (window == 0 || desktop == nullptr) return false;
    const auto info = desktop->window_info(window);
    return info && info->cloaked;
}

std::string DescribeHostWindow(WindowHandle window) {
    const auto d = platform::desktop::current_desktop();
    const auto info = window != 0 && d != nullptr ? d->window_info(window) : std::nullopt;
    if (!info) return "host=none";
    const monitors::Rect& r = info->rect;
    // Judged from the handle alone, not asked of the desktop; the layered fields in the text below
    // all follow from it.
    const bool layered = window == Global::caret_state_window();
    const std::vector<monitors::Monitor> all = d->monitors();
    // Any overlap with one monitor is enough, but a shared edge is not: a window whose left is
    // 1920 is not on a monitor whose right is 1920.
    const bool on_monitor = std::any_of(all.begin(), all.end(), [&](const monitors::Monitor& m) {
        return r.left < m.bounds.right && m.bounds.left < r.right && r.top < m.bounds.bottom && m.bounds.top < r.bottom;
    });
    return fmt::format(
        "rect=({},{},{}x{}) client={}x{} on_monitor={} visible={} cloaked={} layered_attrs={} alpha={} "
        "lwa_flags={:#x} ex_layered={} ex_topmost={}",
        r.left, r.top, r.width(), r.height(), r.width(), r.height(), app::bool_text(on_monitor), app::bool_text(info->mapped),
        cloak_text(window), layered ? "ok" : "n/a", layered ? kCaretStateAlpha : 0, layered ? 2 : 0,
        app::bool_text(layered), app::bool_text(info->topmost));
}

// Puts the server's own idea of whether the candidate window is shown beside the desktop's facts,
// so a disagreement between them shows in a single log line.
std::string DescribeCandidateHost() {
    return fmt::format("logical_shown={} {}", app::bool_text(Global::candidate_window_visible()),
                       DescribeHostWindow(Global::candidate_host_window()));
}
std::string DescribeToolbarHost() { return DescribeHostWindow(Global::toolbar_window()); }
std::string DescribeMenuHost() { return DescribeHostWindow(Global::menu_window()); }

}  // namespace windows
