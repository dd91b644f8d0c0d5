#pragma once
// The menu window's geometry without a window: the shown size for a measured tree, the card's
// insets in the window, where the card goes next to its anchor inside the work area, and on which
// side the scheme submenu opens.

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/windows/monitors.h"

namespace windows {

// The container's room around the card, in DIPs.
inline constexpr monitors::Insets kCardMargin{16, 12, 16, 20};
inline constexpr double kMinimumHeight = 80.0;
// DIPs the window grows by for the submenu, and its offset when it opens on the left.
inline constexpr float kSubmenuRoom = 124.0F;
inline constexpr float kSubmenuLeftOffset = -128.0F;
inline constexpr float kSubmenuRightGap = 8.0F;

// The size a measured tree asks for: at least 1 wide and 80 high.
monitors::SizeDips DesiredMenuSize(monitors::SizeDips measured);

struct MenuGeometry {
    std::int32_t cx = 1;
    std::int32_t cy = 1;
    monitors::Insets card_insets{};  // pixels from the window's edges to the card
    double width_dips = 0;           // the size after the half-work-area limit
    double height_dips = 0;
};
// The window's size in pixels for a desired size, limited to half the work area, and the card's
// insets. card_x_dips and card_width_dips are the card's arranged x and width (width ≤ 1: unknown).
MenuGeometry MenuWindowGeometry(monitors::SizeDips desired, const monitors::MonitorMetrics& metrics,
                                double card_x_dips, double card_width_dips);

// The window's origin that puts the card (its size and its insets in `card`) centred on the
// anchor, above it unless that leaves the work area's top, and inside the work area.
monitors::Point PlaceMenuCard(const monitors::Rect& anchor, const monitors::Rect& card, const monitors::Rect& work);

struct SubmenuSide {
    bool opens_left = false;
    std::int32_t extra = 0;  // pixels the window grows by
};
// Left only when the right side lacks ceil(124·scale) px and the left side has more room.
SubmenuSide ChooseSubmenuSide(const monitors::Rect& window, const monitors::Rect& work, float scale);
// The submenu's x offset from the scheme item's left edge, in DIPs.
float SubmenuOffset(bool opens_left, float item_width);

// A click at this screen point closes the open menu: it lies outside what shows of the menu
// window, its `shown` rectangles in the window's own coordinates (nullopt: all of the window).
bool ClickClosesMenu(bool menu_open, const monitors::Rect& menu_window,
                     const std::optional<std::vector<monitors::Rect>>& shown, monitors::Point click);

}  // namespace windows
