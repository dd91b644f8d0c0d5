/*
 * Queues messages per UI thread, keeps timers and pointer-driven window moves, and runs the loop
 * that feeds window procedures. A post appends to the queue of the thread that added the window
 * and writes that queue's eventfd; the thread's loop wakes, drains the descriptor and delivers
 * messages first, then due timers. One non-recursive mutex guards all of this state. Window
 * procedures and the place, grab and release hooks therefore run with it unlocked, since they may
 * call back in.
 */
#include "platform/desktop/queued_desktop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/window_messages.h"

namespace platform::desktop {

Clock steady_clock_ms() {
    return [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
}

QueuedDesktop::QueuedDesktop(Clock clock) : clock_(std::move(clock)) {}

QueuedDesktop::~QueuedDesktop() {
    std::lock_guard lock(mutex_);
    for (auto& [thread, queue] : queues_) {
        for (const Queued& m : queue->messages) dispose_message_record(m.message, m.lparam);
        queue->messages.clear();
    }
}

// Callers hold mutex_. The eventfd adds up its writes, so several signals before the loop wakes
// make one wake-up.
void QueuedDesktop::signal(const ThreadQueue& queue) {
    const std::uint64_t one = 1;
    if (queue.wake) [[maybe_unused]] const auto written = ::write(queue.wake.get(), &one, sizeof one);
}

// One read resets the counter to zero however many signals came; the descriptor is non-blocking,
// so with none pending it returns at once.
void QueuedDesktop::drain(const ThreadQueue& queue) {
    std::uint64_t count = 0;
    if (queue.wake) [[maybe_unused]] const auto got = ::read(queue.wake.get(), &count, sizeof count);
}

std::shared_ptr<QueuedDesktop::ThreadQueue> QueuedDesktop::queue_of_calling_thread() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<ThreadQueue>& queue = queues_[std::this_thread::get_id()];
    if (!queue) {
        queue = std::make_shared<ThreadQueue>();
        queue->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
    return queue;
}

void QueuedDesktop::add_window(WindowHandle window, WindowProcedure procedure) {
    // Fetched before the lock below, because queue_of_calling_thread takes the same mutex.
    std::shared_ptr<ThreadQueue> queue = queue_of_calling_thread();
    std::lock_guard lock(mutex_);
    windows_[window] = Window{std::move(procedure), std::move(queue), std::this_thread::get_id()};
    window_order_.push_back(window);
}

void QueuedDesktop::remove_window(WindowHandle window) {
    // Must come before the lock, which end_move_of takes itself. The window is not told, as its
    // queued messages are about to be dropped.
    end_move_of(window, false);
    std::vector<Queued> dropped;
    {
        std::lock_guard lock(mutex_);
        const auto it = windows_.find(window);
        if (it == windows_.end()) return;
        std::deque<Queued>& messages = it->second.queue->messages;
        for (auto m = messages.begin(); m != messages.end();) {
            // The queue is shared by all windows of the thread; messages for the others stay, in
            // order.
            if (m->window == window) {
                dropped.push_back(*m);
                m = messages.erase(m);
            } else {
                ++m;
            }
        }
        std::erase_if(timers_, [window](const Timer& t) { return t.window == window; });
        std::erase(window_order_, window);
        windows_.erase(it);
    }
    for (const Queued& m : dropped) dispose_message_record(m.message, m.lparam);
}

void QueuedDesktop::forget_lost_window(WindowHandle window) {
    // Copied out first, because remove_window erases the entry that holds it.
    WindowProcedure procedure;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = windows_.find(window); it != windows_.end()) procedure = it->second.procedure;
    }
    remove_window(window);
    // Called directly: deliver would no longer find the window.
    if (procedure) procedure(window, wm::destroy, 0, 0);
}

std::vector<WindowHandle> QueuedDesktop::own_windows() const {
    std::lock_guard lock(mutex_);
    return window_order_;
}

bool QueuedDesktop::post(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    ThreadQueue& queue = *it->second.queue;
    // The limit counts the messages of all the thread's windows together. On false nothing was
    // queued and the record behind lparam is not disposed of here.
    if (queue.messages.size() >= kQueueLimit) return false;
    queue.messages.push_back({window, message, wparam, lparam});
    signal(queue);
    return true;
}

bool QueuedDesktop::broadcast(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    bool all = true;
    // post stands left of &&, so one refusal does not keep the remaining windows from getting the
    // message.
    for (const WindowHandle window : own_windows()) all = post(window, message, wparam, lparam) && all;
    return all;
}

