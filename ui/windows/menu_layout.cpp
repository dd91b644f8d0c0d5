/*
 * Works out by plain arithmetic the menu window's pixel size, its place in the work area, the side
 * its submenu takes and which clicks close it. A measured size goes through DesiredMenuSize to
 * MenuWindowGeometry, whose insets describe the card rectangle that PlaceMenuCard turns into a
 * window origin. No state is kept between calls.
 */
#include "ui/windows/menu_layout.h"

#include <algorithm>
#include <cmath>

namespace windows {

monitors::SizeDips DesiredMenuSize(monitors::SizeDips measured) {
    return {std::max(1.0, measured.width), std::max(kMinimumHeight, measured.height)};
}

MenuGeometry MenuWindowGeometry(monitors::SizeDips desired, const monitors::MonitorMetrics& metrics,
                                double card_x_dips, double card_width_dips) {
    const double s = metrics.scale > 0.0F ? metrics.scale : 1.0;
    MenuGeometry g;
    g.width_dips = monitors::ClampToHalfWorkWidth(desired.width, metrics);
    g.height_dips = monitors::ClampToHalfWorkHeight(desired.height, metrics);
    // Rounded up, so that a fraction of a pixel does not cut the content: 220.5 DIPs at scale 1.5
    // are 330.75 and give 331.
    g.cx = std::max(1, static_cast<int>(std::ceil(g.width_dips * s)));
    g.cy = std::max(1, static_cast<int>(std::ceil(g.height_dips * s)));
    g.card_insets.left = static_cast<std::int32_t>(
        card_width_dips > 1.0 ? std::lround(s * card_x_dips) : std::lround(kCardMargin.left * s));
    g.card_insets.top = static_cast<std::int32_t>(std::lround(kCardMargin.top * s));
    g.card_insets.right = static_cast<std::int32_t>(std::lround(kCardMargin.right * s));
    g.card_insets.bottom = static_cast<std::int32_t>(std::lround(kCardMargin.bottom * s));
    return g;
}

monitors::Point PlaceMenuCard(const monitors::Rect& anchor, const monitors::Rect& card, const monitors::Rect& work) {
    // Wide: the anchor is the client's and may lie anywhere in the 32-bit range.
    const std::int64_t card_w = card.width();
    const std::int64_t card_h = card.height();
    std::int64_t left = monitors::CentreOf(anchor).x - card_w / 2;
    std::int64_t top = anchor.top - card_h;
    if (top < work.top) top = anchor.bottom;
    // The far limit is tested first because the limits can cross: for a card taller than the work
    // area, work.bottom - card_h lies above work.top, a case std::clamp does not allow.
    top = top > work.bottom - card_h ? work.bottom - card_h : std::max<std::int64_t>(top, work.top);
    left = left > work.right - card_w ? work.right - card_w : std::max<std::int64_t>(left, work.left);
    // card.left and card.top are the insets, so this steps back from the card's corner to the
    // window's: 500 - 16 = 484.
    return {monitors::SaturateCoordinate(left - card.left), monitors::SaturateCoordinate(top - card.top)};
}

SubmenuSide ChooseSubmenuSide(const monitors::Rect& window, const monitors::Rect& work, float scale) {
    SubmenuSide side;
    side.extra = static_cast<std::int32_t>(std::ceil(kSubmenuRoom * scale));
    const std::int32_t right_room = work.right - window.right;
    // With equal room on both sides the submenu stays on the right.
    side.opens_left = right_room < side.extra && window.left - work.left > right_room;
    return side;
}

float SubmenuOffset(bool opens_left, float item_width) {
    return opens_left ? kSubmenuLeftOffset : item_width + kSubmenuRightGap;
}

bool ClickClosesMenu(bool menu_open, const monitors::Rect& w, const std::optional<std::vector<monitors::Rect>>& shown,
                     monitors::Point p) {
    // The right and bottom edges are outside. The coordinates are 64-bit because p.x - w.left can
    // exceed 32 bits.
    const auto contains = [](const monitors::Rect& r, std::int64_t x, std::int64_t y) {
        return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    };
    if (!menu_open) return false;
    if (!contains(w, p.x, p.y)) return true;
    if (!shown) return false;
    // Without a compositor the margin around the card is cut away: a click there reached the
    // window below it.
    return std::none_of(shown->begin(), shown->end(), [&](const monitors::Rect& r) {
        return contains(r, std::int64_t{p.x} - w.left, std::int64_t{p.y} - w.top);
    });
}

}  // namespace windows
