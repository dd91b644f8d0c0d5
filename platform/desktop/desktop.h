#pragma once
// The desktop the server's windows live on: its windows with one message queue per UI thread,
// timers, monitors and work areas, the foreground window, and the windows of other programs.
// Two desktops implement it: an X11 one for real use under any X server, and a headless one
// whose monitors and foreign windows a test scripts. Installed as the window channel, so that
// every post of the engine reaches the queue of the window's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exit_status.h"
#include "platform/window_channel.h"

namespace platform::desktop {

// Screen pixels; right and bottom lie outside the rectangle.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool empty() const { return left >= right || top >= bottom; }
    bool operator==(const Rect&) const = default;
};

// A screen pixel.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Monitor {
    Rect bounds{};
    Rect work_area{};  // the bounds less the panels' struts
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

enum class Edge { none, left, top, right, bottom };
// The panel that takes most room off the primary monitor.
struct Taskbar {
    Edge edge = Edge::none;
    std::int32_t thickness = 0;
    bool operator==(const Taskbar&) const = default;
};

// The shell's notification state, numbered as the shell numbers it.
enum class NotificationState : int {
    not_present = 1,
    busy = 2,
    running_d3d_full_screen = 3,
    presentation_mode = 4,
    accepts_notifications = 5,
    quiet_time = 6,
    app = 7,
};

// A top-level window as any program sees it: ours or another program's.
struct WindowInfo {
    WindowHandle id = 0;
    std::string class_name{};  // the class half of WM_CLASS
    std::string name{};
    int pid = 0;  // 0 when the window does not say
    bool override_redirect = false;
    Rect rect{};
    bool mapped = false;  // shown; a cloaked window is still shown
    bool cloaked = false;  // kept off the screen while shown (empty bounding and input shapes)
    bool minimized = false;
    bool captioned = false;  // the window manager gives it a title bar
    bool shell = false;      // a desktop or dock window
    bool full_screen = false;  // the window asked the window manager for the whole monitor
    bool bypass_compositor = false;  // it asks to bypass the compositor (games)
    bool topmost = false;  // a window of ours kept above other programs' windows
    bool click_through = false;  // a window of ours whose clicks reach the window below

    bool operator==(const WindowInfo&) const = default;
};

// The look of a window of ours when it is created. It starts unmapped.
struct WindowOptions {
    std::string class_name{};
    std::string name{};
    Rect rect{};
    bool topmost = true;         // kept above other windows
    bool click_through = false;  // clicks reach the window below
};

// The loop's code when the desktop is lost (the X server closed the connection or ended): the
// server's restart status, so that its watchdog starts it again at once, on the display if it
// is back, else without one.
inline constexpr int kDesktopLost = kExitRestart;

// The pointer's shape over a window of ours: X's arrow, hand, text and four-way move cursors.
enum class Cursor { arrow, hand, text, move };

// Handles one message of a window of ours on its thread; the result is what a send returns.
using WindowProcedure =
    std::function<std::intptr_t(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam)>;

// Pixels for a window of ours: premultiplied 0xAARRGGBB, rows top-down, width × height of them.
struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels{};
    bool operator==(const Frame&) const = default;
};

// What the desktop writes to the diagnostic log.
using LogSink = std::function<void(const std::string& line)>;

class Desktop : public WindowChannel {
public:
    // Past this many queued messages a thread's queue refuses posts.
    static constexpr std::size_t kQueueLimit = 10000;

    // Milliseconds of the clock its timers run on: monotonic. Callable from any thread.
    virtual std::uint64_t now_ms() const = 0;

    // ---- windows of ours: called on the thread that runs their loop ----

