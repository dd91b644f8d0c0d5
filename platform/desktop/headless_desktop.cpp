/*
 * Plays a desktop in memory: windows of ours and scripted windows of other programs share one
 * table, whose order is the stacking order. The base class handles the message queues, while this
 * code keeps the rows, frames, regions and screen state that the queries read back. Calls that
 * change a window of ours first check is_window, then edit its row under script_mutex_. That mutex
 * is not recursive, so window procedures, broadcasts and other locking methods run with it
 * released. Scripted changes of monitors, scale or compositing are stored first and broadcast
 * afterwards.
 */
#include "platform/desktop/headless_desktop.h"

#include <poll.h>

#include <algorithm>
#include <cmath>

#include "platform/desktop/remote_messages.h"
#include "platform/process.h"
#include "platform/window_messages.h"

namespace platform::desktop {

HeadlessDesktop::HeadlessDesktop(Clock clock, LogSink log)
    : QueuedDesktop(std::move(clock)),
      log_(std::move(log)),
      monitors_{Monitor{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1080}, .primary = true}} {}

HeadlessDesktop::~HeadlessDesktop() = default;

WindowHandle HeadlessDesktop::create_window(const WindowOptions& options, WindowProcedure procedure) {
    WindowHandle id = 0;
    {
        std::lock_guard lock(script_mutex_);
        id = next_id_++;
        // The row starts unmapped, so the first show_window(true) counts as a change and sends
        // wm::show_window.
        windows_.push_back(WindowInfo{.id = id,
                                      .class_name = options.class_name,
                                      .name = options.name,
                                      .pid = current_process_id(),
                                      .override_redirect = true,
                                      .rect = options.rect,
                                      .topmost = options.topmost,
                                      .click_through = options.click_through});
    }
    add_window(id, std::move(procedure));
    return id;
}

void HeadlessDesktop::destroy_window(WindowHandle window) {
    if (!is_window(window)) return;
    // The procedure runs while the row, region and frame still exist, so its handler can query the
    // window one last time. It runs without script_mutex_, because such a query locks it.
    deliver(window, wm::destroy, 0, 0);
    remove_window(window);
    std::lock_guard lock(script_mutex_);
    std::erase_if(windows_, [window](const WindowInfo& w) { return w.id == window; });
    regions_.erase(window);
    frames_.erase(window);
    if (foreground_ == window) foreground_ = 0;
}

namespace {

// The pointer refers into the vector: use it only while script_mutex_ is held and before any
// insertion or erasure.
WindowInfo* find_info(std::vector<WindowInfo>& windows, WindowHandle id) {
    const auto it = std::find_if(windows.begin(), windows.end(), [id](const WindowInfo& w) { return w.id == id; });
    return it == windows.end() ? nullptr : &*it;
}

}  // namespace

// The member pointer picks the column, as in &WindowInfo::cloaked, so the simple setters share one
// body. The is_window test is needed because the table also holds other programs' windows, which
// these setters must refuse. No message is sent.
template <typename Field>
bool HeadlessDesktop::set_info(WindowHandle window, Field WindowInfo::*field, const Field& value) {
    if (!is_window(window)) return false;
    std::lock_guard lock(script_mutex_);
    WindowInfo* info = find_info(windows_, window);
    if (info == nullptr) return false;
    info->*field = value;
    return true;
}

bool HeadlessDesktop::show_window(WindowHandle window, bool shown) {
    if (!is_window(window)) return false;
    // Only a real change is announced, and before the row changes: during the message, window_info
    // still reports the old state.
    if (const auto was = window_info(window); was && was->mapped != shown)
        deliver(window, wm::show_window, shown ? 1 : 0, 0);
    if (!shown) end_move_of(window, true);
    std::lock_guard lock(script_mutex_);
    // Looked up only now, since the procedure called above may have destroyed the window.
    WindowInfo* info = find_info(windows_, window);
    if (info == nullptr) return false;
    info->mapped = shown;
    // Showing a window that is already shown still moves it to the top.
    if (shown) {
        // Mapping raises it: the table is kept bottom first.
        WindowInfo raised = *info;
        // Erasing leaves info dangling, hence the copy taken first.
        std::erase_if(windows_, [window](const WindowInfo& w) { return w.id == window; });
        windows_.push_back(std::move(raised));
    }
    return true;
}

