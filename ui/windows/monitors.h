#pragma once
// Questions the windows ask about the desktop: scales, monitors and work areas, the taskbar,
// full-screen programs, and where a window goes to stay on the monitors. They read the installed
// desktop and degrade without one (zero rectangles, scale 1, never full-screen). UI thread only.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "platform/desktop/desktop.h"

namespace monitors {

using platform::WindowHandle;
using platform::desktop::Monitor;
using platform::desktop::Point;
using platform::desktop::Rect;

struct Insets {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const Insets&) const = default;
};

struct SizeDips {
    double width = 0;
    double height = 0;
};

struct MonitorMetrics {
    float scale = 1.0F;
    double half_width = 0;   // DIPs: half the work area's width
    double half_height = 0;  // DIPs: half the work area's height
    Rect work_area{};
};

struct CaretScaleResult {
    float scale = 1.0F;
    bool remote = false;
};

// The candidate window's default height in DIPs, and where a window is parked off screen.
inline constexpr int kDefaultCandidateHeight = 232;
inline constexpr std::int32_t kOffscreenCoordinate = -100000;
// Region functions: 1 = work areas, anything else = monitor rectangles.
inline constexpr int kWorkAreaMode = 1;

// A coordinate worked out in 64 bits, held at the ends of the 32-bit range: a client may report
// any caret, so sums with it are made wide and only the result comes back.
constexpr std::int32_t SaturateCoordinate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The centre of a rectangle, halves truncated toward zero; never overflows.
Point CentreOf(const Rect& rect);

// ---- the windows' clock ----
// Milliseconds of a monotonic clock: the tick that shows, caches and timeouts of the windows read.
// The installed desktop's clock, on which its timers run; the steady clock without one.
std::uint64_t TickMs();

// ---- scales: the desktop's DPI / 96, 1 when it cannot be read ----
float ForegroundDpiScale();
float WindowDpiScale(WindowHandle window);
float DpiScaleAtPoint(Point point);
float MonitorDpiScale(const Monitor& monitor);
CaretScaleResult CaretScale(Point point);

// ---- rectangles: all zero when there is no monitor ----
Rect PrimaryMonitorRect();
Rect ForegroundMonitorRect();
Rect WorkAreaAtPoint(Point point);
// The system's work area, for when no monitor answers.
Rect SystemWorkArea();
Rect MonitorRect(const Monitor& monitor);
Rect MonitorWorkArea(const Monitor& monitor);
// The monitor that contains the point, else the nearest one.
std::optional<Monitor> MonitorAtPoint(Point point);
// The monitor a window of this rectangle is on: the one it overlaps most, else the one nearest it.
std::optional<Monitor> MonitorNearestRect(const Rect& rect);
MonitorMetrics MonitorMetricsAtPoint(Point point);
// The metrics of a work area at a scale: half its width and height in DIPs (of at least 1 px).
MonitorMetrics MonitorMetricsOf(float scale, const Rect& work);
MonitorMetrics WindowMonitorMetrics(WindowHandle window);
double ClampToHalfWorkWidth(double length, const MonitorMetrics& metrics);
double ClampToHalfWorkHeight(double length, const MonitorMetrics& metrics);
int TaskbarThickness();

// ---- window tests ----
bool IsFullScreenWindow(WindowHandle window);
bool CoversOwnMonitor(WindowHandle window);
// The foreground window says (_NET_WM_PID) that this process owns it; false for pid 0 or without
// a foreground window. Callable from any thread.
bool ForegroundBelongsToProcess(int pid);
// The user is moving the window with the pointer through the desktop right now.
bool IsInUserMoveSize(WindowHandle window);

// ---- placement ----
// Where the candidate window of `size` DIPs goes under (or, lacking room, above) the anchor. A
// vertical window flips for the tallest page since the last hide: `tallest_height` (DIPs) is that
// page's height, kept by the caller, grown here and set back to kDefaultCandidateHeight at a hide.
void ClampCandidatePosition(Point anchor, SizeDips size, Point& out, float scale, double min_width,
                            double& tallest_height);
void ClampToForegroundMonitor(std::int32_t x, std::int32_t y, std::int32_t width, Point& out);
bool IsRectOnMonitors(const Rect& rect, int mode);
bool KeepRectOnMonitors(Rect& rect, int mode, std::optional<Monitor>* out_monitor, const Insets& insets);
// The top-left for a window of width × height at `proposed` (else where it is) whose card lies
// `insets` inside it: the card kept on the work areas, unless the user moves the window now. With
// previous insets and no proposal the card first stays where it was when the insets changed.
Point PlaceWindowOnScreen(WindowHandle window, std::int32_t width, std::int32_t height,
                          const std::optional<Rect>& proposed, const Insets& insets,
                          const std::optional<Insets>& previous_insets);
// Cuts off, with a window region, the parts of the window outside every monitor (mode 1: work
// area); a window wholly on them loses its region, one wholly off them is left alone.
void ClipWindowToMonitors(WindowHandle window, int mode);

// The cache behind IsExclusiveFullScreen, on a clock of milliseconds.
class ExclusiveFullScreenCache {
public:
    explicit ExclusiveFullScreenCache(std::uint64_t (*now_ms)());
    bool query();

private:
    std::uint64_t (*now_ms_)();
    std::uint64_t last_query_ = 0;  // 0: none yet
    bool last_result_ = false;
    WindowHandle full_screen_window_ = 0;
    std::uint64_t full_screen_tick_ = 0;
};

// The cache over the installed desktop; ticks of another desktop's clock mean nothing on its own,
// so it starts afresh with each desktop. UI thread only.
class ExclusiveFullScreenWatch {
public:
    // A full-screen Direct3D program holds the foreground; asks the desktop at most every 300 ms.
    bool IsExclusiveFullScreen();

private:
    std::weak_ptr<platform::desktop::Desktop> desktop_;
    ExclusiveFullScreenCache cache_{&TickMs};
};

}  // namespace monitors
