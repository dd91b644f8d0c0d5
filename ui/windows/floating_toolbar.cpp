#include "ui/windows/floating_toolbar.h"

#include "app/diagnostic_log.h"
#include "ui/windows/toolbar_layout.h"

namespace floating_toolbar {

bool ClampAfterDrag(monitors::WindowHandle window, const monitors::Insets& insets) {
    const auto desktop = platform::desktop::current_desktop();
    if (!desktop) return false;
    const auto info = desktop->window_info(window);
    if (!info) return false;
    monitors::Rect rect = info->rect;
    std::optional<monitors::Monitor> monitor;
    if (!monitors::KeepRectOnMonitors(rect, monitors::kWorkAreaMode, &monitor, insets) || !monitor) return false;
    desktop->move_window(window, rect);
    if (diagnostic_log::enabled())
        diagnostic_log::write(std::string_view(
            FormatDragClamp({info->rect.left, info->rect.top}, {rect.left, rect.top}, monitor->work_area)));
    return true;
}

}  // namespace floating_toolbar