    // 0 when the window cannot be made. Its messages go to the calling thread's queue.
    virtual WindowHandle create_window(const WindowOptions& options, WindowProcedure procedure) = 0;
    // Its queued messages are dropped (their records freed) and its timers end.
    virtual void destroy_window(WindowHandle window) = 0;
    // Maps or unmaps the window; a topmost window is raised when mapped. When that changes whether
    // the program shows it, the window is first sent wm::show_window.
    virtual bool show_window(WindowHandle window, bool shown) = 0;
    virtual bool set_cloaked(WindowHandle window, bool cloaked) = 0;
    // Keeps the window above other programs' windows from now on (raised at once when shown).
    virtual bool set_topmost(WindowHandle window, bool topmost) = 0;
    // Whether clicks pass through the window to the one below (a cloaked window takes none either
    // way and keeps the choice for when it is uncloaked).
    virtual bool set_click_through(WindowHandle window, bool click_through) = 0;
    virtual bool move_window(WindowHandle window, const Rect& rect) = 0;
    // Limits the visible and clickable part of the window to these rectangles of its own
    // coordinates; nullopt gives it back its whole area. A cloaked window keeps it for when it
    // is uncloaked.
    virtual bool set_window_region(WindowHandle window, const std::optional<std::vector<Rect>>& region) = 0;
    // nullopt when the window has no region of its own.
    virtual std::optional<std::vector<Rect>> window_region(WindowHandle window) = 0;
    // Where the window takes clicks, in its own coordinates: its region, cut to the opaque part of
    // its frame (the card, not its soft shadow) where the desktop tells them apart (see
    // compositing); empty while it is cloaked; nullopt when all of it does. A click outside it
    // reaches the window below.
    virtual std::optional<std::vector<Rect>> visible_shape(WindowHandle window) = 0;
    // Shows the frame in the window from its top-left corner (what lies outside the window is
    // cut off). False when the window is not ours or the frame does not hold width × height
    // pixels. With `spare`, it receives the storage of the frame shown before (or an empty frame),
    // for the caller to fill the next one in without allocating anew.
    virtual bool put_frame(WindowHandle window, Frame frame, Frame* spare = nullptr) = 0;
    // What the window shows now, read back from the desktop; nullopt when it is not ours or has
    // shown no frame.
    virtual std::optional<Frame> window_frame(WindowHandle window) = 0;
    // The pointer's shape while it is over the window.
    virtual bool set_cursor(WindowHandle window, Cursor cursor) = 0;
    // Puts the window above every other window in the stacking order, without mapping it.
    virtual bool raise_window(WindowHandle window) = 0;
    // Puts the window right below `sibling` (ours or another program's) in the stacking order.
    virtual bool stack_below(WindowHandle window, WindowHandle sibling) = 0;
    // The user moves a shown window of ours with the pointer, whose button went down at the
    // screen point (x, y): from now on each motion moves the window by the pointer's travel
    // since the press, until the button comes up; placed by the program meanwhile (laid out anew
    // at another scale), it goes on from that place at that size. The window gets
    // wm::enter_size_move at once, wm::move after it moved and wm::exit_size_move at the end.
    // Hiding or destroying the window, a lost pointer or a motion without the button held end
    // the move too. False when it cannot start: the window is not a shown one of ours, the button
    // is no longer down, the pointer is taken, or another move runs.
    virtual bool begin_move(WindowHandle window, std::int32_t x, std::int32_t y) = 0;
    // Whether such a move runs on this window now.
    virtual bool moving(WindowHandle window) = 0;
    // A periodic timer: wm::timer with the id in wParam at each period; setting it again
    // restarts it.
    virtual bool set_timer(WindowHandle window, std::uintptr_t id, std::chrono::milliseconds period) = 0;
    virtual bool kill_timer(WindowHandle window, std::uintptr_t id) = 0;
    // Whether a message of this number waits in the window's queue (it is left there).
    virtual bool message_queued(WindowHandle window, std::uint32_t message) = 0;
    // Runs the calling thread's loop until post_quit: its code; kDesktopLost when the desktop is
    // lost.
    virtual int run_loop() = 0;
    // Ends every loop with the code. Callable from any thread.
    virtual void post_quit(int code) = 0;

    // ---- the desktop: callable from any thread ----

    // Posts the message to every window of ours, each on its own thread. lParam is 0 or points to
    // static storage: no one receiver owns it. False when a window's queue refused it.
    virtual bool broadcast(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) = 0;

    // The desktop tells its windows of its changes as they happen: wm::display_change when the
    // monitors change, wm::setting_change (setting_work_area) when a work area does,
    // wm::dpi_changed when the scale does and wm::dwm_composition_changed when a compositing
    // manager starts or stops.
    virtual std::vector<Monitor> monitors() = 0;
    // The system's work area, for when no monitor answers: the primary monitor's here (on X the
    // monitors fall back to the screen and its _NET_WORKAREA); empty without any monitor.
    virtual Rect work_area();
    // The desktop's DPI / 96.
    virtual float scale() = 0;
    // Whether a compositing manager blends the windows' transparent pixels with what lies below.
    // Without one a transparent pixel would show black, so the desktop shows only a frame's
    // opaque pixels: the rest of the window is cut away. With one or without, the rest takes no
    // clicks.
    virtual bool compositing() = 0;
    virtual Taskbar taskbar() = 0;
    // Where the pointer is now; nullopt where no pointer shows (or it is on another screen).
    virtual std::optional<Point> cursor_position() { return std::nullopt; }
    virtual WindowHandle foreground_window() = 0;
    virtual std::optional<WindowInfo> window_info(WindowHandle window) = 0;
    // Every top-level window, bottom first.
    virtual std::vector<WindowInfo> top_level_windows() = 0;
    // Running Direct3D full screen while the active window is a full-screen one that bypasses
    // the compositor; busy while it is full-screen without that; else accepting notifications.
    virtual NotificationState notification_state() = 0;
    // There is no remote session here.
    bool remote_session() const { return false; }

    // ---- other programs' windows ----

    // The first top-level window whose class is this one; 0 when none.
    virtual WindowHandle find_window(std::string_view class_name) = 0;
    // Restores the window and asks for it to become the foreground; false when that is refused.
    virtual bool activate_window(WindowHandle window) = 0;
    // Posts a parameterless message to another program's window; records never leave the
    // process, so only the message and wParam travel.
    virtual bool post_to_program(WindowHandle window, std::uint32_t message, std::uintptr_t wparam) = 0;
};

// The X11 desktop when $DISPLAY opens, else the headless one; says which in one log line.
std::shared_ptr<Desktop> open_desktop(const LogSink& log);

// Installs the desktop as the window channel; nullptr removes it. Returns the one it replaces.
std::shared_ptr<Desktop> install_desktop(std::shared_ptr<Desktop> desktop);
// The installed desktop; nullptr when none.
std::shared_ptr<Desktop> current_desktop();

// The notification state that the active window gives (see Desktop::notification_state).
NotificationState notification_state_of(const std::optional<WindowInfo>& active);

}  // namespace platform::desktop