bool QueuedDesktop::post_latest(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam) {
    {
        std::lock_guard lock(mutex_);
        const auto it = windows_.find(window);
        if (it == windows_.end()) return false;
        // The message keeps its place in the queue and needs no new signal. The old lparam is
        // overwritten without disposal, so use this only for messages whose lparam owns no record.
        for (Queued& q : it->second.queue->messages) {
            if (q.window != window || q.message != message) continue;
            q.wparam = wparam;
            q.lparam = lparam;
            return true;
        }
    }
    return post(window, message, wparam, lparam);
}

bool QueuedDesktop::is_window(WindowHandle window) const {
    std::lock_guard lock(mutex_);
    return windows_.count(window) != 0;
}

bool QueuedDesktop::message_queued(WindowHandle window, std::uint32_t message) {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    const std::deque<Queued>& messages = it->second.queue->messages;
    return std::any_of(messages.begin(), messages.end(),
                       [&](const Queued& q) { return q.window == window && q.message == message; });
}

bool QueuedDesktop::set_timer(WindowHandle window, std::uintptr_t id, std::chrono::milliseconds period) {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    // As the system does, a period below 10 ms is taken as 10 ms.
    const std::uint64_t ms = static_cast<std::uint64_t>(std::max<std::int64_t>(period.count(), 10));
    // Setting an existing id again replaces that timer and restarts its period. A 3 ms period set
    // at clock 1000 falls due at 1010.
    std::erase_if(timers_, [&](const Timer& t) { return t.window == window && t.id == id; });
    timers_.push_back({window, id, ms, clock_() + ms});
    // The loop may be waiting with a longer timeout, or none, worked out before this timer
    // existed.
    signal(*it->second.queue);
    return true;
}

bool QueuedDesktop::kill_timer(WindowHandle window, std::uintptr_t id) {
    std::lock_guard lock(mutex_);
    // Ticks are made by take_next from timers_, not queued, so there is nothing to purge from the
    // queue.
    return std::erase_if(timers_, [&](const Timer& t) { return t.window == window && t.id == id; }) != 0;
}

void QueuedDesktop::post_quit(int code) {
    {
        std::lock_guard lock(mutex_);
        // The first code wins. It is not cleared afterwards, so every later run_loop returns it at
        // once.
        if (!quit_code_) quit_code_ = code;
    }
    wake_all();
}

void QueuedDesktop::wake_all() {
    std::lock_guard lock(mutex_);
    for (const auto& [thread, queue] : queues_) signal(*queue);
}

std::optional<QueuedDesktop::Queued> QueuedDesktop::take_next(const std::shared_ptr<ThreadQueue>& queue) {
    std::lock_guard lock(mutex_);
    // Timers get their turn only when the queue is empty, so a steady stream of messages holds
    // them back.
    if (!queue->messages.empty()) {
        Queued m = queue->messages.front();
        queue->messages.pop_front();
        return m;
    }
    const std::uint64_t now = clock_();
    const std::thread::id self = std::this_thread::get_id();
    Timer* next = nullptr;
    for (Timer& t : timers_) {
        if (t.due > now) continue;
        const auto owner = windows_.find(t.window);
        if (owner == windows_.end() || owner->second.thread != self) continue;
        // The longest overdue timer goes first; on a tie, the one earlier in timers_.
        if (next == nullptr || t.due < next->due) next = &t;
    }
    if (next == nullptr) return std::nullopt;
    // One tick however long the loop was away, as a system timer does.
    next->due = now + next->period;
    // With period 100 and due 1000, a call at 1350 gives this single tick and the next is due at
    // 1450.
    return Queued{next->window, wm::timer, next->id, 0};
}

int QueuedDesktop::next_timer_ms() {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = clock_();
    const std::thread::id self = std::this_thread::get_id();
    std::optional<std::uint64_t> wait;
    for (const Timer& t : timers_) {
        const auto owner = windows_.find(t.window);
        if (owner == windows_.end() || owner->second.thread != self) continue;
        // An overdue timer gives 0, so the wait ends at once; the unsigned subtraction would
        // otherwise wrap to a huge value.
        const std::uint64_t left = t.due > now ? t.due - now : 0;
        if (!wait || left < *wait) wait = left;
    }
    if (!wait) return -1;
    return static_cast<int>(std::min<std::uint64_t>(*wait, INT_MAX));
}

bool QueuedDesktop::begin_move(WindowHandle window, std::int32_t x, std::int32_t y) {
    const auto info = is_window(window) ? window_info(window) : std::nullopt;
    // One move at a time for the whole desktop. The grab comes last, so a failed check leaves the
    // pointer alone.
    if (!info || !info->mapped || moved_window() != 0 || !grab_pointer(window)) return false;
    {
        std::lock_guard lock(mutex_);
        move_ = Move{window, x, y, info->rect};
    }
    post(window, wm::enter_size_move, 0, 0);
    return true;
}

