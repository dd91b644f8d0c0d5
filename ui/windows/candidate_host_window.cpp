#include "ui/windows/candidate_host_window.h"

#include <algorithm>
#include <limits>

namespace windows {

FixedMonitors FixedMonitors::Single(std::int32_t width, std::int32_t height, float scale) {
    const orvelui::PixelRect rect{0, 0, width, height};
    return FixedMonitors({{rect, {scale, rect}}});
}

std::optional<MonitorInfo> FixedMonitors::MonitorNear(orvelui::PixelPoint p) const {
    std::optional<MonitorInfo> best;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (const Monitor& m : monitors_) {
        const std::int64_t dx = std::max({0, m.rect.left - p.x, p.x - (m.rect.right - 1)});
        const std::int64_t dy = std::max({0, m.rect.top - p.y, p.y - (m.rect.bottom - 1)});
        const std::int64_t distance = dx * dx + dy * dy;
        if (distance < best_distance) {
            best_distance = distance;
            best = m.info;
        }
    }
    return best;
}

std::optional<orvelui::PixelRect> OffscreenCandidateWindow::ScreenRect() const {
    const orvelui::PixelSize size = presenter_.ClientSize();
    return orvelui::PixelRect{position_.x, position_.y,
                              position_.x + static_cast<std::int32_t>(size.width),
                              position_.y + static_cast<std::int32_t>(size.height)};
}

void OffscreenCandidateWindow::SetBounds(orvelui::PixelPoint position, orvelui::PixelSize size) {
    ++moves_;
    visible_ = true;
    position_ = position;
    presenter_.SetClientSize(size);
    presenter_.SetScreenOrigin(position);
}

void OffscreenCandidateWindow::MoveTo(orvelui::PixelPoint position) {
    ++moves_;
    position_ = position;
    presenter_.SetScreenOrigin(position);
}

}  // namespace windows
