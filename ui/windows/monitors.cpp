/*
 * Works out where windows may lie: it picks the monitor for a point or rectangle, derives scale
 * and half-size limits from it, and moves or clips rectangles to fit. The functions ask the
 * installed desktop anew at each call and fall back to a neutral answer when there is none.
 * Rectangles are half-open: right and bottom are the first pixels outside. A monitor is chosen by
 * largest overlap or by smallest distance, so a place off every screen still finds one. What lasts
 * between calls is the full-screen cache and the tallest height that the caller keeps for
 * candidate placement.
 */
#include "ui/windows/monitors.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <set>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/settings.h"

namespace monitors {
namespace {

using platform::desktop::current_desktop;
using platform::desktop::NotificationState;
using platform::desktop::WindowInfo;

std::vector<Monitor> all_monitors() {
    const auto desktop = current_desktop();
    return desktop ? desktop->monitors() : std::vector<Monitor>{};
}

// Handle 0 and an absent desktop give the same empty result as an unknown window, so callers test
// the optional alone.
std::optional<WindowInfo> info_of(WindowHandle window) {
    const auto desktop = current_desktop();
    if (!desktop || window == 0) return std::nullopt;
    return desktop->window_info(window);
}

// In a double: a distance across the whole 32-bit range squares past what 64 bits hold.
double squared_distance(const Rect& r, Point p) {
    // Distance from v to the half-open span: 0 inside, otherwise the steps to the nearest pixel
    // within. For 0 to 1920, 1919 gives 0, 1920 gives 1 and -5 gives 5.
    const auto gap = [](std::int64_t v, std::int64_t low, std::int64_t end) -> double {
        return static_cast<double>(v < low ? low - v : (v >= end ? v - end + 1 : 0));
    };
    const double dx = gap(p.x, r.left, r.right);
    const double dy = gap(p.y, r.top, r.bottom);
    return dx * dx + dy * dy;
}

// The strict comparison keeps the earlier monitor on a tie. The result is empty only when the list
// is.
std::optional<Monitor> nearest_to_point(const std::vector<Monitor>& monitors, Point p) {
    const Monitor* best = nullptr;
    double best_distance = 0;
    for (const Monitor& m : monitors) {
        const double d = squared_distance(m.bounds, p);
        if (best == nullptr || d < best_distance) {
            best = &m;
            best_distance = d;
        }
    }
    return best ? std::optional<Monitor>(*best) : std::nullopt;
}

std::int64_t overlap(const Rect& a, const Rect& b) {
    // A side can reach almost 2^32 pixels, and two of those would overflow when multiplied. Capped
    // at 2^31 each, the product is at most 2^62.
    constexpr std::int64_t kSide = std::int64_t{1} << 31;  // two such sides multiply within 64 bits
    const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
    const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
    return w > 0 && h > 0 ? std::min(w, kSide) * std::min(h, kSide) : 0;
}

// The monitor a window is on: the one it overlaps most, else the one nearest its centre.
std::optional<Monitor> nearest_to_rect(const std::vector<Monitor>& monitors, const Rect& r) {
    const Monitor* best = nullptr;
    // Starting from 0 means that a rectangle which merely touches a monitor does not count as on
    // it and goes to the distance rule.
    std::int64_t best_overlap = 0;
    for (const Monitor& m : monitors) {
        const std::int64_t o = overlap(m.bounds, r);
        if (o > best_overlap) {
            best = &m;
            best_overlap = o;
        }
    }
    if (best != nullptr) return *best;
    return nearest_to_point(monitors, CentreOf(r));
}

// The result is always positive, so it can be used as a divisor.
float desktop_scale() {
    const auto desktop = current_desktop();
    const float scale = desktop ? desktop->scale() : 0.0F;
    return scale > 0 ? scale : 1.0F;
}

}  // namespace

// The half sizes are in DIPs: a work area 1920 pixels wide at scale 2 gives 1920 * 0.5 / 2 = 480.
// A side under 2 pixels counts as 1, which keeps the halves above zero. The scale must be positive
// because it divides.
MonitorMetrics MonitorMetricsOf(float scale, const Rect& work) {
    MonitorMetrics m;
    m.scale = scale;
    m.work_area = work;
    const double width = work.width() < 2 ? 1.0 : work.width();
    const double height = work.height() < 2 ? 1.0 : work.height();
    m.half_width = width * 0.5 / scale;
    m.half_height = height * 0.5 / scale;
    return m;
}

namespace {

// Whether the rectangle lies wholly inside the union of the areas: every cell of the grid that
// the areas' edges cut it into lies in one of them.
bool inside_union(const Rect& r, const std::vector<Rect>& areas) {
    // An empty rectangle counts as inside. Past this check each set holds two different edges, so
    // the loops below have a next entry to step to.
    if (r.empty()) return true;
    // Only edges strictly inside the rectangle are added, so no cell is split by an area. A span
    // from 1900 to 1940 over monitors meeting at 1920 gives the cells 1900 to 1920 and 1920 to
    // 1940, each covered by one monitor though neither covers both.
    std::set<std::int32_t> xs{r.left, r.right};
    std::set<std::int32_t> ys{r.top, r.bottom};
    for (const Rect& a : areas) {
        for (const std::int32_t x : {a.left, a.right})
            if (x > r.left && x < r.right) xs.insert(x);
        for (const std::int32_t y : {a.top, a.bottom})
            if (y > r.top && y < r.bottom) ys.insert(y);
    }
    for (auto x = xs.begin(); std::next(x) != xs.end(); ++x) {
        for (auto y = ys.begin(); std::next(y) != ys.end(); ++y) {
            const bool covered = std::any_of(areas.begin(), areas.end(), [&](const Rect& a) {
                return a.left <= *x && *std::next(x) <= a.right && a.top <= *y && *std::next(y) <= a.bottom;
            });
            if (!covered) return false;
        }
    }
    return true;
}

// Any mode other than kWorkAreaMode selects the full bounds.
std::vector<Rect> areas_of(const std::vector<Monitor>& monitors, int mode) {
    std::vector<Rect> areas;
    for (const Monitor& m : monitors) areas.push_back(mode == kWorkAreaMode ? m.work_area : m.bounds);
    return areas;
}

}  // namespace

// The desktop's clock and the steady clock need not share a zero point, so ticks taken under
// different desktops must not be compared.
std::uint64_t TickMs() {
    if (const auto desktop = current_desktop()) return desktop->now_ms();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The desktop has one scale for all its monitors, so these four give the same value and ignore
// their arguments.
float ForegroundDpiScale() { return desktop_scale(); }
float WindowDpiScale(WindowHandle) { return desktop_scale(); }
float DpiScaleAtPoint(Point) { return desktop_scale(); }
float MonitorDpiScale(const Monitor&) { return desktop_scale(); }

// The flag tells the caller that the session is remote and the point was not used for the scale.
CaretScaleResult CaretScale(Point point) {
    const auto desktop = current_desktop();
    if (desktop && desktop->remote_session()) return {ForegroundDpiScale(), true};
    return {DpiScaleAtPoint(point), false};
}

// If no monitor is marked primary the first one stands in; without monitors the result is an empty
// rectangle.
Rect PrimaryMonitorRect() {
    const std::vector<Monitor> monitors = all_monitors();
    for (const Monitor& m : monitors) {
        if (m.primary) return m.bounds;
    }
    return monitors.empty() ? Rect{} : monitors.front().bounds;
}

Rect ForegroundMonitorRect() {
    const auto desktop = current_desktop();
    if (!desktop) return {};
    const std::vector<Monitor> monitors = desktop->monitors();
    // Without a foreground window the monitor nearest the origin is taken.
    const auto foreground = info_of(desktop->foreground_window());
    const auto monitor = foreground ? nearest_to_rect(monitors, foreground->rect) : nearest_to_point(monitors, {0, 0});
    return monitor ? monitor->bounds : Rect{};
}

// std::midpoint rounds toward its first argument: toward zero here.
Point CentreOf(const Rect& r) { return {std::midpoint(r.left, r.right), std::midpoint(r.top, r.bottom)}; }

std::optional<Monitor> MonitorAtPoint(Point point) { return nearest_to_point(all_monitors(), point); }

std::optional<Monitor> MonitorNearestRect(const Rect& rect) { return nearest_to_rect(all_monitors(), rect); }

Rect WorkAreaAtPoint(Point point) {
    const auto monitor = MonitorAtPoint(point);
    return monitor ? monitor->work_area : Rect{};
}

Rect SystemWorkArea() {
    const auto desktop = current_desktop();
    return desktop ? desktop->work_area() : Rect{};
}

Rect MonitorRect(const Monitor& monitor) { return monitor.bounds; }
Rect MonitorWorkArea(const Monitor& monitor) { return monitor.work_area; }

MonitorMetrics MonitorMetricsAtPoint(Point point) {
    const float scale = DpiScaleAtPoint(point);
    return MonitorMetricsOf(scale > 0 ? scale : 1.0F, WorkAreaAtPoint(point));
}

// The work area is that of the monitor nearest the window's centre. A window without information
// gets the metrics at the origin.
MonitorMetrics WindowMonitorMetrics(WindowHandle window) {
    const auto info = info_of(window);
    if (!info) return MonitorMetricsAtPoint({0, 0});
    return MonitorMetricsOf(WindowDpiScale(window), MonitorMetricsAtPoint(CentreOf(info->rect)).work_area);
}

// With a half width of 960, a length of 1200 becomes 960 and 700 stays. A half width that is not
// positive sets no limit.
double ClampToHalfWorkWidth(double length, const MonitorMetrics& metrics) {
    return metrics.half_width > 0 && metrics.half_width < length ? metrics.half_width : length;
}

double ClampToHalfWorkHeight(double length, const MonitorMetrics& metrics) {
    return metrics.half_height > 0 && metrics.half_height < length ? metrics.half_height : length;
}

bool ForegroundBelongsToProcess(int pid) {
    const auto desktop = platform::desktop::current_desktop();
    // Refusing pids of 0 and below keeps an unknown process from matching a window whose pid is
    // unknown too.
    if (pid <= 0 || !desktop) return false;
    const WindowHandle foreground = desktop->foreground_window();
    if (foreground == 0) return false;
    const auto info = desktop->window_info(foreground);
    return info && info->pid == pid;
}

int TaskbarThickness() {
    const auto desktop = current_desktop();
    if (!desktop) return 0;
    const platform::desktop::Taskbar taskbar = desktop->taskbar();
    return taskbar.edge == platform::desktop::Edge::none ? 0 : taskbar.thickness;
}

bool IsFullScreenWindow(WindowHandle window) {
    const auto info = info_of(window);
    if (!info || !info->mapped || info->minimized) return false;
    // The desktop, the panels and the shell's own hosts never count.
    static constexpr std::string_view kShellClasses[] = {"Progman", "WorkerW", "Shell_TrayWnd",
                                                         "XamlExplorerHostIslandWindow", "ForegroundStaging"};
    if (info->shell || std::find(std::begin(kShellClasses), std::end(kShellClasses), info->class_name) !=
                           std::end(kShellClasses))
        return false;
    const auto monitor = nearest_to_rect(all_monitors(), info->rect);
    if (!monitor) return false;
    const Rect& m = monitor->bounds;
    const Rect& r = info->rect;
    // A window reaching past the monitor's edges still counts, but one with a caption does not,
    // even if it covers everything.
    return r.left <= m.left && r.top <= m.top && r.right >= m.right && r.bottom >= m.bottom && !info->captioned;
}

bool CoversOwnMonitor(WindowHandle window) {
    const auto info = info_of(window);
    if (!info || info->minimized || !info->mapped || info->shell) return false;
    const auto monitor = nearest_to_rect(all_monitors(), info->rect);
    if (!monitor) return false;
    const Rect& m = monitor->bounds;
    const Rect& r = info->rect;
    // Unlike IsFullScreenWindow, each edge must lie within 2 pixels of the monitor's, in either
    // direction, and a caption does not matter. A window overhanging by 8 pixels fails here.
    const auto near = [](std::int32_t a, std::int32_t b) { return std::abs(a - b) <= 2; };
    return near(r.left, m.left) && near(r.top, m.top) && near(r.right, m.right) && near(r.bottom, m.bottom);
}

ExclusiveFullScreenCache::ExclusiveFullScreenCache(std::uint64_t (*now_ms)()) : now_ms_(now_ms) {}

bool ExclusiveFullScreenCache::query() {
    const std::uint64_t now = now_ms_();
    // An answer is reused for 300 ms: after a query at 1000, one at 1299 gets the stored result
    // and one at 1300 asks again. A last query of 0 means that none was made yet.
    if (last_query_ != 0 && now - last_query_ < 300) return last_result_;
    bool result = false;
    if (const auto desktop = current_desktop()) {
        const NotificationState state = desktop->notification_state();
        const WindowHandle foreground = desktop->foreground_window();
        // Only this state renews the window and tick that the busy branch compares with. After a
        // report at 1000, busy with the same foreground window still counts at 5999 and no longer
        // at 6000.
        if (state == NotificationState::running_d3d_full_screen) {
            full_screen_window_ = foreground;
            full_screen_tick_ = now;
            result = true;
        } else if (state == NotificationState::busy && foreground != 0 && foreground == full_screen_window_ &&
                   now - full_screen_tick_ < 5000) {
            // A game that briefly reports busy stays full-screen for 5 s after its last report.
            result = true;
        }
    }
    // A query at time 0 is stored as 1, since 0 would read as no query at all.
    last_query_ = now == 0 ? 1 : now;
    last_result_ = result;
    return result;
}

bool ExclusiveFullScreenWatch::IsExclusiveFullScreen() {
    const auto desktop = current_desktop();
    // A replaced desktop brings its own clock and windows, so the cached ticks and handle mean
    // nothing under it and the cache starts again. The weak reference does not keep the old
    // desktop alive.
    if (desktop_.lock() != desktop) {
        desktop_ = desktop;
        cache_ = ExclusiveFullScreenCache(&TickMs);
    }
    return cache_.query();
}

bool IsInUserMoveSize(WindowHandle window) {
    const auto desktop = current_desktop();
    return desktop && desktop->moving(window);
}

void ClampCandidatePosition(Point anchor, SizeDips size, Point& out, float scale, double min_width,
                            double& tallest_height) {
    const bool vertical = config::current_settings()->appearance.candidate_window_layout == "vertical";
    // The caller keeps this value between calls and it only grows here. Testing the fit with the
    // tallest list so far stops a vertical window from jumping between below and above the caret
    // as its height varies.
    if (vertical && size.height > tallest_height) tallest_height = size.height;
    const Rect work = WorkAreaAtPoint(anchor);
    float s = scale;
    // Written as a negation so that a NaN scale is replaced as well.
    if (!(s > 0)) s = DpiScaleAtPoint(anchor);
    if (!(s > 0)) s = 1.0F;
    // Wide: the caret is the client's and may lie anywhere in the 32-bit range.
    const std::int64_t below = std::lround(3.0 * s);
    const std::int64_t margin = std::lround(2.0 * s);
    std::int64_t x = anchor.x, y = std::int64_t{anchor.y} + below;
    const auto width = static_cast<std::int64_t>(std::ceil(std::max(min_width, size.width) * s));
    const auto fit_height = static_cast<std::int64_t>(std::ceil(s * (vertical ? tallest_height : size.height)));
    const auto height = static_cast<std::int64_t>(std::ceil(s * size.height));
    if (work.right - margin < x + width) x = work.right - width - margin;
    // Checked after the right edge, so a window wider than the work area keeps its left side in
    // view.
    if (x < work.left + margin) x = work.left + margin;
    if (y < work.top + margin) y = work.top + margin;
    if (work.bottom - margin < y + fit_height) {
        // Above the caret the real height counts, not the tallest, so the gap stays constant. At
        // scale 1 with the work area ending at 1080, y = 1000 and height 200, 1003 + 200 passes
        // 1078, so the window goes to 1000 - 24 - 200 = 776.
        y = anchor.y - std::lround(24.0 * s) - height;
        if (y < work.top + margin) y = work.top + margin;
    }
    out = {SaturateCoordinate(x), SaturateCoordinate(y)};
}

void ClampToForegroundMonitor(std::int32_t x, std::int32_t y, std::int32_t width, Point& out) {
    const Rect m = ForegroundMonitorRect();
    std::int64_t px = x, py = std::int64_t{y} + 3;
    if (px < m.left) px = std::int64_t{m.left} + 2;
    if (py < m.top) py = std::int64_t{m.top} + 2;
    if (px + width > m.right) px = std::int64_t{m.right} - width - 2;
    // The window's height is not passed in, so the default height decides. Including the 3 pixels
    // added above, a window of that height ends 29 pixels above the given y.
    if (py + kDefaultCandidateHeight > m.bottom) py = py - kDefaultCandidateHeight - 32;
    out = {SaturateCoordinate(px), SaturateCoordinate(py)};
}

bool IsRectOnMonitors(const Rect& rect, int mode) {
    // With no desktop there is nothing to lie outside of; KeepRectOnMonitors likewise moves
    // nothing then.
    if (!current_desktop()) return true;
    return inside_union(rect, areas_of(all_monitors(), mode));
}

// Returns true only if `rect` was moved. The insets describe margins that may hang off the screen;
// only the part within them is tested and fitted, and the whole rectangle then shifts with its
// size unchanged. `out_monitor` is set once a monitor has been picked, even if no shift follows.
bool KeepRectOnMonitors(Rect& rect, int mode, std::optional<Monitor>* out_monitor, const Insets& insets) {
    Rect inner{rect.left + insets.left, rect.top + insets.top, rect.right - insets.right, rect.bottom - insets.bottom};
    // Insets that consume the whole rectangle are ignored.
    if (inner.empty()) inner = rect;
    if (!current_desktop()) return false;
    const std::vector<Monitor> monitors = all_monitors();
    if (inside_union(inner, areas_of(monitors, mode))) return false;
    const auto monitor = nearest_to_point(monitors, CentreOf(inner));
    if (!monitor) return false;
    if (out_monitor != nullptr) *out_monitor = monitor;
    const Rect area = mode == kWorkAreaMode ? monitor->work_area : monitor->bounds;
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // does not permit; a part wider than the area is aligned to its left edge. For example, an
    // inner part from 1716 to 1924 on an area ending at 1920 moves to 1920 - 208 = 1712, a shift
    // of -4.
    const std::int32_t left = std::clamp(inner.left, area.left, std::max(area.left, area.right - inner.width()));
    const std::int32_t top = std::clamp(inner.top, area.top, std::max(area.top, area.bottom - inner.height()));
    const std::int32_t dx = left - inner.left;
    const std::int32_t dy = top - inner.top;
    if (dx == 0 && dy == 0) return false;
    rect = {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
    return true;
}

// Computes the corner only and does not move the window. The start is the proposed rectangle, else
// the window's present one, else the origin.
Point PlaceWindowOnScreen(WindowHandle window, std::int32_t width, std::int32_t height,
                          const std::optional<Rect>& proposed, const Insets& insets,
                          const std::optional<Insets>& previous_insets) {
    Rect r{};
    if (proposed) {
        r = *proposed;
    } else if (const auto info = info_of(window)) {
        r = info->rect;
    }
    if (previous_insets && !proposed && *previous_insets != insets) {
        // The visible part stays where it was when the insets change.
        const std::int32_t dx = previous_insets->left - insets.left;
        const std::int32_t dy = previous_insets->top - insets.top;
        r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    }
    // The new size is applied after that shift and from the top left corner, before the fit to the
    // screen is judged.
    r.right = r.left + width;
    r.bottom = r.top + height;
    // On the work areas, never over a panel: the toolbar's clip cuts off what lies outside them.
    if (!IsInUserMoveSize(window)) KeepRectOnMonitors(r, kWorkAreaMode, nullptr, insets);
    return {r.left, r.top};
}

void ClipWindowToMonitors(WindowHandle window, int mode) {
    const auto desktop = current_desktop();
    const auto info = info_of(window);
    if (!desktop || !info) return;
    const Rect& w = info->rect;
    const std::vector<Rect> areas = areas_of(desktop->monitors(), mode);
    std::vector<Rect> visible;
    for (const Rect& a : areas) {
        const Rect part{std::max(w.left, a.left), std::max(w.top, a.top), std::min(w.right, a.right),
                        std::min(w.bottom, a.bottom)};
        if (part.empty()) continue;
        // In the window's own coordinates.
        visible.push_back({part.left - w.left, part.top - w.top, part.right - w.left, part.bottom - w.top});
    }
    // A window that lies outside every area keeps the region it has; no empty region is set.
    if (visible.empty()) return;
    const auto current = desktop->window_region(window);
    // A window wholly inside needs no region, and an old one must go or it would go on cutting the
    // window.
    if (inside_union(w, areas)) {
        if (current) desktop->set_window_region(window, std::nullopt);
        return;
    }
    // The region is set only when it differs, so repeated calls for a window at rest change
    // nothing.
    if (!current || *current != visible) desktop->set_window_region(window, visible);
}


}  // namespace monitors
