#pragma once
// The server's UI thread: the four tool windows (candidate, menu, caret state, floating toolbar)
// on the installed desktop, the procedure that routes each message to its window's host, and
// the loop. The windows and their state belong to an ImeWindows object on the UI thread; other
// threads only post.
// What the program draws and decides (the presenters, the caret indicator, the candidate host's
// show, hide and move handling) comes in through the small interfaces below, handed in when the
// windows are made; without them the windows exist, mapped and cloaked, and do nothing more.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/server_running.h"
#include "platform/desktop/desktop.h"
#include "session/view/window_requests.h"
#include "ui/windows/monitors.h"

namespace windows {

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

class WindowPresenters;

// Leaves a tool window just made as start-up leaves it: the caret-state window hidden, as it
// shows and hides by mapping and is never cloaked; the others mapped and cloaked.
void ShowAsMade(platform::desktop::Desktop& desktop, std::string_view name, WindowHandle window);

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

// What the windows ask of the program that owns them. Handed to CreateImeWindows, it must live
// until ForgetImeWindows. UI thread only; the defaults draw nothing and take no message.
class WindowOwner {
public:
    virtual ~WindowOwner() = default;
    // Binds a window's drawing to it as soon as it exists, told by the window's name.
    virtual void BindWindow(platform::desktop::Desktop& desktop, std::string_view name,
                            WindowHandle window);
    // The candidate host's handling of a message beyond what this file does; true when handled.
    virtual bool HandleCandidateHostMessage(std::uint32_t message, std::uintptr_t wparam,
                                            std::intptr_t lparam);
    // The caret-state indicator's drawing once its window is bound; nullptr: none (shows fail,
    // hides do nothing).
    virtual CaretIndicatorView* CaretIndicator();
    // The presenters and the state the windows' procedure works with.
    virtual WindowPresenters& Presenters() = 0;
};

// The exit keys: a stop first tells the settings window and closes the panels; then the server
// ends through `end` with the stop or restart status.
void EndServer(app::ServerEnd& end, bool restart);

// The floating toolbar's size in DIPs before its first layout.
struct ToolbarBaseSize {
    double width = 0;
    double height = 0;
};

// ---- start-up ----

// Registers the candidate host's three messages; 0.
int RegisterImeWindowMessages();

struct ImeWindowHandles {
    WindowHandle candidate = 0;
    WindowHandle menu = 0;
    WindowHandle caret_state = 0;  // 0 when it could not be made: only the indicator is missing
    WindowHandle toolbar = 0;
};
// The four windows and the UI thread's state over them (the menu's anchor, the indicator's shown
// flag, the toolbar's base size). The desktop is the installed one and, like the owner, outlives
// the object; destroying it clears the published handles (the windows' desktop is about to close).
class ImeWindows {
public:
    struct State;

    ~ImeWindows();
    ImeWindows(const ImeWindows&) = delete;
    ImeWindows& operator=(const ImeWindows&) = delete;

    // The windows now: one destroyed under the server is made again with a new handle.
    const ImeWindowHandles& Handles() const;
    // Where the menu was last asked to open.
    monitors::Rect MenuAnchorRect() const;
    bool IsCaretIndicatorShown() const;

private:
    friend std::unique_ptr<ImeWindows> CreateImeWindows(platform::desktop::Desktop&, WindowOwner&);
    ImeWindows(platform::desktop::Desktop& desktop, WindowOwner& owner);
    bool Create();

    std::shared_ptr<State> state_;  // shared with the windows' procedure
};

// Makes the four windows on the desktop, publishes their handles, shows the candidate, menu and
// toolbar windows cloaked and starts the timers. nullptr when the candidate, menu or toolbar
// window cannot be made.
std::unique_ptr<ImeWindows> CreateImeWindows(platform::desktop::Desktop& desktop, WindowOwner& owner);
// The UI thread's body: the windows, then the loop; the windows are forgotten when it ends. 1
// when a window cannot be made, else the loop's code (platform::desktop::kDesktopLost when the
// desktop is lost).
int RunImeWindows(platform::desktop::Desktop& desktop, WindowOwner& owner);

// ---- the geometry of the first layout ----

// The candidate window's side in pixels: max(trunc(32 × scale), 8).
int CandidateWindowSide(float scale);
// The toolbar's first rectangle: its size (8 DIPs more with the shadow) scaled, 10 px (scaled)
// from the primary monitor's right edge and above the taskbar.
monitors::Rect ToolbarFirstRect(const monitors::Rect& primary, ToolbarBaseSize base, bool shadow, float scale,
                                int taskbar_thickness);

// ---- the windows on the installed desktop ----

bool SetWindowCloaked(WindowHandle window, bool cloak);
bool SetCandidateWindowCloaked(bool cloak);
bool IsWindowCloaked(WindowHandle window);
std::string DescribeHostWindow(WindowHandle window);
std::string DescribeCandidateHost();
std::string DescribeToolbarHost();
std::string DescribeMenuHost();

}  // namespace windows