bool HeadlessDesktop::set_cloaked(WindowHandle window, bool cloaked) {
    return set_info(window, &WindowInfo::cloaked, cloaked);
}

bool HeadlessDesktop::set_topmost(WindowHandle window, bool topmost) {
    return set_info(window, &WindowInfo::topmost, topmost);
}

bool HeadlessDesktop::set_click_through(WindowHandle window, bool click_through) {
    return set_info(window, &WindowInfo::click_through, click_through);
}

// Only the rectangle changes: region and frame are relative to the window's own corner and move
// along with it.
bool HeadlessDesktop::place_window(WindowHandle window, const Rect& rect) {
    return set_info(window, &WindowInfo::rect, rect);
}

bool HeadlessDesktop::raise_window(WindowHandle window) {
    if (!is_window(window)) return false;
    std::lock_guard lock(script_mutex_);
    const WindowInfo* info = find_info(windows_, window);
    if (info == nullptr) return false;
    // The table is bottom first: the top is its end.
    WindowInfo raised = *info;
    std::erase_if(windows_, [window](const WindowInfo& w) { return w.id == window; });
    windows_.push_back(std::move(raised));
    return true;
}

bool HeadlessDesktop::stack_below(WindowHandle window, WindowHandle sibling) {
    if (!is_window(window) || window == sibling) return false;
    std::lock_guard lock(script_mutex_);
    const WindowInfo* moved = find_info(windows_, window);
    // Both rows are checked before anything is erased, so a refused call leaves the order
    // untouched.
    if (moved == nullptr || find_info(windows_, sibling) == nullptr) return false;
    WindowInfo kept = *moved;
    // Erased before the sibling is searched for, because erasing would invalidate an iterator
    // found earlier.
    std::erase_if(windows_, [window](const WindowInfo& w) { return w.id == window; });
    // The table is bottom first: right below is right before.
    const auto at =
        std::find_if(windows_.begin(), windows_.end(), [sibling](const WindowInfo& w) { return w.id == sibling; });
    // With the table A, B, C, stacking C below A first leaves A, B and then gives C, A, B.
    windows_.insert(at, std::move(kept));
    return true;
}

bool HeadlessDesktop::set_window_region(WindowHandle window, const std::optional<std::vector<Rect>>& region) {
    if (!is_window(window)) return false;
    std::lock_guard lock(script_mutex_);
    // An empty list is kept as a region that shows nothing, while nullopt drops the entry and
    // gives back the whole area.
    if (region) {
        regions_[window] = *region;
    } else {
        regions_.erase(window);
    }
    return true;
}

std::optional<std::vector<Rect>> HeadlessDesktop::window_region(WindowHandle window) {
    std::lock_guard lock(script_mutex_);
    if (const auto it = regions_.find(window); it != regions_.end()) return it->second;
    return std::nullopt;
}

// Every pixel of a frame shows here, so only a region or the cloak takes any away.
std::optional<std::vector<Rect>> HeadlessDesktop::visible_shape(WindowHandle window) {
    std::lock_guard lock(script_mutex_);
    const auto it = std::find_if(windows_.begin(), windows_.end(), [window](const WindowInfo& w) { return w.id == window; });
    // The cloak is tested before the region, which stays stored and applies again once the window
    // is uncloaked.
    if (it != windows_.end() && it->cloaked) return std::vector<Rect>{};
    if (const auto region = regions_.find(window); region != regions_.end()) return region->second;
    return std::nullopt;
}

bool HeadlessDesktop::put_frame(WindowHandle window, Frame frame, Frame* spare) {
    // The product is widened to size_t first: in 32 bits, 65536 × 65536 would wrap to 0 and match
    // an empty pixel vector.
    if (!is_window(window) || frame.pixels.size() != std::size_t{frame.width} * frame.height) return false;
    std::lock_guard lock(script_mutex_);
    // The first frame of a window finds a default entry made by operator[], so the spare then
    // receives an empty frame.
    Frame before = std::exchange(frames_[window], std::move(frame));
    if (spare != nullptr) *spare = std::move(before);
    return true;
}

