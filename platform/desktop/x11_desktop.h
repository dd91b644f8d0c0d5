#pragma once
// The desktop on an X server, through xcb: override-redirect 32-bit ARGB windows (cloaked with
// empty bounding and input shapes), monitors from XRandR, the work area from _NET_WORKAREA, the
// foreground from _NET_ACTIVE_WINDOW and _NET_WM_PID, the scale from Xft.dpi, and other
// programs' windows found by WM_CLASS and reached with `_CORVANE_WM` client messages. A move
// with the pointer grabs it and moves the window itself. A window of ours that another program
// unmaps while the program shows it is mapped again, one that another program puts into a window
// of its own goes back to the root, one that another program destroys is told to its procedure
// (wm::destroy); all are logged. A lost connection is logged with its reason
// and ends the loop with kDesktopLost.
// The monitors, the scale and whether a compositing manager runs (the owner of _NET_WM_CM_S<n>)
// are asked once and then followed through the server's events (RandR, the root's properties,
// XFixes), so answering costs no round trip; the windows hear of each change as the Desktop
// interface says.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/queued_desktop.h"

struct xcb_client_message_event_t;
struct xcb_expose_event_t;
struct xcb_reparent_notify_event_t;

namespace platform::desktop {

// The Xft.dpi of an X resource database text / 96; 1 when it names none that is usable.
float scale_from_resources(std::string_view resources);
// That of the resources on the root window (RESOURCE_MANAGER), as the server says now.
float read_scale(xcb_connection_t* connection, xcb_window_t root);

// The X errors logged in a minute at most; the rest are counted and told with the next line.
inline constexpr int kXErrorLinesPerMinute = 20;

// Pixels at least this opaque (alpha of 255) are shown where no compositor blends the rest, and
// only they take clicks, compositor or not: the card, not its soft shadow.
inline constexpr std::uint32_t kOpaqueAlpha = 0xC0;
// The frame's pixels of `alpha` and more, as rectangles in bands of rows, top to bottom.
std::vector<Rect> opaque_parts(const Frame& frame, std::uint32_t alpha = kOpaqueAlpha);
// Where a compositor blends a frame, the alpha from which its pixels are its card: kOpaqueAlpha
// of its most opaque pixel's alpha (at least 1), so that a card drawn at part opacity (a fade)
// still takes clicks and its shadow, fainter still, does not.
std::uint32_t card_alpha(const Frame& frame);

class X11Desktop final : public QueuedDesktop {
public:
    // nullptr when the display cannot be opened.
    static std::shared_ptr<X11Desktop> open(const std::string& display, LogSink log = {});
    ~X11Desktop() override;

    WindowHandle create_window(const WindowOptions& options, WindowProcedure procedure) override;
    void destroy_window(WindowHandle window) override;
    bool show_window(WindowHandle window, bool shown) override;
    bool set_cloaked(WindowHandle window, bool cloaked) override;
    bool set_topmost(WindowHandle window, bool topmost) override;
    bool set_click_through(WindowHandle window, bool click_through) override;
    // The cursor font's arrow, hand2, xterm and fleur.
    bool set_cursor(WindowHandle window, Cursor cursor) override;
    bool raise_window(WindowHandle window) override;
    // The sibling must be a child of the root: ours, or another program's frame.
    bool stack_below(WindowHandle window, WindowHandle sibling) override;
    bool set_window_region(WindowHandle window, const std::optional<std::vector<Rect>>& region) override;
    std::optional<std::vector<Rect>> window_region(WindowHandle window) override;
    std::optional<std::vector<Rect>> visible_shape(WindowHandle window) override;
    // Put through shared memory (MIT-SHM) where the server offers it, without waiting for the
    // server to copy it, else with xcb_put_image in bands that fit the server's request size;
    // read back with xcb_get_image. Only the frame's card takes clicks (see card_alpha); without a
    // compositor the window is cut to its opaque part, and an uncovered window shows its last
    // frame again.
    bool put_frame(WindowHandle window, Frame frame, Frame* spare = nullptr) override;
    std::optional<Frame> window_frame(WindowHandle window) override;

    std::vector<Monitor> monitors() override;
    float scale() override;
    bool compositing() override;
    Taskbar taskbar() override;
    // Asked of the server: one round trip.
    std::optional<Point> cursor_position() override;
    WindowHandle foreground_window() override;
    std::optional<WindowInfo> window_info(WindowHandle window) override;
    std::vector<WindowInfo> top_level_windows() override;
    NotificationState notification_state() override;

    WindowHandle find_window(std::string_view class_name) override;
    bool activate_window(WindowHandle window) override;
    bool post_to_program(WindowHandle window, std::uint32_t message, std::uintptr_t wparam) override;

    // Off: frames go over the connection even where shared memory would serve (tests).
    void set_shared_memory_frames(bool on);

    // Sends a `_CORVANE_WM` of a registered message's name, as another program of the product
    // announces a change.
    bool post_name_to_program(WindowHandle window, std::string_view name);

    struct State;

protected:
    bool place_window(WindowHandle window, const Rect& rect) override;
    bool wait_for_events(int wake_fd, int timeout_ms) override;
    // An active pointer grab on the window while the left button is down.
    bool grab_pointer(WindowHandle window) override;
    void release_pointer() override;

private:
    explicit X11Desktop(std::unique_ptr<State> state, LogSink log);
    // Reads what the server sent so far, without waiting: a change of the desktop's answers is
    // applied and told to the windows at once, the rest waits for the loop. With `show_frames`
    // (never while a frame is being put) the windows show their frames again after a compositing
    // manager came or went.
    void take_events(bool show_frames);
    void take_events_once();
    // Whether the connection still serves; its loss is logged once, with the reason.
    bool connected();
    // After a compositing manager came or went: every window shows its frame again, whole or cut.
    void refresh_frames();
    // The server unmapped a window of ours at `sequence` (the last request of ours it had then
    // read): when the program still shows it, another program took it away, and it is mapped
    // again and the log says so.
    void map_again_if_taken(WindowHandle window, std::uint32_t sequence);
    // Another program destroyed a window of ours: it is forgotten, its procedure told, the log
    // says so.
    void window_destroyed(WindowHandle window);
    // A `_CORVANE_WM` message of another program to a window of ours, posted when accepted.
    void handle_program_message(const xcb_client_message_event_t& message);
    // Another program put a window of ours into a window of its own: it goes back to the root
    // where the program placed it, shown as it was, and the log says so.
    void take_back_if_reparented(const xcb_reparent_notify_event_t& reparent);
    // An uncovered window without a compositor shows its last frame again.
    void show_frame_again(const xcb_expose_event_t& expose);
    // The events read so far, each in its order: what the windows are told, and what the desktop
    // does itself (moves, windows taken away, frames shown again).
    void handle_waiting_events();

    std::unique_ptr<State> state_;
    const LogSink log_;
};

}  // namespace platform::desktop
