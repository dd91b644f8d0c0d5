#pragma once
// The desktop without a display: windows are entries in a table, the monitors, the scale, the
// taskbar, the foreground and other programs' windows are what the owner scripts, and the timers
// run on the clock it gives. Tests drive it with pump(); a server without a display runs its
// loop on it.

#include <vector>

#include "platform/desktop/queued_desktop.h"

namespace platform::desktop {

class HeadlessDesktop final : public QueuedDesktop {
public:
    // One 1920 × 1080 monitor with its whole area to work in, scale 1.
    explicit HeadlessDesktop(Clock clock = steady_clock_ms(), LogSink log = {});
    ~HeadlessDesktop() override;

    WindowHandle create_window(const WindowOptions& options, WindowProcedure procedure) override;
    void destroy_window(WindowHandle window) override;
    bool show_window(WindowHandle window, bool shown) override;
    bool set_cloaked(WindowHandle window, bool cloaked) override;
    bool set_topmost(WindowHandle window, bool topmost) override;
    bool set_click_through(WindowHandle window, bool click_through) override;
    // No pointer shows here: the shape is only accepted, and the pointer stands where the script
    // puts it.
    bool set_cursor(WindowHandle window, Cursor) override { return is_window(window); }
    bool raise_window(WindowHandle window) override;
    bool stack_below(WindowHandle window, WindowHandle sibling) override;
    bool set_window_region(WindowHandle window, const std::optional<std::vector<Rect>>& region) override;
    std::optional<std::vector<Rect>> window_region(WindowHandle window) override;
    std::optional<std::vector<Rect>> visible_shape(WindowHandle window) override;
    // The last frame is kept, cut to the window's size.
    bool put_frame(WindowHandle window, Frame frame, Frame* spare = nullptr) override;
    std::optional<Frame> window_frame(WindowHandle window) override;

    std::vector<Monitor> monitors() override;
    // The scripted one, else the primary monitor's.
    Rect work_area() override;
    float scale() override;
    bool compositing() override;
    Taskbar taskbar() override;
    std::optional<Point> cursor_position() override;
    WindowHandle foreground_window() override;
    std::optional<WindowInfo> window_info(WindowHandle window) override;
    std::vector<WindowInfo> top_level_windows() override;
    NotificationState notification_state() override;

    WindowHandle find_window(std::string_view class_name) override;
    bool activate_window(WindowHandle window) override;
    bool post_to_program(WindowHandle window, std::uint32_t message, std::uintptr_t wparam) override;

    // ---- the script: a change is told to the windows as the X11 desktop tells it ----
    void set_monitors(std::vector<Monitor> monitors);
    // The system's work area apart from the monitors, as where none can be read; nullopt: the
    // primary monitor's.
    void set_work_area(std::optional<Rect> area);
    void set_scale(float scale);
    // A compositing manager runs (from the start) or not.
    void set_compositing(bool compositing);
    void set_taskbar(Taskbar taskbar);
    void set_foreground(WindowHandle window);
    // Where the pointer stands; nullopt (as at the start): nowhere on this screen.
    void set_cursor_position(std::optional<Point> at);
    // Adds or replaces another program's window (by id; 0 gives it a fresh id). Its id.
    WindowHandle put_program_window(WindowInfo window);
    void remove_program_window(WindowHandle window);
    // The pointer as the user moves it, to a screen point: while a move runs (begin_move; the
    // pointer is always free to take here) a motion moves the window and the release ends the
    // move. False when no move runs.
    bool pointer_moved(std::int32_t x, std::int32_t y, bool button_held = true);
    bool pointer_released();
    // Another program sends a `_CORVANE_WM` to a window of ours; false when it is not taken.
    bool receive_remote(WindowHandle window, std::uint32_t number, std::string_view name, std::uintptr_t wparam);

    struct ProgramPost {
        WindowHandle window = 0;
        std::uint32_t message = 0;
        std::uintptr_t wparam = 0;
        bool operator==(const ProgramPost&) const = default;
    };
    std::vector<ProgramPost> program_posts() const;
    // How often the notification state was asked for.
    int notification_queries() const;

protected:
    bool place_window(WindowHandle window, const Rect& rect) override;
    bool wait_for_events(int wake_fd, int timeout_ms) override;
    bool grab_pointer(WindowHandle) override { return true; }
    void release_pointer() override {}

private:
    // Sets one field of a window's row; false when it is not a window of ours.
    template <typename Field>
    bool set_info(WindowHandle window, Field WindowInfo::*field, const Field& value);

    const LogSink log_;
    mutable std::mutex script_mutex_;
    std::vector<Monitor> monitors_;
    std::optional<Rect> work_area_;
    float scale_ = 1.0F;
    bool compositing_ = true;
    Taskbar taskbar_;
    WindowHandle foreground_ = 0;
    std::optional<Point> cursor_;
    WindowHandle next_id_ = 0x400001;
    std::vector<WindowInfo> windows_;  // ours and other programs', bottom first
    std::map<WindowHandle, std::vector<Rect>> regions_;
    std::map<WindowHandle, Frame> frames_;
    std::vector<ProgramPost> program_posts_;
    int notification_queries_ = 0;
};

}  // namespace platform::desktop
