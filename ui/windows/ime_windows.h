#pragma once
// The server's UI thread: the four tool windows (candidate, menu, caret state, floating toolbar)
// on the installed desktop, the procedure that routes each message to its window's host, and
// the loop. Every window and all state here belong to the UI thread; other threads only post.
// What later parts draw and decide (the presenters, the caret indicator, the candidate host's
// show, hide and move handling) plugs in through the small interfaces below; until then the
// windows exist, mapped and cloaked, and the paths that need them do nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop/desktop.h"
#include "session/view/window_requests.h"
#include "ui/windows/monitors.h"

namespace ime_windows {

using platform::WindowHandle;

inline constexpr std::string_view kWindowClass = "tarnwickime_windows";
inline constexpr std::string_view kCandidateWindowName = "tanrwickimecandwnd";
inline constexpr std::string_view kMenuWindowName = "tanrwickimemenuwnd";
inline constexpr std::string_view kCaretStateWindowName = "tarnwickimecaretstatewnd";
inline constexpr std::string_view kToolbarWindowName = "tanrwickimeftbwnd";

inline constexpr std::uintptr_t kConfigSyncTimer = 7;         // candidate window, 300 ms
inline constexpr std::uintptr_t kToolbarPlacementTimer = 4;   // toolbar, 200 ms, once
inline constexpr std::uintptr_t kToolbarRelayoutTimer = 10;   // toolbar, 1 ms, once: after a display or DPI change
inline constexpr std::uintptr_t kCaretIndicatorTimer = 1;     // caret-state window
// The menu's size in pixels when it was last shown; the menu window starts at twice its height.
inline constexpr int kMenuStartWidth = 240;
inline constexpr int kMenuStartHeight = 232;
// The caret-state window is drawn at this opacity.
inline constexpr int kCaretStateAlpha = 245;

// The caret-state indicator's drawing: shows, moves and hides the indicator window.
class CaretIndicatorView {
public:
    virtual ~CaretIndicatorView() = default;
    // Whether it is shown now.
    virtual bool Show(const Global::CaretIndicatorMessage& record, monitors::Point caret, bool pinned) = 0;
    virtual bool Move(monitors::Point caret, bool pinned) = 0;
    virtual void Hide() = 0;
    // Whether the timer was the indicator's.
    virtual bool HandleTimer(std::uintptr_t id) = 0;
};
// nullptr: none (shows fail, hides do nothing).
void SetCaretIndicatorView(std::shared_ptr<CaretIndicatorView> view);

// The candidate host's handling of a message beyond what this file does; true when handled.
using CandidateHostHandler = std::function<bool(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam)>;
void SetCandidateHostHandler(CandidateHostHandler handler);

// Binds a window's drawing to it as soon as it exists, told by the window's name; empty: nothing
// drawn.
using WindowBinder = std::function<void(platform::desktop::Desktop& desktop, std::string_view name, WindowHandle window)>;
void SetWindowBinder(WindowBinder binder);

// How the server ends from here: its orderly shut-down with this exit status. Without one the
// exit keys do nothing.
void SetServerEndHandler(std::function<void(int status)> handler);
// The exit keys: a stop first tells the settings window and closes the panels; then the server
// ends with the stop or restart status.
void EndServer(bool restart);

// The floating toolbar's size in DIPs before its first layout.
struct ToolbarBaseSize {
    double width = 0;
    double height = 0;
};
void SetToolbarBaseSize(ToolbarBaseSize size);

// ---- start-up ----

// Registers the candidate host's three messages; 0.
int RegisterImeWindowMessages();

struct ImeWindowHandles {
    WindowHandle candidate = 0;
    WindowHandle menu = 0;
    WindowHandle caret_state = 0;  // 0 when it could not be made: only the indicator is missing
    WindowHandle toolbar = 0;
};
// Makes the four windows on the desktop, publishes their handles, shows the candidate, menu and
// toolbar windows cloaked and starts the timers. nullopt when the candidate, menu or toolbar
// window cannot be made (windows made before stay).
std::optional<ImeWindowHandles> CreateImeWindows(platform::desktop::Desktop& desktop);
// The UI thread's body: the windows, then the loop. 1 when a window cannot be made, else the
// loop's code (1 also when the desktop is lost).
int RunImeWindows(platform::desktop::Desktop& desktop);
// Clears the published handles (the windows' desktop is about to close).
void ForgetImeWindows();

// ---- the geometry of the first layout ----

// The candidate window's side in pixels: max(trunc(32 × scale), 8).
int CandidateWindowSide(float scale);
// The toolbar's first rectangle: its size (8 DIPs more with the shadow) scaled, 10 px (scaled)
// from the primary monitor's right edge and above the taskbar.
monitors::Rect ToolbarFirstRect(const monitors::Rect& primary, ToolbarBaseSize base, bool shadow, float scale,
                                int taskbar_thickness);

// ---- the windows' procedure and state ----

std::intptr_t ImeWindowsClassProc(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                  std::intptr_t lparam);
bool SetWindowCloaked(WindowHandle window, bool cloak);
bool SetCandidateWindowCloaked(bool cloak);
bool IsWindowCloaked(WindowHandle window);
std::string DescribeHostWindow(WindowHandle window);
std::string DescribeCandidateHost();
std::string DescribeToolbarHost();
std::string DescribeMenuHost();
monitors::Rect GetMenuAnchorRect();
bool IsImeActive();
void SetImeActive(bool active);
bool IsCaretIndicatorShown();

}  // namespace ime_windows