bool QueuedDesktop::moving(WindowHandle window) {
    // moved_window gives 0 when no move runs, so a zero handle must not match.
    return window != 0 && moved_window() == window;
}

WindowHandle QueuedDesktop::moved_window() const {
    std::lock_guard lock(mutex_);
    return move_ ? move_->window : 0;
}

namespace {

// Works in 64 bits and clamps each edge to half the 32-bit range, so that right minus left still
// fits: 1073741823 + 1073741824 = 2147483647. At the limit the size can shrink.
Rect shifted(const Rect& r, std::int64_t dx, std::int64_t dy) {
    const auto by = [](std::int32_t v, std::int64_t d) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v + d, INT32_MIN / 2, INT32_MAX / 2));
    };
    return {by(r.left, dx), by(r.top, dy), by(r.right, dx), by(r.bottom, dy)};
}

}  // namespace

bool QueuedDesktop::move_window(WindowHandle window, const Rect& rect) {
    {
        std::lock_guard lock(mutex_);
        // Takes the travel so far back out, so the next motion adds it again. Placed at left 200
        // with dx 30, start becomes 170; a motion to dx 35 then gives 205.
        if (move_ && move_->window == window) move_->start = shifted(rect, -move_->dx, -move_->dy);
    }
    return place_window(window, rect);
}

bool QueuedDesktop::move_pointer_to(std::int32_t x, std::int32_t y, bool button_held) {
    WindowHandle window = 0;
    Rect to{};
    {
        std::lock_guard lock(mutex_);
        if (!move_) return false;
        if (button_held) {
            // From the press, not from the last motion: a motion lost on the way costs nothing.
            move_->dx = std::int64_t{x} - move_->press_x;
            move_->dy = std::int64_t{y} - move_->press_y;
            window = move_->window;
            to = shifted(move_->start, move_->dx, move_->dy);
        }
    }
    // The release went astray (another program took it, or it came before the move began).
    if (!button_held) return release_move();
    // Fast motions leave one wm::move queued, carrying the newest corner.
    if (place_window(window, to)) post_latest(window, wm::move, 0, caret_param(to.left, to.top));
    return true;
}

bool QueuedDesktop::release_move() {
    std::optional<Move> move;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock, so of two callers just one releases the pointer and posts the
        // end.
        move.swap(move_);
    }
    if (!move) return false;
    release_pointer();
    post(move->window, wm::exit_size_move, 0, 0);
    return true;
}

void QueuedDesktop::end_move_of(WindowHandle window, bool notify) {
    {
        std::lock_guard lock(mutex_);
        // A move of another window goes on undisturbed.
        if (!move_ || move_->window != window) return;
        move_.reset();
    }
    release_pointer();
    if (notify) post(window, wm::exit_size_move, 0, 0);
}

std::intptr_t QueuedDesktop::deliver(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam) {
    // A copy, so the procedure may remove its own window while it runs.
    WindowProcedure procedure;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = windows_.find(window); it != windows_.end()) procedure = it->second.procedure;
    }
    if (!procedure) {
        // The window went away after the message was taken; its record would otherwise leak.
        dispose_message_record(message, lparam);
        return 0;
    }
    return procedure(window, message, wparam, lparam);
}

std::size_t QueuedDesktop::pump() {
    const std::shared_ptr<ThreadQueue> queue = queue_of_calling_thread();
    // Drain before taking messages: a post arriving later signals anew, while draining afterwards
    // could swallow its wake-up and leave it waiting.
    drain(*queue);
    std::size_t handled = 0;
    // Also handles what the procedures post meanwhile; a quit takes effect only once nothing is
    // left to take.
    while (const auto m = take_next(queue)) {
        deliver(m->window, m->message, m->wparam, m->lparam);
        ++handled;
    }
    return handled;
}

int QueuedDesktop::run_loop() {
    const std::shared_ptr<ThreadQueue> queue = queue_of_calling_thread();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (quit_code_) return *quit_code_;
        }
        pump();
        {
            std::lock_guard lock(mutex_);
            // Checked again because pump may have drained the signal of a quit posted since the
            // first check; waiting now could then miss it.
            if (quit_code_) return *quit_code_;
        }
        // A post since the pump has left the eventfd readable, so this wait returns at once.
        if (!wait_for_events(queue->wake.get(), next_timer_ms())) return kDesktopLost;
    }
}

}  // namespace platform::desktop
