#include "ui/windows/candidate_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/config.h"
#include "config/settings.h"

namespace windows {

monitors::MonitorMetrics candidate_placement_metrics(monitors::Point anchor, float scale) {
    monitors::MonitorMetrics m = monitors::MonitorMetricsAtPoint(anchor);
    const double w = std::max(1, m.work_area.right - m.work_area.left);
    const double h = std::max(1, m.work_area.bottom - m.work_area.top);
    const auto settings = config::current_settings();
    const bool whole_width = settings->appearance.candidate_window_single_line &&
                             settings->appearance.candidate_window_layout == "horizontal";
    if (scale > 0) m.scale = scale;
    m.half_height = h * 0.5 / m.scale;
    m.half_width = w * (whole_width ? 1.0 : 0.5) / m.scale;
    return m;
}

std::int32_t round_up_to_64(std::int32_t n) { return std::max(64, (n + 63) / 64 * 64); }

Placement PlaceCandidateCard(const PlacementInput& in) {
    Placement out;
    float scale = in.scale;
    if (!(scale > 0)) scale = monitors::CaretScale(in.anchor).scale;
    if (!(scale > 0)) scale = 1;
    const monitors::MonitorMetrics m =
        in.metrics ? *in.metrics : candidate_placement_metrics(in.anchor, scale);
    out.scale = scale;
    out.layout.width = static_cast<float>(monitors::ClampToHalfWorkWidth(in.content.width, m));
    out.layout.height = static_cast<float>(monitors::ClampToHalfWorkHeight(in.content.height, m));

    const float card_x = std::max(in.card_origin.x, 0.0f);
    const float card_y = std::max(std::min(in.card_origin.y, out.layout.height), 0.0f);
    float card_width = std::max(1.0f, out.layout.width - card_x - kCardShadowRight);
    float card_height = std::max(1.0f, out.layout.height - card_y - kCardShadowBottom);
    if (in.card_arranged) {
        if (in.card_arranged->width > 1) card_width = in.card_arranged->width;
        if (in.card_arranged->height > 1) card_height = in.card_arranged->height;
    }
    monitors::Point c;
    out.tallest_height = in.tallest_height;
    monitors::ClampCandidatePosition(in.anchor, {card_width, card_height}, c, scale, card_width,
                                     out.tallest_height);

    const auto pixels = [&](float dips) {
        return round_up_to_64(std::max(1, static_cast<std::int32_t>(std::ceil(dips * scale))));
    };
    out.surface_width = std::max(in.surface_width, pixels(out.layout.width));
    out.surface_height = std::max(in.surface_height, pixels(out.layout.height));

    const auto ox = static_cast<std::int32_t>(std::lround(card_x * scale));
    const auto oy = static_cast<std::int32_t>(std::lround(card_y * scale));
    const auto chp = static_cast<std::int32_t>(std::lround(card_height * scale));
    const auto cwp = std::max(1, static_cast<std::int32_t>(std::ceil(card_width * scale)));
    const monitors::Rect work = m.work_area;  // of the monitor nearest the anchor
    out.work_area = work;
    // Wide: a caret far off every monitor leaves the card's point there until it is brought back.
    std::int64_t x = std::int64_t{c.x} - ox;
    if (std::int64_t{c.x} + cwp > work.right) x = std::int64_t{work.right} - cwp - ox - 2;
    if (x + ox < work.left) x = std::int64_t{work.left} - ox + 2;
    std::int64_t y = std::int64_t{c.y} - oy;
    if (std::int64_t{c.y} + chp > work.bottom) y = std::int64_t{work.bottom} - chp - oy - 2;
    if (y + oy < work.top) y = std::int64_t{work.top} - oy + 2;
    const std::int32_t wx = monitors::SaturateCoordinate(x), wy = monitors::SaturateCoordinate(y);

    out.window = {wx, wy};
    out.window_size = {
        static_cast<std::uint32_t>(std::max(1, std::min(work.right - wx, out.surface_width))),
        static_cast<std::uint32_t>(std::max(1, std::min(work.bottom - wy, out.surface_height)))};
    out.card = {wx + ox, wy + oy, wx + ox + cwp, wy + oy + chp};
    return out;
}

namespace {

// Keeps a length starting at `at` between `low` and `high`; its start at `low` when it is longer.
float hold(float at, float length, float low, float high) { return std::max(low, std::min(at, high - length)); }

}  // namespace

ContextMenuLayout PlaceContextMenu(const ContextMenuInput& in) {
    constexpr float kFar = std::numeric_limits<float>::max() / 4;
    const orvelui::RectF w = in.work.value_or(orvelui::RectF{-kFar, -kFar, 2 * kFar, 2 * kFar});
    const float left = w.x, top = w.y, right = w.x + w.width, bottom = w.y + w.height;
    // The window ends at the work area's right and bottom edges, and a popup keeps its inset from
    // the window's: it fits only that far.
    const float fit_right = right - kPopupInset, fit_bottom = bottom - kPopupInset;
    const orvelui::SizeF m = in.menu, sub = in.submenu;
    ContextMenuLayout out;

    // The menu right of the click and below it, else left of it or above it.
    float mx = in.click.x;
    if (mx + m.width > fit_right && in.click.x - m.width >= left) mx = in.click.x - m.width;
    float my = in.click.y + kContextMenuDrop;
    if (my + m.height > fit_bottom && in.click.y - m.height >= top) my = in.click.y - m.height;
    mx = hold(mx, m.width, left, fit_right);
    my = hold(my, m.height, top, fit_bottom);
    out.menu = {mx, my, m.width, m.height};

    // The submenu beside the menu: right of it, else left, else on the roomier side.
    const float to_right = mx + m.width - kSubmenuOverlap, to_left = mx + kSubmenuOverlap - sub.width;
    out.submenu_left =
        to_right + sub.width > fit_right && (to_left >= left || mx - left > fit_right - (mx + m.width));
    const float sx = hold(out.submenu_left ? to_left : to_right, sub.width, left, fit_right);
    const float item_top = my + in.pin_top;
    const float sy = hold(item_top, sub.height, top, fit_bottom);
    out.submenu_shift = sy - item_top;
    out.submenu = {sx, sy, sub.width, sub.height};

    // The window: what it shows now, and each popup with its inset as far as the work area goes.
    float wl = 0, wt = 0, wr = in.client.width, wb = in.client.height;
    for (const orvelui::RectF& r : {out.menu, out.submenu}) {
        wl = std::min(wl, std::max(left, r.x - kPopupInset));
        wt = std::min(wt, std::max(top, r.y - kPopupInset));
        wr = std::max(wr, std::min(right, r.x + r.width + kPopupInset));
        wb = std::max(wb, std::min(bottom, r.y + r.height + kPopupInset));
    }
    out.window = {wl, wt, wr - wl, wb - wt};
    return out;
}

}  // namespace windows