std::optional<Frame> HeadlessDesktop::window_frame(WindowHandle window) {
    std::lock_guard lock(script_mutex_);
    const auto kept = frames_.find(window);
    const WindowInfo* info = find_info(windows_, window);
    if (kept == frames_.end() || info == nullptr) return std::nullopt;
    // What the window's area shows: the frame from its top-left, nothing beyond it.
    Frame shown{static_cast<std::uint32_t>(std::max(info->rect.width(), 0)),
                static_cast<std::uint32_t>(std::max(info->rect.height(), 0)), {}};
    // Pixels the frame does not cover stay 0, which is transparent. A 4 × 3 window with a 2 × 5
    // frame gives 12 pixels: columns 0 and 1 of rows 0 to 2 are copied, columns 2 and 3 stay 0.
    // The clamp above keeps an inverted rectangle from turning into a huge unsigned size.
    shown.pixels.assign(std::size_t{shown.width} * shown.height, 0);
    const Frame& f = kept->second;
    for (std::uint32_t y = 0; y < std::min(shown.height, f.height); ++y)
        for (std::uint32_t x = 0; x < std::min(shown.width, f.width); ++x)
            shown.pixels[std::size_t{y} * shown.width + x] = f.pixels[std::size_t{y} * f.width + x];
    return shown;
}

std::vector<Monitor> HeadlessDesktop::monitors() {
    std::lock_guard lock(script_mutex_);
    return monitors_;
}

Rect HeadlessDesktop::work_area() {
    {
        std::lock_guard lock(script_mutex_);
        if (work_area_) return *work_area_;
    }
    // Called after the block has released the lock, because the base method calls monitors(),
    // which takes it again.
    return Desktop::work_area();
}

float HeadlessDesktop::scale() {
    std::lock_guard lock(script_mutex_);
    return scale_;
}

bool HeadlessDesktop::compositing() {
    std::lock_guard lock(script_mutex_);
    return compositing_;
}

Taskbar HeadlessDesktop::taskbar() {
    std::lock_guard lock(script_mutex_);
    return taskbar_;
}

std::optional<Point> HeadlessDesktop::cursor_position() {
    std::lock_guard lock(script_mutex_);
    return cursor_;
}

WindowHandle HeadlessDesktop::foreground_window() {
    std::lock_guard lock(script_mutex_);
    return foreground_;
}

std::optional<WindowInfo> HeadlessDesktop::window_info(WindowHandle window) {
    std::lock_guard lock(script_mutex_);
    if (const WindowInfo* info = find_info(windows_, window)) return *info;
    return std::nullopt;
}

std::vector<WindowInfo> HeadlessDesktop::top_level_windows() {
    std::lock_guard lock(script_mutex_);
    return windows_;
}

NotificationState HeadlessDesktop::notification_state() {
    // The helpers used here lock for themselves, so the counter gets its own short lock. With no
    // foreground window the id is 0, which has no row, and the answer is accepts_notifications.
    const WindowHandle active = foreground_window();
    {
        std::lock_guard lock(script_mutex_);
        ++notification_queries_;
    }
    return notification_state_of(window_info(active));
}

WindowHandle HeadlessDesktop::find_window(std::string_view class_name) {
    std::lock_guard lock(script_mutex_);
    // The search runs from the bottom of the stack, so of several windows with this class the
    // lowest wins. Windows of ours are found too.
    for (const WindowInfo& w : windows_) {
        if (w.class_name == class_name) return w.id;
    }
    return 0;
}

bool HeadlessDesktop::activate_window(WindowHandle window) {
    std::lock_guard lock(script_mutex_);
    WindowInfo* info = find_info(windows_, window);
    if (info == nullptr) return false;
    // Only the row and the foreground change: the stacking order stays and no message is sent.
    info->minimized = false;
    info->mapped = true;
    foreground_ = window;
    return true;
}

bool HeadlessDesktop::post_to_program(WindowHandle window, std::uint32_t message, std::uintptr_t wparam) {
    std::lock_guard lock(script_mutex_);
    if (find_info(windows_, window) == nullptr) return false;
    // Nothing is delivered; the post is recorded for program_posts() to return.
    program_posts_.push_back({window, message, wparam});
    return true;
}

