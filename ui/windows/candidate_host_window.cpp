/*
 * Keeps the recorded position and the presenter's client size in step, since the screen rectangle
 * is worked out from both.
 */
#include "ui/windows/candidate_host_window.h"


namespace windows {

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

// Counts as a move but leaves visible_ alone, so a window taken off by Hide stays hidden until
// SetBounds.
void OffscreenCandidateWindow::MoveTo(orvelui::PixelPoint position) {
    ++moves_;
    position_ = position;
    presenter_.SetScreenOrigin(position);
}

}  // namespace windows
