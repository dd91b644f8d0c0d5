#pragma once
// The part both desktops share: the windows of this process with one message queue per UI
// thread, refused past Desktop::kQueueLimit, the timers on a clock, and the loop that empties a
// queue. A desktop adds how its loop waits and what else it hears meanwhile.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/desktop/desktop.h"
#include "platform/unique_fd.h"

namespace platform::desktop {

// Milliseconds of a monotonic clock.
using Clock = std::function<std::uint64_t()>;
Clock steady_clock_ms();

class QueuedDesktop : public Desktop {
public:
    bool post(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;
    bool broadcast(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;
    bool is_window(WindowHandle window) const override;
    bool set_timer(WindowHandle window, std::uintptr_t id, std::chrono::milliseconds period) override;
    bool kill_timer(WindowHandle window, std::uintptr_t id) override;
    bool message_queued(WindowHandle window, std::uint32_t message) override;
    int run_loop() override;
    void post_quit(int code) override;
    bool begin_move(WindowHandle window, std::int32_t x, std::int32_t y) override;
    bool moving(WindowHandle window) override;
    // Placed by the program while the user moves it (laid out anew at another scale), the window
    // keeps that place and size: the move goes on from there.
    bool move_window(WindowHandle window, const Rect& rect) final;

    // Delivers what the calling thread's queue holds and the timers that are due, without
    // waiting; the number of messages handled.
    std::size_t pump();
    std::uint64_t now_ms() const override { return clock_(); }

protected:
    explicit QueuedDesktop(Clock clock);
    // Frees the records of every message still queued.
    ~QueuedDesktop() override;

    // A window of ours joins the calling thread's queue.
    void add_window(WindowHandle window, WindowProcedure procedure);
    // Its messages are dropped with their records, its timers end.
    void remove_window(WindowHandle window);
    // A window of ours that someone else destroyed: it is removed, then its procedure hears
    // wm::destroy, so that nothing the procedure does reaches the window that is gone. On the
    // window's thread.
    void forget_lost_window(WindowHandle window);
    // Hands a message straight to the window's procedure, on the calling thread.
    std::intptr_t deliver(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
    // The windows of ours, in the order they were made.
    std::vector<WindowHandle> own_windows() const;
    // Wakes the loops, so that they look at their queues and the clock again.
    void wake_all();

    // Moves and sizes a window of ours on the desktop.
    virtual bool place_window(WindowHandle window, const Rect& rect) = 0;
    // Takes the pointer for a move of the window: every pointer event goes to the move until
    // release_pointer. False when the pointer cannot be had or its left button is no longer down.
    virtual bool grab_pointer(WindowHandle window) = 0;
    virtual void release_pointer() = 0;
    // What the pointer does while a move runs, at a screen point: each motion moves the window by
    // the travel since the press, at the size it has (a motion without the button held ends the
    // move); the release ends it. False when no move runs.
    bool move_pointer_to(std::int32_t x, std::int32_t y, bool button_held);
    bool release_move();
    // The window no longer takes the move (hidden or gone): it ends; with `notify` the window
    // still hears of the end.
    void end_move_of(WindowHandle window, bool notify);
    // The window being moved; 0 when none.
    WindowHandle moved_window() const;

    // Waits until `wake_fd` is readable, the desktop has something to say or `timeout_ms` (-1:
    // no limit) ran out, and handles what the desktop said. False when the desktop is lost.
    virtual bool wait_for_events(int wake_fd, int timeout_ms) = 0;

private:
    struct Queued {
        WindowHandle window;
        std::uint32_t message;
        std::uintptr_t wparam;
        std::intptr_t lparam;
    };
    struct ThreadQueue {
        std::deque<Queued> messages;
        UniqueFd wake;  // an eventfd the loop waits on
    };
    struct Window {
        WindowProcedure procedure;
        std::shared_ptr<ThreadQueue> queue;
        std::thread::id thread;
    };
    struct Timer {
        WindowHandle window;
        std::uintptr_t id;
        std::uint64_t period;
        std::uint64_t due;
    };

    std::shared_ptr<ThreadQueue> queue_of_calling_thread();
    // Posts the message, or gives the one of its number still queued for the window the new
    // parameters: the receiver reads only the latest.
    bool post_latest(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
    // The next message or due timer of the calling thread's windows.
    std::optional<Queued> take_next(const std::shared_ptr<ThreadQueue>& queue);
    // Milliseconds until the calling thread's next timer; -1 without one.
    int next_timer_ms();
    static void signal(const ThreadQueue& queue);
    static void drain(const ThreadQueue& queue);

    const Clock clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::thread::id, std::shared_ptr<ThreadQueue>> queues_;
    std::map<WindowHandle, Window> windows_;
    std::vector<WindowHandle> window_order_;
    std::vector<Timer> timers_;
    std::optional<int> quit_code_;

    struct Move {
        WindowHandle window = 0;
        std::int32_t press_x = 0, press_y = 0;  // where the button went down
        // The window's rectangle then, or where the program would have put it then, had it placed
        // it during the move.
        Rect start{};
        std::int64_t dx = 0, dy = 0;  // the pointer's travel at the last motion
    };
    std::optional<Move> move_;
};

}  // namespace platform::desktop