void HeadlessDesktop::set_monitors(std::vector<Monitor> monitors) {
    {
        std::lock_guard lock(script_mutex_);
        // Setting equal monitors again sends no message.
        if (monitors == monitors_) return;
        monitors_ = std::move(monitors);
    }
    // Sent once the lock is released and the new list is in place, so a window that reacts by
    // calling monitors() reads the new one.
    broadcast(wm::display_change, 0, 0);
}

void HeadlessDesktop::set_work_area(std::optional<Rect> area) {
    std::lock_guard lock(script_mutex_);
    work_area_ = area;
}

void HeadlessDesktop::set_scale(float scale) {
    {
        std::lock_guard lock(script_mutex_);
        if (scale == scale_) return;
        scale_ = scale;
    }
    // The message carries DPI, not the factor: 1.25 becomes 120. Rounding matters for factors such
    // as 1.1, where 105.6 becomes 106 and truncation would give 105.
    broadcast(wm::dpi_changed, wm::dpi_param(static_cast<std::uint32_t>(std::lround(scale * 96))), 0);
}

void HeadlessDesktop::set_compositing(bool compositing) {
    {
        std::lock_guard lock(script_mutex_);
        if (compositing == compositing_) return;
        compositing_ = compositing;
    }
    broadcast(wm::dwm_composition_changed, 0, 0);
}

void HeadlessDesktop::set_taskbar(Taskbar taskbar) {
    std::lock_guard lock(script_mutex_);
    taskbar_ = taskbar;
}

void HeadlessDesktop::set_foreground(WindowHandle window) {
    std::lock_guard lock(script_mutex_);
    foreground_ = window;
}

void HeadlessDesktop::set_cursor_position(std::optional<Point> at) {
    std::lock_guard lock(script_mutex_);
    cursor_ = at;
}

WindowHandle HeadlessDesktop::put_program_window(WindowInfo window) {
    std::lock_guard lock(script_mutex_);
    // Fresh ids come from the counter that create_window uses, so the two never hand out the same
    // one.
    if (window.id == 0) window.id = next_id_++;
    // A known id is replaced in place and keeps its stacking position; a new window goes on top.
    if (WindowInfo* info = find_info(windows_, window.id)) {
        *info = std::move(window);
        return info->id;
    }
    windows_.push_back(std::move(window));
    return windows_.back().id;
}

void HeadlessDesktop::remove_program_window(WindowHandle window) {
    std::lock_guard lock(script_mutex_);
    std::erase_if(windows_, [window](const WindowInfo& w) { return w.id == window; });
    // Clears the foreground so that it does not name a window without a row.
    if (foreground_ == window) foreground_ = 0;
}

bool HeadlessDesktop::pointer_moved(std::int32_t x, std::int32_t y, bool button_held) {
    // The position is recorded even when no move runs and the call returns false.
    set_cursor_position(Point{x, y});
    return move_pointer_to(x, y, button_held);
}

bool HeadlessDesktop::pointer_released() { return release_move(); }

bool HeadlessDesktop::receive_remote(WindowHandle window, std::uint32_t number, std::string_view name,
                                     std::uintptr_t wparam) {
    const auto message = accept_remote_message(number, name, log_);
    // A message that is not accepted is never posted. An accepted one goes out with lParam 0,
    // since no pointer from another program could be valid here.
    return message && post(window, *message, wparam, 0);
}

std::vector<HeadlessDesktop::ProgramPost> HeadlessDesktop::program_posts() const {
    std::lock_guard lock(script_mutex_);
    return program_posts_;
}

int HeadlessDesktop::notification_queries() const {
    std::lock_guard lock(script_mutex_);
    return notification_queries_;
}

// Sleeps until wake_fd is readable or the timeout passes; poll takes a negative timeout as no
// limit and 0 as no wait. The result is true whether the descriptor, the timeout or a signal ended
// the wait.
bool HeadlessDesktop::wait_for_events(int wake_fd, int timeout_ms) {
    pollfd fd{.fd = wake_fd, .events = POLLIN, .revents = 0};
    ::poll(&fd, 1, timeout_ms);
    return true;
}

}  // namespace platform::desktop
